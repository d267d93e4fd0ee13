// Pictures the end-to-end tests hand to the program, made with libjpeg.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "jpeg_encode.h"

using Bytes = std::vector<std::uint8_t>;

void WriteFile(const std::string& path, const Bytes& bytes);
