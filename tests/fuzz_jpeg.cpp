// libFuzzer target: arbitrary bytes through loading and the first draw, at
// both screen depths, at natural size, at a stretched size and at a drawn
// size prepared ahead as the worker does it. Only EJPEG may come out;
// anything else is a finding.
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

// Every pixel of a w x h picture must be readable and opaque.
void CheckPixels(const TJPEGPixels& pixels, int width, int height) {
  if (pixels.width != width || pixels.height != height || pixels.stride < std::ptrdiff_t{pixels.width} * 4)
    __builtin_trap();
  // Reads every pixel, so a short buffer shows up.
  std::uint32_t all = 0xffffffffu;
  for (int y = 0; y < pixels.height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(
        reinterpret_cast<const std::uint8_t*>(pixels.data) + y * pixels.stride);
    for (int x = 0; x < pixels.width; ++x) all &= row[x];
  }
  if (all >> 24 != 0xff) __builtin_trap();  // every pixel opaque
}

// The first draw of a copy, as the picture control makes it; what was
// decoded before an error is drawn all the same.
const TJPEGPixels& FirstDraw(TJPEGImage& copy, int screen_depth, int width, int height,
                             bool* failed = nullptr) {
  try {
    return copy.Pixels(screen_depth, width, height);
  } catch (const EJPEG&) {
    if (failed) *failed = true;
    return copy.Pixels(screen_depth, width, height);
  }
}

// Draws a copy at width x height, or at natural size when width is 0.
void Draw(const TJPEGImage& picture, int screen_depth, int width = 0, int height = 0) {
  TJPEGImage copy;
  copy.Assign(picture);
  const TJPEGPixels& pixels = FirstDraw(copy, screen_depth, width, height);
  if (!pixels.data) {
    if (!copy.Empty()) __builtin_trap();
    return;
  }
  CheckPixels(pixels, width ? width : copy.Width(), width ? height : copy.Height());
}

// Decoded ahead at an odd drawn size, as the worker does; the copy's first
// draw at that size must get those pixels without decoding again.
void DrawPrepared(const TJPEGImage& picture, int screen_depth) {
  if (picture.Empty()) return;
  const int width = picture.Width() / 3 + 1, height = picture.Height() * 2 / 5 + 1;
  TJPEGImage prepared;
  prepared.Assign(picture);
  prepared.Prepare(screen_depth, width, height);
  TJPEGImage copy;
  copy.Assign(prepared);
  bool failed = false;
  const TJPEGPixels& pixels = FirstDraw(copy, screen_depth, width, height, &failed);
  if (!pixels.data) __builtin_trap();
  CheckPixels(pixels, width, height);
  if (FirstDraw(prepared, screen_depth, width, height).data != pixels.data) __builtin_trap();
  // Whole pixels need their bytes no more; a failed picture keeps them.
  // Without them, another size is sampled from the kept pixels, and the
  // drawn size is those pixels themselves.
  const std::uint32_t* kept = pixels.data;
  copy.KeepOnlyPixels();
  CheckPixels(FirstDraw(copy, screen_depth, width + 1, height), width + 1, height);
  if (!failed && copy.Pixels(screen_depth, width, height).data != kept) __builtin_trap();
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
  // Narrower and taller: each sample map both drops and repeats.
  Draw(picture, 24, picture.Width() / 2 + 1, picture.Height() + picture.Height() / 2 + 1);
  DrawPrepared(picture, 24);
  DrawPrepared(picture, 8);
  return 0;
}
