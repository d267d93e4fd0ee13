// The one piece of Exif data the display needs: the Orientation tag (0x0112)
// of IFD0, which says how a camera's stored picture is turned and mirrored.
// The reader is bounded: it looks at the TIFF header and IFD0's entries only,
// never follows an offset to another IFD, and checks every read against the
// payload's end, so hostile data costs at most one pass over the payload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <jpeglib.h>

// The orientation in an APP1 payload: 0 when the payload is not Exif at all
// (no "Exif\0\0" header, e.g. XMP), else 1 to 8 as Exif numbers them, 1 (as
// stored) when the data is malformed or has no usable Orientation tag.
int ExifOrientation(const std::uint8_t* payload, std::size_t size) noexcept;

// Has libjpeg, as it reads a header from memory, set *orientation from the
// first Exif APP1 segment, and skip every other APP1 segment (XMP, more
// Exif) unread: only that one segment, at most 64 KiB, is ever held, where
// jpeg_save_markers would keep them all. *orientation must be 0 before the
// read and outlive it; it stays 0 when there is no Exif segment. Takes
// cinfo->client_data.
void ReadExifOrientation(j_decompress_ptr cinfo, int* orientation) noexcept;
