// The decode of one large JPEG at the size the program draws it on a
// 1920 x 1080 screen, against libjpeg's plain decode to the same pixels.
// Both run in this process, from the same bytes in memory to the drawn
// pixels, with the program's allocator settings:
//   ours     loading the picture (header, scan count, Exif) and preparing it
//            for the drawn size, as the worker does;
//   libjpeg  one decompressor with the same settings (accurate integer DCT,
//            fancy upsampling, block smoothing, 32-bit output), every row
//            read, the row under each drawn row sampled into the buffer.
// The two buffers are compared: equal pixels, or no figure. Runs alternate,
// so both see the same machine state.
// Usage: decode_bench FILE.jpg [RUNS]
//        decode_bench --generate FILE.jpg   (a 24-megapixel progressive picture)
#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "allocator.h"
#include "exception.h"
#include "full_hd.h"
#include "jpeg.h"
#include "jpeg_encode.h"
#include "memstream.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

double Milliseconds(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Drawn pixels, row by row without padding: 0xffRRGGBB words. Not cleared
// when made: a viewer writes every pixel anyway.
struct TDrawn {
  TDrawn() = default;
  TDrawn(int w, int h) : width(w), height(h), pixels(new std::uint32_t[std::size_t(w) * std::size_t(h)]) {}
  int width = 0, height = 0;
  std::unique_ptr<std::uint32_t[]> pixels;
};

TDrawn TimeOurs(const Bytes& file, double* ms) {
  TMemoryStream stream;
  stream.Write(file.data(), static_cast<std::int32_t>(file.size()));
  stream.SetPosition(0);
  const auto start = Clock::now();
  TJPEGImage picture;
  picture.LoadFromStream(std::move(stream));
  const TBounds drawn = DrawnOnFullHd(picture.Width(), picture.Height());
  picture.Prepare(24, drawn.width, drawn.height);
  *ms = Milliseconds(start);
  // Not timed: the prepared pixels are returned, not decoded again.
  const TJPEGPixels& pixels = picture.Pixels(24, drawn.width, drawn.height);
  TDrawn copy(pixels.width, pixels.height);
  for (int y = 0; y < pixels.height; ++y)
    std::memcpy(copy.pixels.get() + std::size_t(y) * pixels.width,
                reinterpret_cast<const char*>(pixels.data) + y * pixels.stride, std::size_t(pixels.width) * 4);
  return copy;
}

// The source pixel under each of count target pixels' centres.
std::vector<JDIMENSION> Nearest(JDIMENSION source, int count) {
  std::vector<JDIMENSION> map(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) map[i] = static_cast<JDIMENSION>((2ULL * i + 1) * source / (2ULL * count));
  return map;
}

// libjpeg's defaults handle errors: it prints and exits, which ends the run.
TDrawn TimeLibjpeg(const Bytes& file, double* ms) {
  const auto start = Clock::now();
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr errors{};
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, file.data(), file.size());
  jpeg_read_header(&cinfo, TRUE);
  cinfo.dct_method = JDCT_ISLOW;
  cinfo.do_fancy_upsampling = TRUE;
  cinfo.do_block_smoothing = TRUE;
  cinfo.out_color_space = std::endian::native == std::endian::little ? JCS_EXT_BGRX : JCS_EXT_XRGB;
  jpeg_start_decompress(&cinfo);
  const TBounds drawn = DrawnOnFullHd(static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height));
  TDrawn out(drawn.width, drawn.height);
  const std::vector<JDIMENSION> rows = Nearest(cinfo.output_height, drawn.height);
  const std::vector<JDIMENSION> columns = Nearest(cinfo.output_width, drawn.width);
  std::vector<std::uint32_t> scanline(cinfo.output_width);
  auto* scanline_row = reinterpret_cast<JSAMPROW>(scanline.data());
  std::size_t next = 0;  // the next drawn row
  while (cinfo.output_scanline < cinfo.output_height) {
    const JDIMENSION source = cinfo.output_scanline;
    jpeg_read_scanlines(&cinfo, &scanline_row, 1);
    for (; next < rows.size() && rows[next] == source; ++next) {
      std::uint32_t* target = out.pixels.get() + next * std::size_t(drawn.width);
      for (int x = 0; x < drawn.width; ++x) target[x] = scanline[columns[x]];
    }
  }
  jpeg_destroy_decompress(&cinfo);
  *ms = Milliseconds(start);
  return out;
}

int Generate(const std::string& path) {
  TJpegRecipe recipe;
  recipe.width = 6000;
  recipe.height = 4000;
  recipe.progressive = true;
  const std::vector<std::uint8_t> jpeg = EncodeJpeg(recipe);
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size()));
  return out ? 0 : 1;
}

bool Same(const TDrawn& a, const TDrawn& b) {
  return a.width == b.width && a.height == b.height &&
         std::memcmp(a.pixels.get(), b.pixels.get(), std::size_t(a.width) * std::size_t(a.height) * 4) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  ReturnBigBlocksToTheSystem();
  if (argc < 2 || (std::string(argv[1]) == "--generate" && argc != 3)) {
    std::fprintf(stderr, "usage: %s FILE.jpg [RUNS] | --generate FILE.jpg\n", argv[0]);
    return 2;
  }
  if (std::string(argv[1]) == "--generate") return Generate(argv[2]);
  const std::string path = argv[1];
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
  std::ifstream in(path, std::ios::binary);
  const Bytes file{std::istreambuf_iterator<char>(in), {}};
  if (file.empty()) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return 1;
  }

  std::vector<double> ours, libjpeg;
  TDrawn drawn;
  try {
    double ms = 0;
    drawn = TimeOurs(file, &ms);  // warms the library and the caches
    if (!Same(drawn, TimeLibjpeg(file, &ms))) {
      std::fprintf(stderr, "%s: the two decodes differ: no like-for-like figure\n", path.c_str());
      return 1;
    }
    for (int i = 0; i < runs; ++i) {
      TimeOurs(file, &ms);
      ours.push_back(ms);
      TimeLibjpeg(file, &ms);
      libjpeg.push_back(ms);
    }
  } catch (const Exception& e) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), e.what());
    return 1;
  }
  const double median_ours = Median(ours), median_libjpeg = Median(libjpeg);
  std::printf("decode %s at %dx%d (drawn on 1920x1080), same pixels, median of %d runs\n", path.c_str(),
              drawn.width, drawn.height, runs);
  std::printf("  load + prepare (the worker):    %8.1f ms\n", median_ours);
  std::printf("  libjpeg decode, rows sampled:   %8.1f ms\n", median_libjpeg);
  std::printf("  ratio ours / libjpeg:           %8.2f\n", median_ours / median_libjpeg);
  return 0;
}
