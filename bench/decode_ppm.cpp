// The benchmarks' reference decode: a picture read from standard input by the
// same library the decoder helper uses, written to standard output as a
// binary PPM, for cjpeg to encode at the helper's settings:
//   decode_ppm heif|png|webp < PICTURE > PICTURE.ppm
// HEIF is decoded as stored, as the helper decodes it.
#include <libheif/heif.h>
#include <spng.h>
#include <webp/decode.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

bool WritePpm(const std::uint8_t* rgb, int width, int height, std::ptrdiff_t stride) {
  std::printf("P6\n%d %d\n255\n", width, height);
  for (int y = 0; y < height; ++y) {
    if (std::fwrite(rgb + y * stride, 3, static_cast<std::size_t>(width), stdout) != static_cast<std::size_t>(width)) {
      return false;
    }
  }
  return std::fflush(stdout) == 0;
}

bool Heif(const std::vector<std::uint8_t>& file) {
  heif_context* ctx = heif_context_alloc();
  heif_image_handle* handle = nullptr;
  heif_image* image = nullptr;
  heif_decoding_options* options = heif_decoding_options_alloc();
  options->ignore_transformations = 1;
  if (heif_context_read_from_memory_without_copy(ctx, file.data(), file.size(), nullptr).code != heif_error_Ok ||
      heif_context_get_primary_image_handle(ctx, &handle).code != heif_error_Ok ||
      heif_decode_image(handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGB, options).code != heif_error_Ok) {
    return false;
  }
  int stride = 0;
  const std::uint8_t* plane = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
  return WritePpm(plane, heif_image_get_width(image, heif_channel_interleaved),
                  heif_image_get_height(image, heif_channel_interleaved), stride);
}

bool Png(const std::vector<std::uint8_t>& file) {
  spng_ctx* ctx = spng_ctx_new(0);
  spng_ihdr ihdr;
  std::size_t size = 0;
  if (spng_set_png_buffer(ctx, file.data(), file.size()) != 0 || spng_get_ihdr(ctx, &ihdr) != 0 ||
      spng_decoded_image_size(ctx, SPNG_FMT_RGB8, &size) != 0) {
    return false;
  }
  std::vector<std::uint8_t> rgb(size);
  if (spng_decode_image(ctx, rgb.data(), size, SPNG_FMT_RGB8, 0) != 0) return false;
  return WritePpm(rgb.data(), static_cast<int>(ihdr.width), static_cast<int>(ihdr.height), ihdr.width * 3);
}

bool Webp(const std::vector<std::uint8_t>& file) {
  int width = 0, height = 0;
  std::uint8_t* rgb = WebPDecodeRGB(file.data(), file.size(), &width, &height);
  return rgb && WritePpm(rgb, width, height, std::ptrdiff_t{width} * 3);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string format = argc == 2 ? argv[1] : "";
  const std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(std::cin)), {});
  const bool done = format == "heif" ? Heif(file) : format == "png" ? Png(file) : format == "webp" ? Webp(file) : false;
  return done ? 0 : 1;
}
