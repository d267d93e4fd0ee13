#include "pictures.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include <jpeglib.h>

namespace {

Bytes Encode(int width, int height, std::uint32_t rgb, bool progressive) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &out, &size);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 95, TRUE);
  if (progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<JSAMPLE> row(static_cast<std::size_t>(width) * 3);
  for (int x = 0; x < width; ++x) {
    row[x * 3] = static_cast<JSAMPLE>(rgb >> 16 & 0xFF);
    row[x * 3 + 1] = static_cast<JSAMPLE>(rgb >> 8 & 0xFF);
    row[x * 3 + 2] = static_cast<JSAMPLE>(rgb & 0xFF);
  }
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&cinfo, &r, 1);
  }
  jpeg_finish_compress(&cinfo);
  Bytes bytes(out, out + size);
  std::free(out);
  jpeg_destroy_compress(&cinfo);
  return bytes;
}

}  // namespace

Bytes SolidJpeg(int width, int height, std::uint32_t rgb) { return Encode(width, height, rgb, false); }

Bytes BrokenProgressiveJpeg() {
  Bytes bytes = Encode(64, 48, 0xC8C8C8, true);
  int sos = 0;
  for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
    if (bytes[i] == 0xFF && bytes[i + 1] == 0xDA && ++sos == 2) {
      // Marker, length (2), Ns, Ns component selectors with tables, then Ss, Se.
      const std::size_t ns = bytes[i + 4];
      bytes[i + 5 + 2 * ns] = 63;
      bytes[i + 5 + 2 * ns + 1] = 0;
      return bytes;
    }
  }
  throw std::logic_error("no second scan");
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}
