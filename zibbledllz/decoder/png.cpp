// PNG through libspng: it bounds the image and its chunks itself, and turns
// every colour type and depth (16-bit included) into 8-bit RGB or RGBA.
#include <spng.h>

#include <memory>
#include <vector>

#include "decoders.h"
#include "exiforientation.h"
#include "jpegwrite.h"
#include "bounds.h"

namespace {

struct ContextDeleter {
  void operator()(spng_ctx* ctx) const noexcept { spng_ctx_free(ctx); }
};

// Text, ICC and Exif chunks together: far above what photos carry.
constexpr std::size_t kChunkBytes = std::size_t{16} << 20;

}  // namespace

Outcome DecodePng(const Picture& picture, int out) {
  const std::unique_ptr<spng_ctx, ContextDeleter> ctx(spng_ctx_new(0));
  if (!ctx) return kBroken;
  spng_set_image_limits(ctx.get(), kMaxSide, kMaxSide);
  spng_set_chunk_limits(ctx.get(), kChunkBytes, kChunkBytes);
  if (spng_set_png_buffer(ctx.get(), picture.data, picture.size) != 0) return kBroken;
  spng_ihdr ihdr;
  if (spng_get_ihdr(ctx.get(), &ihdr) != 0) return kBroken;
  spng_trns trns;
  const bool alpha = ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ||
                     ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA || spng_get_trns(ctx.get(), &trns) == 0;
  if (!FitsBounds(ihdr.width, ihdr.height, kPngCost)) return kRefused;

  const int format = alpha ? SPNG_FMT_RGBA8 : SPNG_FMT_RGB8;
  std::size_t size = 0;
  if (spng_decoded_image_size(ctx.get(), format, &size) != 0) return kBroken;
  std::vector<std::uint8_t> pixels(size);
  if (spng_decode_image(ctx.get(), pixels.data(), size, format, SPNG_DECODE_TRNS) != 0) return kBroken;

  // eXIf may come before or after the pixels; both are read by now.
  int orientation = 1;
  spng_exif exif;
  if (spng_get_exif(ctx.get(), &exif) == 0) {
    orientation = ReadExifOrientation(reinterpret_cast<const std::uint8_t*>(exif.data), exif.length);
  }
  const int channels = alpha ? 4 : 3;
  const Pixels image{pixels.data(), ihdr.width, ihdr.height, static_cast<std::ptrdiff_t>(ihdr.width) * channels,
                     channels, false};
  return WriteJpeg(image, {.turn = orientation}, out) ? kWritten : kBroken;
}
