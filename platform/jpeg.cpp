// Loading keeps the compressed bytes and reads only the header; the pixels
// are decoded on the first draw. Colour pictures decode straight into the
// 32-bit display buffer (libjpeg-turbo writes 0xff into the pad byte), so the
// full-size picture is written once. Grayscale, quantized and CMYK output go
// through one row of scratch and are mapped into the buffer row by row.
#include "jpeg.h"

#include <algorithm>
#include <bit>
#include <utility>
#include <vector>

#include "exception.h"
#include "jpeg_guard.h"  // also brings in jpeglib.h
#include "jpeg_memory.h"
#include "jpeg_scans.h"
#include "memstream.h"

#include <jerror.h>

namespace {

constexpr int kPaletteColors = 236;  // leaves the 20 system colours of an 8-bit screen
constexpr std::uint32_t kOpaque = 0xff000000u;

// The compressed bytes and what the header said; shared by Assign, never
// changed after loading.
struct TJpegSource {
  std::vector<std::uint8_t> bytes;
  int width = 0;
  int height = 0;
  int components = 0;
  bool progressive = false;
  J_COLOR_SPACE color_space = JCS_UNKNOWN;
};

// How decoded rows reach the 32-bit buffer.
enum class TRowPath {
  kDirect,   // libjpeg writes the final pixels
  kPalette,  // quantized indices, mapped through the colormap
  kCmyk,     // CMYK samples, converted to RGB
};

struct TDecodeJob {
  const std::uint8_t* data;
  std::size_t size;
  J_COLOR_SPACE out_color_space;
  bool quantize;
  TRowPath path;
  JDIMENSION width;
  JDIMENSION height;
  std::uint8_t* pixels;
  std::ptrdiff_t stride;
  JSAMPROW scratch;  // one row of libjpeg output for the mapped paths
  std::uint32_t palette[256];
};

constexpr J_COLOR_SPACE kNativeRGB32 =
    std::endian::native == std::endian::little ? JCS_EXT_BGRX : JCS_EXT_XRGB;

std::uint32_t Rgb(unsigned r, unsigned g, unsigned b) {
  return kOpaque | r << 16 | g << 8 | b;
}

// Stored CMYK is taken as inverted (0 = full ink), the Adobe convention that
// libjpeg passes through and that nearly every CMYK JPEG follows.
std::uint32_t CmykToRgb(unsigned c, unsigned m, unsigned y, unsigned k) {
  return Rgb(c * k / 255, m * k / 255, y * k / 255);
}

void BuildPalette(j_decompress_ptr cinfo, TDecodeJob& job) {
  const JSAMPARRAY map = cinfo->colormap;
  for (int i = 0; i < cinfo->actual_number_of_colors; ++i) {
    switch (cinfo->out_color_components) {
      case 1: job.palette[i] = Rgb(map[0][i], map[0][i], map[0][i]); break;
      case 3: job.palette[i] = Rgb(map[0][i], map[1][i], map[2][i]); break;
      default: job.palette[i] = CmykToRgb(map[0][i], map[1][i], map[2][i], map[3][i]); break;
    }
  }
}

void StoreScratchRow(const TDecodeJob& job, JDIMENSION row) {
  auto* out = reinterpret_cast<std::uint32_t*>(job.pixels + row * job.stride);
  const JSAMPLE* in = job.scratch;
  if (job.path == TRowPath::kPalette) {
    for (JDIMENSION x = 0; x < job.width; ++x) out[x] = job.palette[in[x]];
  } else {
    for (JDIMENSION x = 0; x < job.width; ++x, in += 4)
      out[x] = CmykToRgb(in[0], in[1], in[2], in[3]);
  }
}

void ReadHeaderStep(j_decompress_ptr cinfo, void* context) {
  const auto& source = *static_cast<const TJpegSource*>(context);
  jpeg_mem_src(cinfo, source.bytes.data(), source.bytes.size());
  jpeg_read_header(cinfo, TRUE);
}

void DecodeStep(j_decompress_ptr cinfo, void* context) {
  auto& job = *static_cast<TDecodeJob*>(context);
  jpeg_mem_src(cinfo, job.data, job.size);
  jpeg_read_header(cinfo, TRUE);
  cinfo->dct_method = JDCT_ISLOW;
  cinfo->do_fancy_upsampling = TRUE;
  cinfo->do_block_smoothing = TRUE;
  cinfo->out_color_space = job.out_color_space;
  if (job.quantize) {
    cinfo->quantize_colors = TRUE;
    cinfo->desired_number_of_colors = kPaletteColors;
    cinfo->dither_mode = JDITHER_FS;
  }
  jpeg_start_decompress(cinfo);
  // The buffer was sized from the header read at load time.
  if (cinfo->output_width != job.width || cinfo->output_height != job.height)
    ERREXIT(cinfo, JERR_IMAGE_TOO_BIG);
  if (job.quantize) BuildPalette(cinfo, job);

  constexpr JDIMENSION kBatch = 16;
  JSAMPROW rows[kBatch];
  while (cinfo->output_scanline < cinfo->output_height) {
    const JDIMENSION row = cinfo->output_scanline;
    if (job.path == TRowPath::kDirect) {
      const JDIMENSION count = std::min(kBatch, job.height - row);
      for (JDIMENSION i = 0; i < count; ++i) rows[i] = job.pixels + (row + i) * job.stride;
      jpeg_read_scanlines(cinfo, rows, count);
    } else if (jpeg_read_scanlines(cinfo, &job.scratch, 1) == 1) {
      StoreScratchRow(job, row);
    }
  }
  // No jpeg_finish_decompress: it only reads on to EOI, and junk after a
  // complete picture must not fail it.
}

// Undecoded rows are zero; RGB32 wants the top byte 0xff to stay opaque.
void MakeOpaque(std::uint8_t* pixels, std::ptrdiff_t stride, int first_row, int height) {
  for (int y = first_row; y < height; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(pixels + y * stride);
    for (std::ptrdiff_t x = 0; x < stride / 4; ++x) row[x] |= kOpaque;
  }
}

}  // namespace

