// The bounds come from real files and from the worst case of the format:
//
// - What comes before the frame header is marker segments: Exif with its
//   thumbnail (at most 64 KiB; 49-65 KB in mate-backgrounds' photos), ICC
//   profiles (a few KB, rarely a MB), XMP, and Google's depth photos'
//   extended XMP (the depth map and the original picture: some MB). 16 MiB
//   holds them all; walking it reads only the segments' headers.
// - Random noise at quality 100 with no chroma subsampling takes 4.1 bytes a
//   pixel as YCbCr and 6.3 as CMYK (libjpeg-turbo's standard tables; optimized
//   tables, progressive and arithmetic coding take less). 8 bytes a pixel
//   leaves room above that; camera photos take 0.3 to 2.
// - After the picture, files may carry more: a second picture (MPO), a motion
//   photo's video. 16 MiB beyond the pixels' share holds those of small
//   pictures; a large picture's share holds its own.
#include "jpegpeek.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>

namespace {

constexpr std::uint64_t kFramePrefix = std::uint64_t{16} << 20;
constexpr std::uint64_t kBytesPerPixel = 8;
constexpr std::uint64_t kExtraBytes = std::uint64_t{16} << 20;

// The file's bytes from the start up to a limit, read a small block at a
// time as they are asked for.
class PrefixReader {
 public:
  PrefixReader(int fd, std::uint64_t limit) noexcept : fd_(fd), limit_(limit) {}

  // The byte at pos; -1 at the limit, past the file's end or on an error.
  int At(std::uint64_t pos) noexcept {
    if (pos >= limit_) return -1;
    if (pos < start_ || pos >= start_ + filled_) Fill(pos);
    return pos < start_ + filled_ ? block_[pos - start_] : -1;
  }
  // A big-endian 16-bit word at pos; -1 when either byte is missing.
  int Word(std::uint64_t pos) noexcept {
    const int high = At(pos), low = At(pos + 1);
    return high < 0 || low < 0 ? -1 : high << 8 | low;
  }

 private:
  void Fill(std::uint64_t pos) noexcept {
    start_ = pos;
    filled_ = 0;
    ssize_t n;
    do {
      n = pread(fd_, block_.data(), block_.size(), static_cast<off_t>(pos));
    } while (n < 0 && errno == EINTR);
    if (n > 0) filled_ = static_cast<std::size_t>(n);
  }

  int fd_;
  std::uint64_t limit_;
  std::array<std::uint8_t, 4096> block_{};
  std::uint64_t start_ = 0;
  std::size_t filled_ = 0;
};

// SOF0 to SOF15, but for DHT (C4), JPG (C8) and DAC (CC), which share the range.
bool IsFrameHeader(int marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// TEM and RST0 to RST7 stand alone, without a length.
bool StandsAlone(int marker) { return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7); }

// SOI again, EOI, SOS: whatever comes, it is not a frame header first.
bool EndsTheHeaders(int marker) { return marker == 0xD8 || marker == 0xD9 || marker == 0xDA; }

// The offset of the frame header's marker, or -1 when the segments from the
// start do not lead to one within the prefix. Segments follow each other with
// nothing between them but fill bytes (0xFF).
std::int64_t FindFrameHeader(PrefixReader& file) {
  if (file.At(0) != 0xFF || file.At(1) != 0xD8) return -1;
  std::uint64_t pos = 2;
  while (true) {
    if (file.At(pos) != 0xFF) return -1;
    while (file.At(pos + 1) == 0xFF) ++pos;
    const int marker = file.At(pos + 1);
    if (marker <= 0 || EndsTheHeaders(marker)) return -1;
    if (IsFrameHeader(marker)) return static_cast<std::int64_t>(pos);
    if (StandsAlone(marker)) {
      pos += 2;
      continue;
    }
    const int length = file.Word(pos + 2);  // counts itself, not the marker
    if (length < 2) return -1;
    pos += 2 + static_cast<std::uint64_t>(length);
  }
}

// The frame types libjpeg-turbo decodes: sequential and progressive, with
// Huffman or arithmetic coding. It refuses lossless and hierarchical frames
// when it reads the header.
bool IsDecodedFrame(int marker) {
  return marker == 0xC0 || marker == 0xC1 || marker == 0xC2 || marker == 0xC9 || marker == 0xCA;
}

// libjpeg's own bound on either side (JPEG_MAX_DIMENSION).
constexpr int kMaxSide = 65500;

// The pixels of the frame header at `at` when the program loads and shows
// such a picture; -1 when its header read refuses it (frame type, sample
// precision, a side of 0 or over kMaxSide, a sampling factor outside 1 to
// 4, a length that does not match the components), when it is over the
// program's pixel limit, or when it has a number of components the program
// cannot show.
std::int64_t ShownPixels(PrefixReader& file, std::uint64_t at) {
  // Marker, length, precision, height, width, components, then three bytes
  // a component: its id, its sampling factors and its table.
  if (!IsDecodedFrame(file.At(at + 1)) || file.At(at + 4) != 8) return -1;
  const int height = file.Word(at + 5), width = file.Word(at + 7), components = file.At(at + 9);
  if (height < 1 || width < 1 || height > kMaxSide || width > kMaxSide) return -1;
  if (components != 1 && components != 3 && components != 4) return -1;
  // The length counts itself; the header must be whole within the prefix.
  const int length = file.Word(at + 2);
  if (length != 8 + 3 * components || file.At(at + 1 + static_cast<std::uint64_t>(length)) < 0) return -1;
  for (int i = 0; i < components; ++i) {
    const int factors = file.At(at + 11 + 3 * static_cast<std::uint64_t>(i));
    const int h = factors >> 4, v = factors & 15;
    if (h < 1 || h > 4 || v < 1 || v > 4) return -1;
  }
  const std::uint64_t pixels = std::uint64_t(height) * std::uint64_t(width);
  return pixels > kJpegMaxPixels ? -1 : static_cast<std::int64_t>(pixels);
}

}  // namespace

std::optional<JpegSize> WorthReadingSize(int fd, std::uint64_t size) {
  if (size > kMaxPictureBytes) return std::nullopt;
  PrefixReader file(fd, std::min(size, kFramePrefix));
  const std::int64_t frame = FindFrameHeader(file);
  if (frame < 0) return std::nullopt;
  const auto at = static_cast<std::uint64_t>(frame);
  const std::int64_t pixels = ShownPixels(file, at);
  if (pixels < 0 || size > at + kBytesPerPixel * static_cast<std::uint64_t>(pixels) + kExtraBytes) return std::nullopt;
  return JpegSize{static_cast<std::uint32_t>(file.Word(at + 7)), static_cast<std::uint32_t>(file.Word(at + 5))};
}

bool WorthReading(int fd, std::uint64_t size) { return WorthReadingSize(fd, size).has_value(); }
