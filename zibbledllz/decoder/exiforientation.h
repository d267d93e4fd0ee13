// The Exif Orientation tag, read from what PNG's eXIf chunk and WebP's EXIF
// chunk hold (a TIFF structure, sometimes after "Exif\0\0"), and written as
// the one tag of an Exif segment for the JPEG the helper hands out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The orientation (1-8) in IFD0 of the Exif data; 1 when there is none or
// the data cannot be read.
int ReadExifOrientation(const std::uint8_t* data, std::size_t size);

// An APP1 payload: "Exif\0\0", a big-endian TIFF header and IFD0 holding the
// Orientation tag alone.
std::vector<std::uint8_t> ExifWithOrientation(int orientation);
