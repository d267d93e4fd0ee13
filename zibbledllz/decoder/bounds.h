// What one run of the helper may take, and the check every decoder makes on
// a picture's header before it decodes a pixel.
#pragma once

#include <cstdint>

#include "jpeg_limits.h"

// The helper's data segment (RLIMIT_DATA: heap and anonymous mappings, not
// the file it maps read-only). A 48-MP phone photo fits at the bounds of
// decoders.h: some 390 MB as a HEIC grid, 780 MB as a single-frame HEIC or a
// JPEG XL decoded to pixels; and so does anything the program shows (2^28
// pixels) as PNG, still WebP, GIF or TIFF.
inline constexpr std::uint64_t kMemoryLimit = std::uint64_t{2} << 30;
// Seconds of CPU time; the library's wall-clock deadline comes first unless
// the helper spins on several threads.
inline constexpr unsigned kCpuSeconds = 60;
// The JPEG it writes: no more than the library reads of any picture.
inline constexpr std::uint64_t kOutputLimit = std::uint64_t{256} << 20;

// The JPEG the library hands out is refused by the program beyond these.
inline constexpr std::uint32_t kMaxSide = 65500;

// How a picture's size is checked: it must be a JPEG the program shows (each
// side 1 to kMaxSide, at most kJpegMaxPixels), and its decode must fit the
// memory limit at `bytes_per_pixel`, what the format's decoder and the
// encoder hold at their peak for each pixel.
bool FitsBounds(std::uint64_t width, std::uint64_t height, std::uint64_t bytes_per_pixel);
