// Loading keeps the compressed bytes and reads only the header, Exif's
// orientation included; the pixels are decoded by Prepare (on the worker
// thread) or on the first draw. At natural size, colour pictures stored
// upright decode straight into the 32-bit display buffer (libjpeg-turbo
// writes 0xff into the pad byte); grayscale, quantized and CMYK output go
// through one row of scratch and are mapped into the buffer row by row. A
// picture drawn at another size, or one that must be turned upright, has
// every row go through the scratch row into the target's rows (or columns,
// when it lies on its side), so no upright copy is ever held.
#include "jpeg.h"

#include <algorithm>
#include <bit>
#include <memory>
#include <utility>
#include <vector>

#include "exception.h"
#include "exif.h"
#include "jpeg_guard.h"  // also brings in jpeglib.h
#include "jpeg_memory.h"
#include "jpeg_scans.h"
#include "memstream.h"

#include <jerror.h>

namespace {

constexpr int kPaletteColors = 236;  // leaves the 20 system colours of an 8-bit screen
constexpr std::uint32_t kOpaque = 0xff000000u;

// What the header said.
struct TJpegHeader {
  int width = 0;
  int height = 0;
  int components = 0;
  bool progressive = false;
  J_COLOR_SPACE color_space = JCS_UNKNOWN;
  int orientation = 1;  // Exif's, 1 to 8; width and height are as stored

