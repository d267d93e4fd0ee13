/*
 * Reads the Exif orientation from a TIFF-structured block in either byte order, giving 1 for
 * anything malformed or absent. It also builds a minimal big-endian block that carries just one
 * orientation.
 */
#include "exiforientation.h"

#include <cstring>

int ReadExifOrientation(const std::uint8_t* data, std::size_t size) {
  // The six-byte Exif prefix is optional; the TIFF header is read either way.
  if (size >= 6 && std::memcmp(data, "Exif\0\0", 6) == 0) {
    data += 6;
    size -= 6;
  }
  if (size < 8) return 1;
  bool big;
  if (std::memcmp(data, "MM\0*", 4) == 0) {
    big = true;
  } else if (std::memcmp(data, "II*\0", 4) == 0) {
    big = false;
  } else {
    return 1;
  }
  auto u16 = [&](std::size_t at) -> std::uint32_t {
    return big ? (data[at] << 8 | data[at + 1]) : (data[at + 1] << 8 | data[at]);
  };
  auto u32 = [&](std::size_t at) -> std::uint64_t { return big ? (u16(at) << 16 | u16(at + 2)) : (u16(at + 2) << 16 | u16(at)); };
  const std::uint64_t ifd = u32(4);
  // Two count bytes must follow the IFD offset. Comparing size - ifd after checking ifd <= size
  // cannot wrap.
  if (ifd > size || size - ifd < 2) return 1;
  const std::uint32_t count = u16(ifd);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint64_t entry = ifd + 2 + std::uint64_t{12} * i;
    if (entry + 12 > size) return 1;
    // Orientation: a SHORT of count 1, held in the entry itself.
    if (u16(entry) == 0x0112) {
      // A type other than SHORT, or a count other than 1, is not an inline value, so it is treated
      // as upright.
      if (u16(entry + 2) != 3 || u32(entry + 4) != 1) return 1;
      const std::uint32_t value = u16(entry + 8);
      return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
    }
  }
  return 1;
}

std::vector<std::uint8_t> ExifWithOrientation(int orientation) {
  const auto o = static_cast<std::uint8_t>(orientation);
  // As a big-endian SHORT, the value takes the second byte of the four-byte value field.
  return {'E', 'x', 'i', 'f', 0, 0,
          'M', 'M', 0, 42, 0, 0, 0, 8,  // TIFF header, IFD0 at 8
          0, 1,                         // one entry
          0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, o, 0, 0,
          0, 0, 0, 0};  // no next IFD
}
