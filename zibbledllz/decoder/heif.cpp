// HEIF stills, HEIC and AVIF alike, through libheif: the primary image,
// decoded as stored, its rotation and mirroring handed out as an Exif
// orientation (heifboxes.h). HEIF's own rule: 'irot' and 'imir' decide, any
// Exif orientation inside the file does not. Pictures of 10 or 12 bits come
// out of libheif's conversion at 8; colour profiles are not applied.
#include <libheif/heif.h>

#include <memory>

#include "decoders.h"
#include "heifboxes.h"
#include "jpegwrite.h"
#include "bounds.h"

namespace {

struct ContextDeleter {
  void operator()(heif_context* ctx) const noexcept { heif_context_free(ctx); }
};
struct HandleDeleter {
  void operator()(heif_image_handle* handle) const noexcept { heif_image_handle_release(handle); }
};
struct ImageDeleter {
  void operator()(heif_image* image) const noexcept { heif_image_release(image); }
};
struct OptionsDeleter {
  void operator()(heif_decoding_options* options) const noexcept { heif_decoding_options_free(options); }
};

}  // namespace

Outcome DecodeHeif(const Picture& picture, int out) {
  const std::unique_ptr<heif_context, ContextDeleter> ctx(heif_context_alloc());
  if (!ctx) return kBroken;
  // libheif's own bound is 32768 a side; the program takes up to kMaxSide.
  heif_context_set_maximum_image_size_limit(ctx.get(), static_cast<int>(kMaxSide));
  if (heif_context_read_from_memory_without_copy(ctx.get(), picture.data, picture.size, nullptr).code !=
      heif_error_Ok) {
    return kBroken;
  }
  heif_image_handle* raw_handle = nullptr;
  if (heif_context_get_primary_image_handle(ctx.get(), &raw_handle).code != heif_error_Ok) return kBroken;
  const std::unique_ptr<heif_image_handle, HandleDeleter> handle(raw_handle);

  // The size from 'ispe', which libheif 1.15 gives with the sides of a
  // quarter turn swapped: good for the bounds, not for the crop.
  const int width = heif_image_handle_get_ispe_width(handle.get());
  const int height = heif_image_handle_get_ispe_height(handle.get());
  if (width <= 0 || height <= 0) return kBroken;
  const std::optional<HeifLayout> primary = ReadHeifLayout(picture.data, picture.size, 1, 1);
  if (!primary) return kBroken;
  // A grid decodes tile by tile into the picture; a single coded picture
  // holds the decoder's frame and its tables besides.
  if (!FitsBounds(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                  primary->item_type == "grid" ? kHeifGridCost : kHeifCost)) {
    return kRefused;
  }

  const bool alpha = heif_image_handle_has_alpha_channel(handle.get());
  const std::unique_ptr<heif_decoding_options, OptionsDeleter> options(heif_decoding_options_alloc());
  if (!options) return kBroken;
  options->ignore_transformations = 1;
  heif_image* raw_image = nullptr;
  if (heif_decode_image(handle.get(), &raw_image, heif_colorspace_RGB,
                        alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, options.get())
          .code != heif_error_Ok) {
    return kBroken;
  }
  const std::unique_ptr<heif_image, ImageDeleter> image(raw_image);
  int stride = 0;
  const std::uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  const int plane_width = heif_image_get_width(image.get(), heif_channel_interleaved);
  const int plane_height = heif_image_get_height(image.get(), heif_channel_interleaved);
  if (!plane || plane_width <= 0 || plane_height <= 0 ||
      std::int64_t{plane_width} * plane_height != std::int64_t{width} * height ||
      heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved) != 8) {
    return kBroken;
  }
  const std::optional<HeifLayout> layout = ReadHeifLayout(picture.data, picture.size, static_cast<std::uint32_t>(plane_width),
                                                          static_cast<std::uint32_t>(plane_height));
  if (!layout) return kBroken;

  const int channels = alpha ? 4 : 3;
  const Crop crop = layout->crop.value_or(
      Crop{0, 0, static_cast<std::uint32_t>(plane_width), static_cast<std::uint32_t>(plane_height)});
  const Pixels pixels{plane + static_cast<std::ptrdiff_t>(crop.top) * stride + std::ptrdiff_t{crop.left} * channels,
                      crop.width,
                      crop.height,
                      stride,
                      channels,
                      heif_image_handle_is_premultiplied_alpha(handle.get()) != 0};
  const Encoding encoding{.turn = 1, .exif = layout->orientation == 1 ? 0 : layout->orientation};
  return WriteJpeg(pixels, encoding, out) ? kWritten : kBroken;
}