  bool OnItsSide() const noexcept { return orientation >= 5; }
  int UprightWidth() const noexcept { return OnItsSide() ? height : width; }
  int UprightHeight() const noexcept { return OnItsSide() ? width : height; }
};

// The compressed bytes with their header; shared by Assign, never changed
// after loading.
struct TJpegSource : TJpegHeader {
  std::vector<std::uint8_t> bytes;
  bool bytes_released = false;  // let go once the pixels on the screen were whole
};

// How Exif's orientations 1 to 8 turn the stored picture upright, described
// from the target's side: its lines are its rows, or its columns when the
// picture lies on its side; each line takes one stored row, and the pixels
// along it come from the stored columns.
struct TOrientation {
  bool on_its_side;
  bool lines_reversed;  // the last line takes the first stored row
  bool along_reversed;  // the last pixel of a line takes the first stored column
};
constexpr TOrientation kOrientations[9] = {
    {},  // unused: Exif counts from 1
    {false, false, false}, {false, false, true}, {false, true, true}, {false, true, false},
    {true, false, false},  {true, true, false},  {true, true, true},  {true, false, true},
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
  JDIMENSION width;   // the picture's natural size
  JDIMENSION height;
  std::uint8_t* pixels;  // the output, at the target size
  std::ptrdiff_t stride;
  JSAMPROW scratch;  // one row of libjpeg output for the mapped paths
  std::uint32_t palette[256];
  // Mapped output (scaled or turned upright): the source row of each target
  // line and the source column of each pixel along a line. Source rows come
  // in order, so lines_done counts the lines written, from the last line
  // backwards when the lines are reversed.
  bool mapped = false;
  std::vector<JDIMENSION> line_source, along;
  bool lines_reversed = false;
  std::ptrdiff_t line_step = 0, pixel_step = 0;  // in bytes
  JDIMENSION lines_done = 0;
};

// Nearest-neighbour sampling: the source pixel under each target pixel's
// centre, so scaling only drops and repeats pixels.
std::vector<JDIMENSION> SampleMap(JDIMENSION source, JDIMENSION target) {
  std::vector<JDIMENSION> map(target);
  for (JDIMENSION i = 0; i < target; ++i)
    map[i] = static_cast<JDIMENSION>((std::uint64_t{2} * i + 1) * source / (std::uint64_t{2} * target));
  return map;
}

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

// Lays the target out over the source: sampled (scaled) and turned upright.
void PlanMappedLines(TDecodeJob& job, int orientation, JDIMENSION target_width, JDIMENSION target_height) {
  const TOrientation& turn = kOrientations[orientation];
  job.mapped = true;
  // On its side the target's width spans the stored height, so both maps
  // always run over the stored size.
  job.line_source = SampleMap(job.height, turn.on_its_side ? target_width : target_height);
  job.along = SampleMap(job.width, turn.on_its_side ? target_height : target_width);
  if (turn.lines_reversed)
    for (JDIMENSION& row : job.line_source) row = job.height - 1 - row;
  if (turn.along_reversed)
    for (JDIMENSION& column : job.along) column = job.width - 1 - column;
  job.lines_reversed = turn.lines_reversed;
  job.line_step = turn.on_its_side ? 4 : job.stride;
  job.pixel_step = turn.on_its_side ? job.stride : 4;
}

template <class Pixel>
void FillLine(const TDecodeJob& job, std::uint8_t* out, Pixel pixel) {
  for (const JDIMENSION column : job.along) {
    *reinterpret_cast<std::uint32_t*>(out) = pixel(column);
    out += job.pixel_step;
  }
}

// Writes every target line that samples the decoded source row.
void StoreMappedRow(TDecodeJob& job, JDIMENSION source_row) {
  const auto lines = static_cast<JDIMENSION>(job.line_source.size());
  const std::uint8_t* first = nullptr;
  for (; job.lines_done < lines; ++job.lines_done) {
    const JDIMENSION line = job.lines_reversed ? lines - 1 - job.lines_done : job.lines_done;
    if (job.line_source[line] != source_row) break;
    std::uint8_t* out = job.pixels + line * job.line_step;
    // A repeated row is a copy; a repeated column is cheaper to sample again.
    if (first && job.pixel_step == 4) {
      std::copy(first, first + job.along.size() * 4, out);
      continue;
    }
    first = out;
    const JSAMPLE* in = job.scratch;
    switch (job.path) {
      case TRowPath::kDirect: {
        const auto* words = reinterpret_cast<const std::uint32_t*>(in);
        FillLine(job, out, [words](JDIMENSION x) { return words[x]; });
        break;
      }
      case TRowPath::kPalette:
        FillLine(job, out, [&job, in](JDIMENSION x) { return job.palette[in[x]]; });
        break;
      case TRowPath::kCmyk:
        FillLine(job, out, [in](JDIMENSION x) {
          const JSAMPLE* p = in + 4 * x;
          return CmykToRgb(p[0], p[1], p[2], p[3]);
        });
        break;
    }
  }
}

// The next source row a target line samples; the height when none is left.
JDIMENSION NextSourceRow(const TDecodeJob& job) {
  const auto lines = static_cast<JDIMENSION>(job.line_source.size());
  if (job.lines_done >= lines) return job.height;
  return job.line_source[job.lines_reversed ? lines - 1 - job.lines_done : job.lines_done];
}

void ReadHeaderStep(j_decompress_ptr cinfo, void* context) {
  const auto& source = *static_cast<const TJpegSource*>(context);
  jpeg_mem_src(cinfo, source.bytes.data(), source.bytes.size());
  jpeg_save_markers(cinfo, JPEG_APP0 + 1, 0xffff);  // Exif (and XMP) travel in APP1
  jpeg_read_header(cinfo, TRUE);
}

// The first Exif APP1 segment decides; without one the picture is upright.
int OrientationOf(const jpeg_decompress_struct& cinfo) {
  for (jpeg_saved_marker_ptr marker = cinfo.marker_list; marker; marker = marker->next) {
    if (marker->marker != JPEG_APP0 + 1) continue;
    if (const int orientation = ExifOrientation(marker->data, marker->data_length)) return orientation;
  }
  return 1;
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
    if (job.mapped) {
      // Rows no target line samples skip colour conversion. Not when
      // dithering: the error carried from row to row would change.
      const JDIMENSION next = NextSourceRow(job);
      if (!job.quantize && next > row) {
        jpeg_skip_scanlines(cinfo, std::min(next, job.height) - row);
        continue;
      }
      if (jpeg_read_scanlines(cinfo, &job.scratch, 1) == 1) StoreMappedRow(job, row);
    } else if (job.path == TRowPath::kDirect) {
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

// Pixels decoded for one size and depth; shared by Assign, never changed once
// published.
struct TDecodedPixels {
  int depth = 0;
  TZeroedPages buffer;
  TJPEGPixels pixels;  // width and height as asked for, data may be null
  int error = 0;       // libjpeg's code of the fatal error met, else 0
};

struct TJPEGImage::Impl {
  std::shared_ptr<const TJpegSource> source;
  std::shared_ptr<const TDecodedPixels> decoded;
  bool error_raised = false;

  void ForgetPixels() noexcept {
    decoded.reset();
    error_raised = false;
  }
  // A picture without a size, or a size of 0 asked for, means natural size.
  std::pair<int, int> TargetSize(int width, int height) const noexcept;
  const TJPEGPixels& PixelsAt(int screen_depth, int width, int height);
  std::shared_ptr<const TDecodedPixels> Decode(int screen_depth, int width, int height) const;
};

namespace {

// Kept pixels drawn at another size: each target pixel is the one under its
// centre. None when there is nothing to sample or no memory for it.
std::shared_ptr<const TDecodedPixels> Resampled(const TDecodedPixels& from, int width, int height) {
  const TJPEGPixels& in = from.pixels;
  auto result = std::make_shared<TDecodedPixels>();
  result->depth = from.depth;
  const std::ptrdiff_t stride = std::ptrdiff_t{width} * 4;
  const std::size_t bytes = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height);
  if (!in.data || in.width <= 0 || in.height <= 0 || bytes == 0) return nullptr;
  result->buffer = TZeroedPages(bytes);
  if (!result->buffer.Data()) return nullptr;
  const std::vector<JDIMENSION> rows = SampleMap(static_cast<JDIMENSION>(in.height), static_cast<JDIMENSION>(height));
  const std::vector<JDIMENSION> columns = SampleMap(static_cast<JDIMENSION>(in.width), static_cast<JDIMENSION>(width));
  std::uint8_t* out = result->buffer.Data();
  for (int y = 0; y < height; ++y) {
    const auto* source = reinterpret_cast<const std::uint32_t*>(reinterpret_cast<const std::uint8_t*>(in.data) +
                                                                rows[y] * in.stride);
    auto* target = reinterpret_cast<std::uint32_t*>(out + y * stride);
    for (int x = 0; x < width; ++x) target[x] = source[columns[x]];
  }
  result->pixels = {width, height, stride, reinterpret_cast<const std::uint32_t*>(out)};
  result->error = from.error;
  return result;
}

}  // namespace

TJPEGImage::TJPEGImage() : impl_(std::make_unique<Impl>()) {}
TJPEGImage::~TJPEGImage() = default;

void TJPEGImage::LoadFromStream(TMemoryStream& stream) {
  std::vector<std::uint8_t> bytes;
  if (stream.Position() < stream.Size())
    bytes.assign(stream.Memory() + stream.Position(), stream.Memory() + stream.Size());
  stream.SetPosition(stream.Size());
  Load(std::move(bytes));
}

void TJPEGImage::LoadFromStream(TMemoryStream&& stream) {
  if (stream.Position() != 0) {
    LoadFromStream(stream);
    return;
  }
  Load(stream.TakeBytes());
}

void TJPEGImage::Load(std::vector<std::uint8_t> bytes) {
  auto source = std::make_shared<TJpegSource>();
  source->bytes = std::move(bytes);
  if (!source->bytes.empty()) {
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
    source->orientation = OrientationOf(cinfo);
  }
  impl_->source = std::move(source);
  impl_->ForgetPixels();
}

void TJPEGImage::Assign(const TJPEGImage& other) {
  if (&other == this) return;
  impl_->source = other.impl_->source;
  impl_->decoded = other.impl_->decoded;
  impl_->error_raised = false;
}

void TJPEGImage::Prepare(int screen_depth, int width, int height) noexcept {
  const auto [w, h] = impl_->TargetSize(width, height);
  impl_->ForgetPixels();
  try {
    impl_->decoded = impl_->Decode(screen_depth, w, h);
  } catch (...) {
    // Nothing kept: the first draw decodes and reports as it always has.
  }
}

void TJPEGImage::KeepOnlyPixels() noexcept {
  const auto& decoded = impl_->decoded;
  if (!impl_->source || impl_->source->bytes_released || !decoded || !decoded->pixels.data || decoded->error)
    return;
  try {
    auto header = std::make_shared<TJpegSource>();
    static_cast<TJpegHeader&>(*header) = *impl_->source;
    header->bytes_released = true;
    impl_->source = std::move(header);
  } catch (...) {
    // Keeping the bytes is always correct.
  }
}

bool TJPEGImage::Empty() const noexcept {
  return !impl_->source || (impl_->source->bytes.empty() && !impl_->source->bytes_released);
}
int TJPEGImage::Width() const noexcept { return impl_->source ? impl_->source->UprightWidth() : 0; }
int TJPEGImage::Height() const noexcept { return impl_->source ? impl_->source->UprightHeight() : 0; }
bool TJPEGImage::Grayscale() const noexcept {
  return impl_->source && impl_->source->components == 1;
}
bool TJPEGImage::ProgressiveEncoding() const noexcept {
  return impl_->source && impl_->source->progressive;
}

const TJPEGPixels& TJPEGImage::Pixels(int screen_depth) {
  return Pixels(screen_depth, 0, 0);
}

const TJPEGPixels& TJPEGImage::Pixels(int screen_depth, int width, int height) {
  const auto [w, h] = impl_->TargetSize(width, height);
  return impl_->PixelsAt(screen_depth, w, h);
}

std::pair<int, int> TJPEGImage::Impl::TargetSize(int width, int height) const noexcept {
  const int natural_width = source ? source->UprightWidth() : 0;
  const int natural_height = source ? source->UprightHeight() : 0;
  if (width <= 0 || height <= 0 || natural_width <= 0 || natural_height <= 0)
    return {natural_width, natural_height};
  return {width, height};
}

const TJPEGPixels& TJPEGImage::Impl::PixelsAt(int screen_depth, int width, int height) {
  // Without its bytes a picture can only show the pixels it kept: at
  // another size (the screen took another mode) they are sampled again, as
  // a decode samples, so the UI thread never decodes for it.
  if (source && source->bytes_released) {
    if (decoded->pixels.width != width || decoded->pixels.height != height)
      if (auto resampled = Resampled(*decoded, width, height)) decoded = std::move(resampled);
    return decoded->pixels;
  }
  if (!decoded || decoded->pixels.width != width || decoded->pixels.height != height ||
      decoded->depth != screen_depth) {
    // The old pixels go before the new ones are mapped, so the two never
    // stand in memory together.
    decoded.reset();
    try {
      decoded = Decode(screen_depth, width, height);
    } catch (...) {
      // Kept as decoded, with nothing in it, so that every later paint does
      // not fail and report again.
      auto nothing = std::make_shared<TDecodedPixels>();
      nothing->depth = screen_depth;
      nothing->pixels.width = width;
      nothing->pixels.height = height;
      decoded = std::move(nothing);
      throw;
    }
  }
  // An error is raised once; later calls show what was decoded before it.
  if (decoded->error && !error_raised) {
    error_raised = true;
    throw EJPEG(decoded->error);
  }
  return decoded->pixels;
}

std::shared_ptr<const TDecodedPixels> TJPEGImage::Impl::Decode(int screen_depth, int out_width,
                                                               int out_height) const {
  static const TJpegSource kNothing;
  const TJpegSource& src = source ? *source : kNothing;
  // A picture without a size has nothing to scale.
  const int upright_width = src.UprightWidth(), upright_height = src.UprightHeight();
  const bool scaled = upright_width > 0 && upright_height > 0 &&
                      (out_width != upright_width || out_height != upright_height);
  if (!scaled) {
    out_width = upright_width;
    out_height = upright_height;
  }

  TDecodeJob job{};
  job.data = src.bytes.data();
  job.size = src.bytes.size();
  job.width = static_cast<JDIMENSION>(src.width);
  job.height = static_cast<JDIMENSION>(src.height);
  job.stride = std::ptrdiff_t{out_width} * 4;
  if (scaled || src.orientation != 1)
    PlanMappedLines(job, src.orientation, static_cast<JDIMENSION>(out_width),
                    static_cast<JDIMENSION>(out_height));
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

  auto result = std::make_shared<TDecodedPixels>();
  result->depth = screen_depth;
  const std::size_t bytes = static_cast<std::size_t>(job.stride) * static_cast<std::size_t>(out_height);
  result->buffer = TZeroedPages(bytes);
  if (bytes && !result->buffer.Data()) throw EOutOfResources("Out of memory for a picture's pixels");
  job.pixels = result->buffer.Data();
  std::vector<JSAMPLE> scratch;
  if (job.path != TRowPath::kDirect || job.mapped) {
    scratch.resize(std::size_t{job.width} * 4);
    job.scratch = scratch.data();
  }

  TJpegDecompressor jpeg;
  TJpegBlockArrays coefficients(jpeg.Info());
  result->pixels = {out_width, out_height, job.stride, reinterpret_cast<const std::uint32_t*>(job.pixels)};
  if (const int code = jpeg.Run(DecodeStep, &job)) {
    // Mapped lines may be columns or run upwards: make every row opaque.
    const JDIMENSION done = job.mapped ? 0 : std::min(jpeg.Info()->output_scanline, job.height);
    MakeOpaque(job.pixels, job.stride, static_cast<int>(done), out_height);
    result->error = code;
  }
  return result;
}
