// A look at the beginning of a picture file before it is read whole, so that
// junk named .jpg costs a few small reads instead of its size in memory.
#pragma once

#include <cstdint>
#include <optional>

#include "jpeg_limits.h"

// The program refuses pictures over kJpegMaxPixels, and photos take well
// under a byte a pixel even at high quality, so a file over one byte for
// each of those pixels is no photo the program could show, and reading it
// would only cost memory.
constexpr std::uint64_t kMaxPictureBytes = kJpegMaxPixels;  // 256 MiB

// Whether the open file of `size` bytes is worth reading: it is within
// kMaxPictureBytes, starts like a JPEG, its marker segments lead to a frame
// header (SOF) within the first 16 MiB, that frame is one the program loads
// and shows (a frame type its decoder reads, 8-bit samples, 1, 3 or 4
// components, sampling factors of 1 to 4, 1 to 65500 pixels each way and at
// most kJpegMaxPixels in all), and the file is no larger than a JPEG of the
// frame's dimensions could be. Reads only the segments' headers, a small
// block at a time.
bool WorthReading(int fd, std::uint64_t size);

struct JpegSize {
  std::uint32_t width = 0, height = 0;  // as stored, before any Exif turn
};

// The frame's size when the file is worth reading (WorthReading); nothing
// otherwise.
std::optional<JpegSize> WorthReadingSize(int fd, std::uint64_t size);
