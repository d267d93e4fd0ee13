// What one run of the helper may take, and the check every decoder makes on
// a picture's header before it decodes a pixel.
#pragma once

#include <cstdint>

#include "jpeg_limits.h"

// The helper's data segment (RLIMIT_DATA: heap and anonymous mappings, not
// the file it maps read-only). A 48-MP phone photo decodes in some 300 MiB
// as a HEIC grid, 800 MiB as a single-frame HEIC and 1.5 GiB as JPEG XL
// pixels (bounds.cpp's table): 2 GiB takes all of them, leaving headroom for
// the decoders' own tables.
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
