// Writes the seed pictures of the JPEG fuzz target into a folder: one of each
// kind the decoder treats differently, small so that mutations run fast.
// Usage: fuzz_seeds DIR
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "jpeg_encode.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);

  auto recipe = [](auto&& change) {
    TJpegRecipe r;
    r.width = 37, r.height = 21;
    change(r);
    return r;
  };
  auto gray = [](TJpegRecipe& r) { r.input = r.encoded = JCS_GRAYSCALE; };
  auto cmyk = [](TJpegRecipe& r) {
    r.input = r.encoded = JCS_CMYK;
    r.h_sampling = r.v_sampling = 1;  // four 2x2 components overflow an MCU
  };
  const struct {
    const char* name;
    TJpegRecipe recipe;
    std::size_t keep;  // 0: whole; else cut short here
  } seeds[] = {
      {"baseline420", recipe([](auto&) {}), 0},
      {"baseline444", recipe([](auto& r) { r.h_sampling = r.v_sampling = 1; }), 0},
      {"progressive", recipe([](auto& r) { r.progressive = true; }), 0},
      {"restart", recipe([](auto& r) { r.restart_interval = 1; }), 0},
      {"gray", recipe(gray), 0},
      {"gray_scans", recipe([&](auto& r) { gray(r), r.scans = GrayScanScript(100); }), 0},
      {"cmyk", recipe(cmyk), 0},
      {"ycck", recipe([&](auto& r) { cmyk(r), r.encoded = JCS_YCCK, r.progressive = true; }), 0},
      {"cut_short", recipe([](auto& r) { r.progressive = true; }), 400},
      // Exif orientations: on its side, mirrored, both byte orders, and the
      // tag behind other entries and a second IFD.
      {"exif_turned", recipe([](auto& r) { r.exif = ExifOrientation(6); }), 0},
      {"exif_mirrored_gray", recipe([&](auto& r) { gray(r), r.exif = ExifOrientation(7, true); }), 0},
      {"exif_cmyk", recipe([&](auto& r) { cmyk(r), r.exif = ExifOrientation(3); }), 0},
      {"exif_two_ifds",
       recipe([](auto& r) {
         r.progressive = true;
         r.exif = ExifPayload(true, {{{0x010F, 2, 4, 0x41414100}, {.value = 8}}, {{.value = 2}}});
       }),
       0},
  };
  auto write = [&dir](const char* name, const std::vector<std::uint8_t>& jpeg) {
    std::ofstream(dir / (std::string(name) + ".jpg"), std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size()));
  };
  for (const auto& seed : seeds) {
    std::vector<std::uint8_t> jpeg = EncodeJpeg(seed.recipe);
    if (seed.keep && seed.keep < jpeg.size()) jpeg.resize(seed.keep);
    write(seed.name, jpeg);
  }

  // The Exif segment that turns the picture behind many other APP1 segments,
  // which the header read skips: XMP, an empty one, one too short for Exif.
  std::vector<std::uint8_t> many = EncodeJpeg(recipe([](auto& r) { r.exif = ExifOrientation(6); }));
  const std::string xmp("http://ns.adobe.com/xap/1.0/\0<x:xmpmeta/>", 41);
  for (int i = 0; i < 12; ++i) many = InsertAfterStart(many, 0xE1, {xmp.begin(), xmp.end()});
  many = InsertAfterStart(many, 0xE1, {});
  many = InsertAfterStart(many, 0xE1, {'E', 'x', 'i', 'f'});
  write("exif_many_app1", many);
  return 0;
}
