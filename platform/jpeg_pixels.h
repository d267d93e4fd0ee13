// Decoded pixels as the picture (jpeg.h) hands them out and its decode
// engine (jpeg_decode.h) makes them: a header of its own so that neither
// includes the other.
#pragma once

#include <cstddef>
#include <cstdint>

// Decoded pixels, one 32-bit word a pixel laid out as 0xffRRGGBB in native
// byte order (a QImage::Format_RGB32 buffer). Owned by the picture.
struct TJPEGPixels {
  int width = 0;
  int height = 0;
  std::ptrdiff_t stride = 0;  // bytes from one row to the next
  const std::uint32_t* data = nullptr;
};
