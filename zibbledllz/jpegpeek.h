// A look at the beginning of a picture file before it is read whole, so that
// junk named .jpg costs a few small reads instead of its size in memory.
#pragma once

#include <cstdint>

// The program refuses pictures over 2^28 pixels, and photos take well under a
// byte a pixel even at high quality, so a file over one byte for each of
// those pixels is no photo the program could show, and reading it would only
// cost memory.
constexpr std::uint64_t kMaxPictureBytes = std::uint64_t{1} << 28;  // 256 MiB

// Whether the open file of `size` bytes is worth reading: it is within
// kMaxPictureBytes, starts like a JPEG, its marker segments lead to a frame
// header (SOF) within the first 16 MiB, and it is no larger than a JPEG of
// the frame's dimensions could be. Reads only the segments' headers, a small
// block at a time.
bool WorthReading(int fd, std::uint64_t size);
