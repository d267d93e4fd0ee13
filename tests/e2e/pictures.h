// Pictures the end-to-end tests hand to the program, made with libjpeg, and
// the pixels the program's own decoder makes of them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "files.h"
#include "jpeg_encode.h"
#include "shot.h"

using Bytes = std::vector<std::uint8_t>;

// Writes the picture to dir/name and returns its path, for the script.
std::string WritePicture(const std::filesystem::path& dir, const std::string& name, const Bytes& bytes);

// The picture decoded at 24 bits by the program's own decoder, standing at
// at (its size): what a picture drawn 1:1 there shows.
Shot Decoded(const Bytes& jpeg, const Rect& at);
