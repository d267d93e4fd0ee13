// libFuzzer target: the decoder helper's own code on arbitrary bytes, with
// the format libraries left out: the look at a file's first bytes, the bounds
// of a header's size, the HEIF boxes that give the orientation and crop, the
// Exif orientation, the turn and the compositing over black while a picture
// is encoded, and a JPEG passed on with an orientation put in front. The
// decoders themselves run only in the sandboxed helper, where a crash costs
// one picture.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bounds.h"
#include "exiforientation.h"
#include "heifboxes.h"
#include "jpegwrite.h"
#include "photoformat.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (size < 8) return 0;
  for (const char* name : {"", "x.dng", "x.tif"}) SniffFormat(data, size, name);

  const int orientation = ReadExifOrientation(data, size);
  if (orientation < 1 || orientation > 8) __builtin_trap();

  // A stored size from the first bytes, the layout from all of them.
  const std::uint32_t width = 1 + (data[0] | data[1] << 8), height = 1 + (data[2] | data[3] << 8);
  FitsBounds(width, height, data[4]);
  if (const std::optional<HeifLayout> layout = ReadHeifLayout(data, size, width, height)) {
    if (layout->orientation < 1 || layout->orientation > 8) __builtin_trap();
    if (layout->crop && (std::uint64_t{layout->crop->left} + layout->crop->width > width ||
                         std::uint64_t{layout->crop->top} + layout->crop->height > height ||
                         layout->crop->width == 0 || layout->crop->height == 0)) {
      __builtin_trap();
    }
  }

  // A small picture of the bytes themselves, turned and encoded.
  Pixels pixels;
  pixels.width = 1 + data[5] % 48;
  pixels.height = 1 + data[6] % 48;
  pixels.channels = 1 + data[7] % 4;
  pixels.premultiplied = data[7] & 0x10;
  const std::size_t row = std::size_t{pixels.width} * static_cast<std::size_t>(pixels.channels);
  std::vector<std::uint8_t> samples(row * pixels.height);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = data[i % size];
  pixels.data = samples.data();
  pixels.stride = static_cast<std::ptrdiff_t>(row);
  const Encoding encoding{.turn = 1 + data[5] / 32, .exif = data[6] % 9};
  if (!WriteJpeg(pixels, encoding, null)) __builtin_trap();

  WriteJpegWithOrientation(data, size, orientation, null);
  return 0;
}
