// libFuzzer target: arbitrary bytes through loading and the first draw, at
// both screen depths and at a scaled size. Only EJPEG may come out; anything
// else is a finding.
#include <cstddef>
#include <cstdint>

#include "exception.h"
#include "jpeg.h"
#include "memstream.h"

namespace {

// An accepted picture may have up to 2^28 pixels, and a few hundred bytes can
// declare that many: decoding it is slow by design, not a fault. Drawing is
// fuzzed up to a megapixel (as libjpeg-turbo's own fuzzers do), which keeps
// each input far inside the one-second timeout.
constexpr std::uint64_t kMaxDrawnPixels = std::uint64_t{1} << 20;

// Draws at width x height, or at the natural size when width is 0.
void Draw(const TJPEGImage& picture, int screen_depth, int width = 0, int height = 0) {
  TJPEGImage copy;
  copy.Assign(picture);
  const auto decode = [&]() -> const TJPEGPixels& {
    return width ? copy.Pixels(screen_depth, width, height) : copy.Pixels(screen_depth);
  };
  const TJPEGPixels* pixels = nullptr;
  try {
    pixels = &decode();
  } catch (const EJPEG&) {
    pixels = &decode();  // what was decoded before the error
  }
  if (!pixels->data) {
    if (!copy.Empty()) __builtin_trap();
    return;
  }
  if (pixels->width != (width ? width : copy.Width()) || pixels->height != (width ? height : copy.Height()) ||
      pixels->stride < std::ptrdiff_t{pixels->width} * 4)
    __builtin_trap();
  // Reads every pixel, so a short buffer shows up.
  std::uint32_t all = 0xffffffffu;
  for (int y = 0; y < pixels->height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(
        reinterpret_cast<const std::uint8_t*>(pixels->data) + y * pixels->stride);
    for (int x = 0; x < pixels->width; ++x) all &= row[x];
  }
  if (all >> 24 != 0xff) __builtin_trap();  // every pixel opaque
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > INT32_MAX) return 0;
  TMemoryStream stream;
  stream.Write(data, static_cast<std::int32_t>(size));
  stream.SetPosition(0);
  TJPEGImage picture;
  try {
    picture.LoadFromStream(stream);
  } catch (const EJPEG&) {
    return 0;
  }
  if (std::uint64_t(picture.Width()) * std::uint64_t(picture.Height()) > kMaxDrawnPixels) return 0;
  Draw(picture, 24);
  Draw(picture, 8);
  // Narrower and taller: each map both drops and repeats.
  if (!picture.Empty())
    Draw(picture, 24, picture.Width() / 2 + 1, picture.Height() + picture.Height() / 2 + 1);
  return 0;
}
