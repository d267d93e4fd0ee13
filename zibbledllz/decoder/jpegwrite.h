// The helper's output: a JPEG written to a descriptor, either encoded from
// decoded pixels or passed on as a file already holds it (a raw file's
// preview, a JPEG XL file's original JPEG).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Decoded 8-bit pixels: 1 (gray), 2 (gray, alpha), 3 (RGB) or 4 (RGBA)
// channels a pixel, rows `stride` bytes apart.
struct Pixels {
  const std::uint8_t* data = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::ptrdiff_t stride = 0;
  int channels = 3;
  bool premultiplied = false;  // colour already multiplied by its alpha
};

// libjpeg-turbo's quality and sampling for every picture the helper encodes:
// 4:4:4 keeps the colour edges of screenshots and art that 4:2:0 would blur.
inline constexpr int kJpegQuality = 90;

// How a picture is encoded: `turn` is an Exif orientation (1-8) applied to
// the pixels while they are encoded, so the JPEG holds them upright; `exif`
// an orientation written into the JPEG's Exif for the viewer to apply (0:
// no Exif).
struct Encoding {
  int turn = 1;
  int exif = 0;
};

// Encodes the pixels as a baseline JPEG at kJpegQuality with 4:4:4 sampling,
// transparency laid over black, and writes it to fd. False on a write error.
bool WriteJpeg(const Pixels& pixels, const Encoding& encoding, int fd);

// The width and height of the upright picture after `turn`.
std::uint32_t TurnedWidth(const Pixels& pixels, int turn);
std::uint32_t TurnedHeight(const Pixels& pixels, int turn);

// The bytes of one output row of the upright picture as RGB (3 bytes a
// pixel): row `y` of the picture turned by `turn`, laid over black.
void UprightRow(const Pixels& pixels, int turn, std::uint32_t y, std::uint8_t* rgb);

// Writes a JPEG file as it is, but with an Exif segment carrying
// `orientation` right after its start (and its APP0, if it has one), which
// the viewer reads first. False when it does not start like a JPEG, or on a
// write error.
bool WriteJpegWithOrientation(const std::uint8_t* jpeg, std::size_t size, int orientation, int fd);

// Writes all the bytes; false on an error.
bool WriteAll(int fd, const std::uint8_t* data, std::size_t size);
