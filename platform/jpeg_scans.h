// Counting the scans of a JPEG file without decoding it.
#pragma once

#include <cstddef>
#include <cstdint>

// Counts the SOS markers up to EOI (or the end of the data), stopping early
// once the count exceeds limit. Linear in size.
int CountJpegScans(const std::uint8_t* data, std::size_t size, int limit) noexcept;
