// Pictures the end-to-end tests hand to the program, made with libjpeg.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "files.h"
#include "jpeg_encode.h"

using Bytes = std::vector<std::uint8_t>;

// Writes the picture to dir/name and returns its path, for the script.
std::string WritePicture(const std::filesystem::path& dir, const std::string& name, const Bytes& bytes);
