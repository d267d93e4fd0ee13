// The photo formats the library hands out, told from a file's first bytes:
// the name only decides which files a scan lists, never how they are read,
// so a PNG named .jpg is shown and a .heic that is really a JPEG is handed
// out as it is. JPEG is handed out as it stands; every other format is turned
// into JPEG by the decoder helper (decoder/), which reads the same names.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

enum class PhotoFormat { kJpeg, kPng, kWebp, kHeif, kJxl, kGif, kTiff, kRaw };

// How many of a file's first bytes SniffFormat looks at at most: ISO media
// files (HEIF, AVIF, CR3) list their brands in a box of some 20 to 40 bytes.
inline constexpr std::size_t kSniffBytes = 64;

// The format the bytes start like; nothing for any other file. Camera raw
// formats that are TIFF files inside (DNG, NEF, ARW, PEF, SRW) start like
// TIFF; `name` tells them apart by its extension.
std::optional<PhotoFormat> SniffFormat(const unsigned char* bytes, std::size_t size, std::string_view name = {});

// Whether a scan lists the file: a JPEG name (.jpg, .jpeg, .jpe, .jfif) or
// one of the other formats' (.png, .webp, .heic, .heif, .hif, .avif, .jxl,
// .gif, .tif, .tiff and the raw extensions), in any letter case.
bool HasPictureName(std::string_view name);

// Whether the name has one of the raw extensions.
bool HasRawName(std::string_view name);

// The format's name as the decoder helper takes it on its command line, and
// back.
const char* FormatName(PhotoFormat format);
std::optional<PhotoFormat> FormatNamed(std::string_view name);
