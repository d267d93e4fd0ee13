// Writes a HEIC or AVIF still from a binary PPM with libheif's encoder:
//   make_heif IN.ppm OUT.heic|OUT.avif QUALITY ORIENTATION [EXIF_ORIENTATION]
// ORIENTATION (Exif 1-8) becomes the file's 'irot'/'imir' boxes, the pixels
// stored as given; EXIF_ORIENTATION, when given, an Exif block whose own
// Orientation tag says something else. heif-enc in Debian 12 writes neither
// box, and its PNG input gives wrong colours.
#include <libheif/heif.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

int Fail(const char* what) {
  std::fprintf(stderr, "make_heif: %s\n", what);
  return 1;
}

bool Check(heif_error error) { return error.code == heif_error_Ok; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) return Fail("usage: make_heif IN.ppm OUT QUALITY ORIENTATION [EXIF_ORIENTATION]");
  std::ifstream in(argv[1], std::ios::binary);
  std::string magic;
  int width = 0, height = 0, max = 0;
  in >> magic >> width >> height >> max;
  in.get();
  if (magic != "P6" || max != 255 || width <= 0 || height <= 0) return Fail("not an 8-bit binary PPM");
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
  if (!in.read(reinterpret_cast<char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()))) return Fail("short PPM");

  const std::string out = argv[2];
  const bool avif = out.size() > 5 && out.substr(out.size() - 5) == ".avif";
  heif_context* ctx = heif_context_alloc();
  heif_encoder* encoder = nullptr;
  if (!Check(heif_context_get_encoder_for_format(ctx, avif ? heif_compression_AV1 : heif_compression_HEVC, &encoder))) {
    return Fail("no encoder");
  }
  heif_encoder_set_lossy_quality(encoder, std::atoi(argv[3]));
  heif_encoder_set_parameter(encoder, "chroma", "420");
  heif_image* image = nullptr;
  if (!Check(heif_image_create(width, height, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image)) ||
      !Check(heif_image_add_plane(image, heif_channel_interleaved, width, height, 8))) {
    return Fail("no image");
  }
  int stride = 0;
  std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
  for (int y = 0; y < height; ++y) std::memcpy(plane + y * stride, rgb.data() + std::size_t(y) * width * 3, width * 3u);

  heif_encoding_options* options = heif_encoding_options_alloc();
  options->image_orientation = static_cast<heif_orientation>(std::atoi(argv[4]));
  heif_image_handle* handle = nullptr;
  if (!Check(heif_context_encode_image(ctx, image, encoder, options, &handle))) return Fail("encoding failed");
  if (argc == 6) {
    const std::uint8_t o = static_cast<std::uint8_t>(std::atoi(argv[5]));
    const std::uint8_t exif[] = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, o, 0, 0, 0, 0, 0, 0};
    if (!Check(heif_context_add_exif_metadata(ctx, handle, exif, sizeof exif))) return Fail("no Exif");
  }
  if (!Check(heif_context_write_to_file(ctx, out.c_str()))) return Fail("cannot write");
  heif_image_handle_release(handle);
  heif_encoding_options_free(options);
  heif_image_release(image);
  heif_encoder_release(encoder);
  heif_context_free(ctx);
  return 0;
}
