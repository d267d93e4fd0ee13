// What libheif 1.15 does not tell: the primary item's type and the
// transformations its properties ask for, read from the file's 'meta' box.
// The helper decodes HEIF pixels as stored (ignore_transformations) and hands
// out the rotation and mirroring as an Exif orientation, which spares a
// second full-size buffer for the turned pixels; the crop ('clap') it
// applies itself, while encoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// A rectangle of the stored picture.
struct Crop {
  std::uint32_t left, top, width, height;
};

struct HeifLayout {
  std::string item_type;  // "hvc1", "av01", "grid", ...
  int orientation = 1;    // Exif 1-8, from 'irot' and 'imir' in their order
  std::optional<Crop> crop;  // from 'clap', within the stored picture
};

// The primary item's layout for a stored picture of width x height; nothing
// when the boxes cannot be read. Boxes nested or counted beyond reason are
// not followed.
std::optional<HeifLayout> ReadHeifLayout(const std::uint8_t* data, std::size_t size, std::uint32_t width,
                                         std::uint32_t height);
