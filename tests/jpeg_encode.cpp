/*
 * Builds JPEG test inputs in memory with libjpeg's compressor, then edits their bytes. EncodeJpeg
 * turns a TJpegRecipe into a file and falls back to PatternSamples when the recipe brings no
 * samples. SolidJpeg and UprightQuadrants fill in recipes, and ExifPayload and ExifOrientation
 * build the APP1 payload a recipe can carry. The remaining helpers walk the marker segments of a
 * finished file to find, repeat, patch or insert them. FindSegment and InsertAfterStart expect a
 * two-byte SOI first, and RepeatLastScan expects an SOS and a closing two-byte EOI.
 */
#include "jpeg_encode.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

std::vector<std::uint8_t> PatternSamples(int width, int height, int components) {
  std::vector<std::uint8_t> samples(std::size_t(width) * height * components);
  // A fixed seed, so every call with the same size gives the same pattern.
  std::uint32_t noise = 12345;
  std::size_t i = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < components; ++c) {
        noise = noise * 1103515245u + 12345u;
        const double wave = 60 * std::sin((x * (c + 1) + y * 2) * 0.07);
        const int edge = ((x / 23 + y / 17 + c) % 3) * 40;
        // The sum is a ramp of 0 to 89 across the row, a wave of ±60, an edge term of 0, 40 or 80,
        // and noise from the top four bits, 0 to 30. It can reach 329, so the clamp caps it at
        // 255.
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
  // libjpeg allocates the buffer and sets out and size. They are valid only after
  // jpeg_finish_compress, and the buffer is released with free.
  jpeg_mem_dest(&cinfo, &out, &size);

  // Any input space other than grayscale or CMYK is taken as three interleaved samples.
  const int components = recipe.input == JCS_GRAYSCALE ? 1 : recipe.input == JCS_CMYK ? 4 : 3;
  cinfo.image_width = JDIMENSION(recipe.width);
  cinfo.image_height = JDIMENSION(recipe.height);
  cinfo.input_components = components;
  cinfo.in_color_space = recipe.input;
  // jpeg_set_defaults needs in_color_space already set. jpeg_set_colorspace rewrites comp_info, so
  // the sampling factors must be set after it.
  jpeg_set_defaults(&cinfo);
  jpeg_set_colorspace(&cinfo, recipe.encoded);
  jpeg_set_quality(&cinfo, recipe.quality, TRUE);
  for (int c = 0; c < cinfo.num_components; ++c) {
    // Component 0 and YCCK's K take the recipe's factors, and so does every component of CMYK or
    // RGB. The rest stay at 1: with 2x2 and YCbCr, Y is 2x2 and Cb and Cr are 1x1.
    const bool luma = c == 0 || recipe.encoded == JCS_CMYK || recipe.encoded == JCS_RGB ||
                      (recipe.encoded == JCS_YCCK && c == 3);
    cinfo.comp_info[c].h_samp_factor = luma ? recipe.h_sampling : 1;
    cinfo.comp_info[c].v_samp_factor = luma ? recipe.v_sampling : 1;
  }
  // An explicit script set below replaces the one jpeg_simple_progression made. scan_info points
  // into recipe.scans, which outlives the compression.
  if (recipe.progressive) jpeg_simple_progression(&cinfo);
  if (!recipe.scans.empty()) {
    cinfo.scan_info = recipe.scans.data();
    cinfo.num_scans = int(recipe.scans.size());
  }
  cinfo.restart_interval = unsigned(recipe.restart_interval);

  // Samples must hold width*height*components bytes, because each row is read at
  // next_scanline*width*components.
  const std::vector<std::uint8_t> samples =
      recipe.samples.empty() ? PatternSamples(recipe.width, recipe.height, components)
                             : recipe.samples;
  // Extra markers may only be written between jpeg_start_compress and the first scanline.
  jpeg_start_compress(&cinfo, TRUE);
  if (!recipe.exif.empty())
    jpeg_write_marker(&cinfo, JPEG_APP0 + 1, recipe.exif.data(), unsigned(recipe.exif.size()));
  if (!recipe.comment.empty())
    jpeg_write_marker(&cinfo, JPEG_COM, reinterpret_cast<const JOCTET*>(recipe.comment.data()),
                      unsigned(recipe.comment.size()));
  while (cinfo.next_scanline < cinfo.image_height) {
    // JSAMPROW is non-const, and jpeg_write_scanlines only reads the row.
    JSAMPROW row = const_cast<JSAMPROW>(samples.data()) +
                   std::size_t(cinfo.next_scanline) * recipe.width * components;
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  // The bytes are copied out before the compressor and its buffer go away.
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
  // Refinements pair with the first scans in coefficient order. With count 70, coefficients 1 to 5
  // are refined. Any count below 65 still yields 65 scans.
  for (int k = 1; int(scans.size()) < count; ++k) scans.push_back(scan(k, k, 1, 0));
  return scans;
}

std::vector<std::uint8_t> RepeatLastScan(std::vector<std::uint8_t> jpeg, int times) {
  // Entropy-coded data never holds FF DA, so the last one starts the last scan.
  std::size_t sos = jpeg.size() - 2;
  while (!(jpeg[sos] == 0xFF && jpeg[sos + 1] == 0xDA)) --sos;
  const std::vector<std::uint8_t> scan(jpeg.begin() + sos, jpeg.end() - 2);  // up to EOI
  // Each copy goes before the closing EOI, so times 2 leaves the last scan three times.
  for (int i = 0; i < times; ++i) jpeg.insert(jpeg.end() - 2, scan.begin(), scan.end());
  return jpeg;
}

std::size_t FindSegment(const std::vector<std::uint8_t>& jpeg, std::uint8_t marker) {
  // The walk starts after SOI. It stops at a byte that opens no marker, at SOS, or when no full
  // marker and length remain. The length counts itself but not the marker, hence the 2.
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
  // The default recipe input is RGB, so each pixel takes three bytes.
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
      // With one component, Ss sits at i+7 and Se at i+8.
      bytes[i + 5 + 2 * ns] = 63;
      bytes[i + 5 + 2 * ns + 1] = 0;
      return bytes;
    }
  }
  throw std::logic_error("no second scan");
}

