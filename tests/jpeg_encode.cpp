#include "jpeg_encode.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

std::vector<std::uint8_t> PatternSamples(int width, int height, int components) {
  std::vector<std::uint8_t> samples(std::size_t(width) * height * components);
  std::uint32_t noise = 12345;
  std::size_t i = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < components; ++c) {
        noise = noise * 1103515245u + 12345u;
        const double wave = 60 * std::sin((x * (c + 1) + y * 2) * 0.07);
        const int edge = ((x / 23 + y / 17 + c) % 3) * 40;
        const int value = 70 + x * 90 / width + wave + edge + int(noise >> 28) * 2;
        samples[i++] = std::uint8_t(std::clamp(value, 0, 255));
      }
    }
  }
  return samples;
}

std::vector<std::uint8_t> EncodeJpeg(const TJpegRecipe& recipe) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr error{};
  cinfo.err = jpeg_std_error(&error);
  jpeg_create_compress(&cinfo);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &out, &size);

  const int components = recipe.input == JCS_GRAYSCALE ? 1 : recipe.input == JCS_CMYK ? 4 : 3;
  cinfo.image_width = JDIMENSION(recipe.width);
  cinfo.image_height = JDIMENSION(recipe.height);
  cinfo.input_components = components;
  cinfo.in_color_space = recipe.input;
  jpeg_set_defaults(&cinfo);
  jpeg_set_colorspace(&cinfo, recipe.encoded);
  jpeg_set_quality(&cinfo, recipe.quality, TRUE);
  for (int c = 0; c < cinfo.num_components; ++c) {
    const bool luma = c == 0 || recipe.encoded == JCS_CMYK || recipe.encoded == JCS_RGB ||
                      (recipe.encoded == JCS_YCCK && c == 3);
    cinfo.comp_info[c].h_samp_factor = luma ? recipe.h_sampling : 1;
    cinfo.comp_info[c].v_samp_factor = luma ? recipe.v_sampling : 1;
  }
  if (recipe.progressive) jpeg_simple_progression(&cinfo);
  if (!recipe.scans.empty()) {
    cinfo.scan_info = recipe.scans.data();
    cinfo.num_scans = int(recipe.scans.size());
  }
  cinfo.restart_interval = unsigned(recipe.restart_interval);

  const std::vector<std::uint8_t> samples =
      recipe.samples.empty() ? PatternSamples(recipe.width, recipe.height, components)
                             : recipe.samples;
  jpeg_start_compress(&cinfo, TRUE);
  if (!recipe.comment.empty())
    jpeg_write_marker(&cinfo, JPEG_COM, reinterpret_cast<const JOCTET*>(recipe.comment.data()),
                      unsigned(recipe.comment.size()));
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(samples.data()) +
                   std::size_t(cinfo.next_scanline) * recipe.width * components;
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  std::vector<std::uint8_t> jpeg(out, out + size);
  jpeg_destroy_compress(&cinfo);
  free(out);
  return jpeg;
}

std::vector<jpeg_scan_info> GrayScanScript(int count) {
  auto scan = [](int ss, int se, int ah, int al) {
    jpeg_scan_info info{};
    info.comps_in_scan = 1;
    info.Ss = ss;
    info.Se = se;
    info.Ah = ah;
    info.Al = al;
    return info;
  };
  // DC in two passes and each AC coefficient on its own: 65 scans; then
  // refine as many coefficients as the count asks for.
  std::vector<jpeg_scan_info> scans{scan(0, 0, 0, 1), scan(0, 0, 1, 0)};
  for (int k = 1; k <= 63; ++k) scans.push_back(scan(k, k, 0, 1));
  for (int k = 1; int(scans.size()) < count; ++k) scans.push_back(scan(k, k, 1, 0));
  return scans;
}

std::vector<std::uint8_t> RepeatLastScan(std::vector<std::uint8_t> jpeg, int times) {
  // Entropy-coded data never holds FF DA, so the last one starts the last scan.
  std::size_t sos = jpeg.size() - 2;
  while (!(jpeg[sos] == 0xFF && jpeg[sos + 1] == 0xDA)) --sos;
  const std::vector<std::uint8_t> scan(jpeg.begin() + sos, jpeg.end() - 2);  // up to EOI
  for (int i = 0; i < times; ++i) jpeg.insert(jpeg.end() - 2, scan.begin(), scan.end());
  return jpeg;
}

std::size_t FindSegment(const std::vector<std::uint8_t>& jpeg, std::uint8_t marker) {
  for (std::size_t pos = 2; pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF;) {
    if (jpeg[pos + 1] == marker) return pos;
    if (jpeg[pos + 1] == 0xDA) break;
    pos += 2 + (std::size_t(jpeg[pos + 2]) << 8 | jpeg[pos + 3]);
  }
  return std::string::npos;
}

std::vector<std::uint8_t> SolidJpeg(int width, int height, std::uint32_t rgb, bool progressive) {
  TJpegRecipe recipe;
  recipe.width = width;
  recipe.height = height;
  recipe.progressive = progressive;
  recipe.samples.resize(std::size_t(width) * height * 3);
  for (std::size_t i = 0; i < recipe.samples.size(); i += 3) {
    recipe.samples[i] = std::uint8_t(rgb >> 16);
    recipe.samples[i + 1] = std::uint8_t(rgb >> 8);
    recipe.samples[i + 2] = std::uint8_t(rgb);
  }
  return EncodeJpeg(recipe);
}

std::vector<std::uint8_t> BrokenProgressiveJpeg() {
  std::vector<std::uint8_t> bytes = SolidJpeg(64, 48, 0xC8C8C8, true);
  int sos = 0;
  for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
    if (bytes[i] == 0xFF && bytes[i + 1] == 0xDA && ++sos == 2) {
      // Marker, length (2), Ns, Ns selectors with their tables, then Ss, Se.
      const std::size_t ns = bytes[i + 4];
      bytes[i + 5 + 2 * ns] = 63;
      bytes[i + 5 + 2 * ns + 1] = 0;
      return bytes;
    }
  }
  throw std::logic_error("no second scan");
}
