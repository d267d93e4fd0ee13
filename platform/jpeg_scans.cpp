// A progressive file can repeat scans over the whole picture almost without
// end, each costing a full pass at decode time; the count is taken here by
// walking the marker segments. Entropy-coded data needs no parsing: inside it
// 0xFF is always followed by 0x00 (stuffing) or a restart marker, so the next
// real marker is the next 0xFF followed by anything else.
#include "jpeg_scans.h"

#include <cstring>

namespace {

constexpr std::uint8_t kSOI = 0xD8, kEOI = 0xD9, kSOS = 0xDA, kTEM = 0x01;

bool IsRestart(std::uint8_t marker) { return marker >= 0xD0 && marker <= 0xD7; }

}  // namespace

int CountJpegScans(const std::uint8_t* data, std::size_t size, int limit) noexcept {
  int scans = 0;
  std::size_t pos = 0;
  while (pos < size) {
    // Like libjpeg, skip whatever is not a marker (entropy-coded data, junk).
    const void* ff = std::memchr(data + pos, 0xFF, size - pos);
    if (!ff) break;
    pos = static_cast<const std::uint8_t*>(ff) - data + 1;
    while (pos < size && data[pos] == 0xFF) ++pos;  // fill bytes
    if (pos >= size) break;
    const std::uint8_t marker = data[pos++];
    if (marker == 0x00 || IsRestart(marker) || marker == kSOI || marker == kTEM) continue;
    if (marker == kEOI) break;
    if (size - pos < 2) break;
    const std::size_t length = std::size_t{data[pos]} << 8 | data[pos + 1];
    if (marker == kSOS && ++scans > limit) break;
    // A length below 2 is corrupt; libjpeg fails on it, we just move on.
    pos += length < 2 ? 2 : length;
  }
  return scans;
}