std::vector<std::uint8_t> ExifPayload(bool big_endian, const std::vector<std::vector<TExifEntry>>& ifds) {
  // TIFF offsets count from tiff, the byte after this six-byte header.
  std::vector<std::uint8_t> out{'E', 'x', 'i', 'f', 0, 0};
  const std::size_t tiff = out.size();
  auto put16 = [&](unsigned v) {
    const std::uint8_t hi = std::uint8_t(v >> 8), lo = std::uint8_t(v);
    out.push_back(big_endian ? hi : lo);
    out.push_back(big_endian ? lo : hi);
  };
  auto put32 = [&](std::uint32_t v) {
    if (big_endian) put16(v >> 16), put16(v & 0xffff);
    else put16(v & 0xffff), put16(v >> 16);
  };
  put16(big_endian ? 0x4d4d : 0x4949);  // "MM" or "II" either way round
  put16(42);
  // IFD0 comes right after the eight-byte TIFF header.
  put32(8);
  for (std::size_t i = 0; i < ifds.size(); ++i) {
    put16(unsigned(ifds[i].size()));
    for (const TExifEntry& e : ifds[i]) {
      put16(e.tag), put16(e.type), put32(e.count);
      // The SHORT goes in the first two bytes and is padded with zero.
      if (e.type == 3 && e.count == 1) put16(e.value), put16(0);
      else put32(e.value);
    }
    const bool last = i + 1 == ifds.size();
    // out.size() - tiff is this link's own offset, and the 4 skips it, so the next IFD follows
    // directly. A one-entry IFD0 at 8 has its link at 22 and the next IFD at 26.
    put32(last ? 0 : std::uint32_t(out.size() - tiff + 4));
  }
  return out;
}

