// Pictures the end-to-end tests hand to the program, made with libjpeg.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

// A baseline JPEG of one colour (0xRRGGBB); it decodes to that colour
// within a step or two.
Bytes SolidJpeg(int width, int height, std::uint32_t rgb);

// A progressive JPEG whose second scan asks for an impossible spectral
// range (Ss 63, Se 0): the header loads, the decode stops with a fatal error.
Bytes BrokenProgressiveJpeg();

void WriteFile(const std::string& path, const Bytes& bytes);
