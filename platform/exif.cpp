#include "exif.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::uint8_t kExifHeader[] = {'E', 'x', 'i', 'f', 0, 0};
constexpr std::size_t kTiffHeaderSize = 8;  // byte order, 42, offset of IFD0
constexpr std::size_t kEntrySize = 12;      // tag, type, count, value
constexpr unsigned kOrientationTag = 0x0112;
constexpr unsigned kTypeShort = 3;

// Reads the TIFF structure in its own byte order. Callers check that
// pos + width <= size before reading.
class TTiff {
 public:
  TTiff(const std::uint8_t* data, std::size_t size, bool big_endian) noexcept
      : data_(data), size_(size), big_endian_(big_endian) {}

  std::size_t Size() const noexcept { return size_; }
  unsigned U16(std::size_t pos) const noexcept {
    const unsigned a = data_[pos], b = data_[pos + 1];
    return big_endian_ ? a << 8 | b : b << 8 | a;
  }
  std::uint32_t U32(std::size_t pos) const noexcept {
    const std::uint32_t a = U16(pos), b = U16(pos + 2);
    return big_endian_ ? a << 16 | b : b << 16 | a;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  bool big_endian_;
};

int OrientationInIfd0(const TTiff& tiff) noexcept {
  if (tiff.U16(2) != 42) return 1;
  const std::uint32_t ifd = tiff.U32(4);
  if (ifd < kTiffHeaderSize || ifd > tiff.Size() - 2) return 1;
  const std::size_t count = tiff.U16(ifd);
  const std::size_t first = ifd + 2;
  // A count that runs past the payload is as malformed as a bad offset.
  if (count > (tiff.Size() - first) / kEntrySize) return 1;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t entry = first + i * kEntrySize;
    if (tiff.U16(entry) != kOrientationTag) continue;
    if (tiff.U16(entry + 2) != kTypeShort || tiff.U32(entry + 4) != 1) return 1;
    // A single SHORT sits in the first two bytes of the value field.
    const unsigned value = tiff.U16(entry + 8);
    return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
  }
  return 1;
}

// Copies count bytes from libjpeg's source. The source is in memory: at its
// end it gives an end marker, and it never asks to suspend.
bool ReadSource(j_decompress_ptr cinfo, JOCTET* out, std::size_t count) {
  jpeg_source_mgr& source = *cinfo->src;
  while (count > 0) {
    if (source.bytes_in_buffer == 0 && !source.fill_input_buffer(cinfo)) return false;
    const std::size_t n = std::min(count, source.bytes_in_buffer);
    std::memcpy(out, source.next_input_byte, n);
    source.next_input_byte += n;
    source.bytes_in_buffer -= n;
    out += n;
    count -= n;
  }
  return true;
}

// libjpeg's marker processor for APP1, with the reader past the marker.
boolean ReadApp1(j_decompress_ptr cinfo) {
  int& orientation = *static_cast<int*>(cinfo->client_data);
  JOCTET length_bytes[2];
  if (!ReadSource(cinfo, length_bytes, sizeof length_bytes)) return FALSE;
  // The length counts its own two bytes.
  const std::size_t length = std::size_t{length_bytes[0]} << 8 | length_bytes[1];
  std::size_t left = length > 2 ? length - 2 : 0;
  if (orientation == 0 && left >= sizeof kExifHeader) {
    JOCTET header[sizeof kExifHeader];
    if (!ReadSource(cinfo, header, sizeof header)) return FALSE;
    left -= sizeof header;
    if (std::memcmp(header, kExifHeader, sizeof header) == 0) {
      // Freed with the decompressor; a failed allocation is a libjpeg error.
      auto* payload = static_cast<JOCTET*>((*cinfo->mem->alloc_small)(
          reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, sizeof header + left));
      std::memcpy(payload, header, sizeof header);
      if (!ReadSource(cinfo, payload + sizeof header, left)) return FALSE;
      orientation = ExifOrientation(payload, sizeof header + left);
      return TRUE;
    }
  }
  if (left > 0) (*cinfo->src->skip_input_data)(cinfo, static_cast<long>(left));
  return TRUE;
}

}  // namespace

void ReadExifOrientation(j_decompress_ptr cinfo, int* orientation) noexcept {
  cinfo->client_data = orientation;
  jpeg_set_marker_processor(cinfo, JPEG_APP0 + 1, ReadApp1);
}

int ExifOrientation(const std::uint8_t* payload, std::size_t size) noexcept {
  if (size < sizeof kExifHeader || std::memcmp(payload, kExifHeader, sizeof kExifHeader) != 0) return 0;
  const std::uint8_t* tiff = payload + sizeof kExifHeader;
  size -= sizeof kExifHeader;
  if (size < kTiffHeaderSize) return 1;
  if (tiff[0] == 'I' && tiff[1] == 'I') return OrientationInIfd0(TTiff(tiff, size, false));
  if (tiff[0] == 'M' && tiff[1] == 'M') return OrientationInIfd0(TTiff(tiff, size, true));
  return 1;
}