std::vector<std::uint8_t> ExifOrientation(int orientation, bool big_endian) {
  // The default TExifEntry is Orientation as a SHORT of count 1.
  return ExifPayload(big_endian, {{TExifEntry{.value = std::uint32_t(orientation)}}});
}

TJpegRecipe UprightQuadrants(int width, int height, int orientation, J_COLOR_SPACE input) {
  struct Rgb {
    int r, g, b;
  };
  static constexpr Rgb kQuadrants[4] = {{210, 30, 30}, {30, 190, 30}, {30, 30, 210}, {220, 220, 30}};
  static constexpr int kGrays[4] = {40, 100, 160, 220};
  // Orientations 5 to 8 swap axes, so the stored size is the upright one transposed.
  const bool on_side = orientation >= 5;
  TJpegRecipe recipe;
  recipe.width = on_side ? height : width;
  recipe.height = on_side ? width : height;
  recipe.input = recipe.encoded = input;
  if (input == JCS_RGB) recipe.encoded = JCS_YCbCr;
  // Every CMYK component takes the recipe's factors, so 1x1 keeps all four at full size.
  if (input == JCS_CMYK) recipe.h_sampling = recipe.v_sampling = 1;
  recipe.exif = ExifOrientation(orientation);
  const int components = input == JCS_GRAYSCALE ? 1 : input == JCS_CMYK ? 4 : 3;
  recipe.samples.resize(std::size_t(width) * height * components);
  // Each upright pixel is written where the orientation stores it.
  for (int uy = 0; uy < height; ++uy) {
    for (int ux = 0; ux < width; ++ux) {
      // First mirror, then swap axes for 5 to 8. For orientation 6, upright (ux, uy) is stored at
      // (uy, width-1-ux).
      const int mx = orientation == 2 || orientation == 3 || orientation == 6 || orientation == 7
                         ? width - 1 - ux : ux;
      const int my = orientation == 3 || orientation == 4 || orientation == 7 || orientation == 8
                         ? height - 1 - uy : uy;
      const int sx = on_side ? my : mx, sy = on_side ? mx : my;
      // Quadrants are numbered 0 top-left, 1 top-right, 2 bottom-left and 3 bottom-right.
      const int quadrant = (uy * 2 / height) * 2 + ux * 2 / width;
      const int texture = int((unsigned(ux * 7 + uy * 13) * 2654435761u) >> 29) - 4;  // -4 to 3
      auto level = [&](int v) { return std::uint8_t(std::clamp(v + texture, 0, 255)); };
      // The index uses the stored width, which differs from width for 5 to 8.
      std::uint8_t* s = &recipe.samples[(std::size_t(sy) * recipe.width + sx) * components];
      const Rgb& c = kQuadrants[quadrant];
      if (components == 1) {
        s[0] = level(kGrays[quadrant]);
      } else {
        s[0] = level(c.r), s[1] = level(c.g), s[2] = level(c.b);
        if (components == 4) s[3] = 255;  // no black ink
      }
    }
  }
  return recipe;
}

std::vector<std::uint8_t> InsertAfterStart(std::vector<std::uint8_t> jpeg, std::uint8_t marker,
                                          const std::vector<std::uint8_t>& payload) {
  // The 16-bit length counts its own two bytes: 65533 + 2 = 65535.
  if (payload.size() > 65533) throw std::invalid_argument("a segment holds at most 65533 bytes");
  const std::size_t length = payload.size() + 2;
  std::vector<std::uint8_t> segment = {0xFF, marker, std::uint8_t(length >> 8), std::uint8_t(length)};
  segment.insert(segment.end(), payload.begin(), payload.end());
  // The segment goes at offset 2, right after SOI, ahead of every existing segment.
  jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
  return jpeg;
}