struct TJPEGImage::Impl {
  std::shared_ptr<const TJpegSource> source;
  bool decoded = false;
  TZeroedPages buffer;
  TJPEGPixels pixels;

  void ForgetPixels() noexcept {
    decoded = false;
    buffer = TZeroedPages();
    pixels = TJPEGPixels();
  }
  void Decode(int screen_depth);
};

TJPEGImage::TJPEGImage() : impl_(std::make_unique<Impl>()) {}
TJPEGImage::~TJPEGImage() = default;

void TJPEGImage::LoadFromStream(TMemoryStream& stream) {
  auto source = std::make_shared<TJpegSource>();
  if (stream.Position() < stream.Size()) {
    source->bytes.assign(stream.Memory() + stream.Position(), stream.Memory() + stream.Size());
    stream.SetPosition(stream.Size());

    TJpegDecompressor jpeg;
    jpeg.Check(ReadHeaderStep, source.get());
    const jpeg_decompress_struct& cinfo = *jpeg.Info();
    // Both factors are below 2^32, so the product cannot overflow 64 bits.
    if (std::uint64_t{cinfo.image_width} * cinfo.image_height > kMaxPixels)
      throw EJPEG(JERR_IMAGE_TOO_BIG);
    // No libjpeg code says "too many scans"; a bad scan script is the nearest.
    if (CountJpegScans(source->bytes.data(), source->bytes.size(), kMaxScans) > kMaxScans)
      throw EJPEG(JERR_BAD_SCAN_SCRIPT);
    source->width = static_cast<int>(cinfo.image_width);
    source->height = static_cast<int>(cinfo.image_height);
    source->components = cinfo.num_components;
    source->progressive = cinfo.progressive_mode;
    source->color_space = cinfo.jpeg_color_space;
  }
  impl_->source = std::move(source);
  impl_->ForgetPixels();
}

void TJPEGImage::Assign(const TJPEGImage& other) {
  if (&other == this) return;
  impl_->source = other.impl_->source;
  impl_->ForgetPixels();
}

bool TJPEGImage::Empty() const noexcept {
  return !impl_->source || impl_->source->bytes.empty();
}
int TJPEGImage::Width() const noexcept { return impl_->source ? impl_->source->width : 0; }
int TJPEGImage::Height() const noexcept { return impl_->source ? impl_->source->height : 0; }
bool TJPEGImage::Grayscale() const noexcept {
  return impl_->source && impl_->source->components == 1;
}
bool TJPEGImage::ProgressiveEncoding() const noexcept {
  return impl_->source && impl_->source->progressive;
}

const TJPEGPixels& TJPEGImage::Pixels(int screen_depth) {
  if (!impl_->decoded) {
    // Marked first: an error is raised once, later calls show what there is.
    impl_->decoded = true;
    impl_->Decode(screen_depth);
  }
  return impl_->pixels;
}

void TJPEGImage::Impl::Decode(int screen_depth) {
  static const TJpegSource kNothing;
  const TJpegSource& src = source ? *source : kNothing;

  TDecodeJob job{};
  job.data = src.bytes.data();
  job.size = src.bytes.size();
  job.width = static_cast<JDIMENSION>(src.width);
  job.height = static_cast<JDIMENSION>(src.height);
  job.stride = std::ptrdiff_t{src.width} * 4;
  const bool cmyk = src.color_space == JCS_CMYK || src.color_space == JCS_YCCK;
  job.quantize = screen_depth <= 8 || src.color_space == JCS_GRAYSCALE;
  if (job.quantize) {
    job.path = TRowPath::kPalette;
    job.out_color_space = cmyk                                ? JCS_CMYK
                          : src.color_space == JCS_GRAYSCALE ? JCS_GRAYSCALE
                                                             : JCS_RGB;
  } else if (cmyk) {
    job.path = TRowPath::kCmyk;
    job.out_color_space = JCS_CMYK;
  } else {
    job.path = TRowPath::kDirect;
    job.out_color_space = kNativeRGB32;
  }

  const std::size_t bytes = static_cast<std::size_t>(job.stride) * job.height;
  buffer = TZeroedPages(bytes);
  if (bytes && !buffer.Data()) throw EOutOfResources("Out of memory for a picture's pixels");
  job.pixels = buffer.Data();
  std::vector<JSAMPLE> scratch;
  if (job.path != TRowPath::kDirect) {
    scratch.resize(std::size_t{job.width} * 4);
    job.scratch = scratch.data();
  }

  // The decoder is created before the pixels are published, so a failure to
  // set it up leaves an empty picture rather than a black one.
  TJpegDecompressor jpeg;
  TJpegBlockArrays coefficients(jpeg.Info());
  pixels = {src.width, src.height, job.stride,
            reinterpret_cast<const std::uint32_t*>(job.pixels)};
  if (const int code = jpeg.Run(DecodeStep, &job)) {
    const JDIMENSION done = jpeg.Info()->output_scanline;
    MakeOpaque(job.pixels, job.stride, static_cast<int>(std::min(done, job.height)), src.height);
    throw EJPEG(code);
  }
}
