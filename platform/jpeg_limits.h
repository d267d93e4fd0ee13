// The pictures the program refuses when it loads them, stated once for the
// picture (jpeg.h) and for the picture library, which passes over a file
// whose frame header already shows that it would be refused. Plain
// constants: the library includes this without Qt or libjpeg.
#pragma once

#include <cstdint>

// Beyond these a picture would stall the screen for seconds or exhaust
// memory when drawn.
inline constexpr std::uint64_t kJpegMaxPixels = std::uint64_t{1} << 28;
inline constexpr int kJpegMaxScans = 100;
