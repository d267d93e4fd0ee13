// At natural size, colour pictures stored upright decode straight into the
// 32-bit display buffer (libjpeg-turbo writes 0xff into the pad byte);
// grayscale, quantized and CMYK output go through one row of scratch and are
// mapped into the buffer row by row. A picture drawn at another size, or one
// that must be turned upright, has every row go through the scratch row into
// the target's lines (TLineMap), so no upright copy is ever held.
#include "jpeg_decode.h"

#include <algorithm>
#include <bit>
#include <optional>
#include <vector>

#include "exception.h"
#include "exif.h"
#include "jpeg_guard.h"
#include "jpeg_linemap.h"
#include "jpeg_parallel.h"
#include "jpeg_scans.h"

#include <jerror.h>

namespace {

// An 8-bit X screen shares one 256-cell colormap among all its clients; 20
// cells stay free for the desktop and the other programs on it.
constexpr int kPaletteColors = 236;
constexpr std::uint32_t kOpaque = 0xff000000u;

constexpr J_COLOR_SPACE kNativeRGB32 =
    std::endian::native == std::endian::little ? JCS_EXT_BGRX : JCS_EXT_XRGB;

// How decoded rows reach the 32-bit buffer.
enum class TRowPath {
  kDirect,   // libjpeg writes the final pixels
  kPalette,  // quantized indices, mapped through the colormap
  kCmyk,     // CMYK samples, converted to RGB
};

// What libjpeg is asked for, and the path its rows take.
struct TOutputFormat {
  TRowPath path;
  J_COLOR_SPACE color_space;
  bool quantize;  // to kPaletteColors, dithered
};

TOutputFormat OutputFormatFor(J_COLOR_SPACE stored, int screen_depth) {
  const bool cmyk = stored == JCS_CMYK || stored == JCS_YCCK;
  // Grey pictures take the dithered 236-level palette at every depth, not
  // only on 8-bit screens: so a grey picture shows the same pixels on every
  // screen, the look it was designed with.
  if (screen_depth <= 8 || stored == JCS_GRAYSCALE)
    return {TRowPath::kPalette, cmyk ? JCS_CMYK : stored == JCS_GRAYSCALE ? JCS_GRAYSCALE : JCS_RGB, true};
  if (cmyk) return {TRowPath::kCmyk, JCS_CMYK, false};
  return {TRowPath::kDirect, kNativeRGB32, false};
}

std::uint32_t Rgb(unsigned r, unsigned g, unsigned b) {
  return kOpaque | r << 16 | g << 8 | b;
}

// Stored CMYK is taken as inverted (0 = full ink), the Adobe convention that
// libjpeg passes through and that nearly every CMYK JPEG follows.
std::uint32_t CmykToRgb(unsigned c, unsigned m, unsigned y, unsigned k) {
  return Rgb(c * k / 255, m * k / 255, y * k / 255);
}

// Where decoded rows go.
struct TRowOutput {
  std::uint8_t* pixels;  // the target's buffer
  std::ptrdiff_t stride;
  TRowPath path;
  JSAMPROW scratch;  // one row of libjpeg output for the mapped paths
  std::uint32_t palette[256];
};

// One decode: what is read, what libjpeg is asked for, where the rows go, and
// for a picture drawn at another size or turned upright, the lines still to
// write.
struct TDecodeRun {
  TOutputFormat format;
  JDIMENSION width;  // the picture's stored size
  JDIMENSION height;
  TRowOutput& out;
  TLineMap* lines;  // none: rows land at their own place
};

void BuildPalette(j_decompress_ptr cinfo, TRowOutput& out) {
  const JSAMPARRAY map = cinfo->colormap;
  for (int i = 0; i < cinfo->actual_number_of_colors; ++i) {
    switch (cinfo->out_color_components) {
      case 1: out.palette[i] = Rgb(map[0][i], map[0][i], map[0][i]); break;
      case 3: out.palette[i] = Rgb(map[0][i], map[1][i], map[2][i]); break;
      default: out.palette[i] = CmykToRgb(map[0][i], map[1][i], map[2][i], map[3][i]); break;
    }
  }
}

void StoreScratchRow(const TRowOutput& out, JDIMENSION width, JDIMENSION row) {
  auto* pixel = reinterpret_cast<std::uint32_t*>(out.pixels + row * out.stride);
  const JSAMPLE* in = out.scratch;
  if (out.path == TRowPath::kPalette) {
    for (JDIMENSION x = 0; x < width; ++x) pixel[x] = out.palette[in[x]];
  } else {
    for (JDIMENSION x = 0; x < width; ++x, in += 4)
      pixel[x] = CmykToRgb(in[0], in[1], in[2], in[3]);
  }
}

template <class Pixel>
void FillLine(const TLineMap& lines, std::uint8_t* out, Pixel pixel) {
  const std::ptrdiff_t step = lines.PixelStep();
  for (const JDIMENSION column : lines.Along()) {
    *reinterpret_cast<std::uint32_t*>(out) = pixel(column);
    out += step;
  }
}

// Writes every target line that samples the decoded source row.
void StoreMappedRow(TLineMap& lines, const TRowOutput& out, JDIMENSION source_row) {
  const std::uint8_t* first = nullptr;
  for (std::ptrdiff_t offset; (offset = lines.TakeLine(source_row)) >= 0;) {
    std::uint8_t* line = out.pixels + offset;
    // A repeated row is a copy; a repeated column is cheaper to sample again.
    if (first && lines.PixelStep() == 4) {
      std::copy(first, first + lines.Along().size() * 4, line);
      continue;
    }
    first = line;
    const JSAMPLE* in = out.scratch;
    switch (out.path) {
      case TRowPath::kDirect: {
        const auto* words = reinterpret_cast<const std::uint32_t*>(in);
        FillLine(lines, line, [words](JDIMENSION x) { return words[x]; });
        break;
      }
      case TRowPath::kPalette:
        FillLine(lines, line, [&out, in](JDIMENSION x) { return out.palette[in[x]]; });
        break;
      case TRowPath::kCmyk:
        FillLine(lines, line, [in](JDIMENSION x) {
          const JSAMPLE* p = in + 4 * x;
          return CmykToRgb(p[0], p[1], p[2], p[3]);
        });
        break;
    }
  }
}

// What the header read finds besides libjpeg's own fields.
struct THeaderRead {
  const std::uint8_t* data;
  std::size_t size;
  int exif_orientation = 0;  // of the first Exif segment; 0 without one
};

void ReadHeaderStep(j_decompress_ptr cinfo, void* context) {
  auto& read = *static_cast<THeaderRead*>(context);
  jpeg_mem_src(cinfo, read.data, read.size);
  ReadExifOrientation(cinfo, &read.exif_orientation);
  jpeg_read_header(cinfo, TRUE);
}

// What the first step needs: where the bytes come from and what libjpeg is
// asked for.
struct TScanRun {
  const std::uint8_t* data;
  std::size_t size;
  TSharedScans* shared;  // the scans shared out with a helper thread, or none
  TOutputFormat format;
  JDIMENSION width;  // as the header read at load time said
  JDIMENSION height;
};

// The header and, for a multi-scan picture, every scan: jpeg_start_decompress
// reads them all before the first row.
void ScanStep(j_decompress_ptr cinfo, void* context) {
  const auto& run = *static_cast<const TScanRun*>(context);
  if (!run.shared) jpeg_mem_src(cinfo, run.data, run.size);
  jpeg_read_header(cinfo, TRUE);
  if (run.shared) run.shared->HeaderRead(cinfo);
  // The header read has just set these three to libjpeg's defaults. They
  // are set again because they decide the pixels: the default DCT method is
  // a choice made when libjpeg is built, and the look was chosen with these.
  cinfo->dct_method = JDCT_ISLOW;
  cinfo->do_fancy_upsampling = TRUE;
  cinfo->do_block_smoothing = TRUE;
  cinfo->out_color_space = run.format.color_space;
  if (run.format.quantize) {
    cinfo->quantize_colors = TRUE;
    cinfo->desired_number_of_colors = kPaletteColors;
    cinfo->dither_mode = JDITHER_FS;
  }
  jpeg_start_decompress(cinfo);
  // The buffer was sized from the header read at load time.
  if (cinfo->output_width != run.width || cinfo->output_height != run.height) ERREXIT(cinfo, JERR_IMAGE_TOO_BIG);
}

void RowStep(j_decompress_ptr cinfo, void* context) {
  auto& run = *static_cast<TDecodeRun*>(context);
  TRowOutput& out = run.out;
  if (run.format.quantize) BuildPalette(cinfo, out);

  constexpr JDIMENSION kBatch = 16;
  JSAMPROW rows[kBatch];
  while (cinfo->output_scanline < cinfo->output_height) {
    const JDIMENSION row = cinfo->output_scanline;
    if (run.lines) {
      // Rows no target line samples skip colour conversion. Not when
      // quantizing (every grey picture, and every picture on an 8-bit
      // screen): the dither carries each row's error into the next.
      const JDIMENSION next = run.lines->NextSourceRow();
      if (!run.format.quantize && next > row) {
        jpeg_skip_scanlines(cinfo, std::min(next, run.height) - row);
        continue;
      }
      if (jpeg_read_scanlines(cinfo, &out.scratch, 1) == 1) StoreMappedRow(*run.lines, out, row);
    } else if (out.path == TRowPath::kDirect) {
      const JDIMENSION count = std::min(kBatch, run.height - row);
      for (JDIMENSION i = 0; i < count; ++i) rows[i] = out.pixels + (row + i) * out.stride;
      jpeg_read_scanlines(cinfo, rows, count);
    } else if (jpeg_read_scanlines(cinfo, &out.scratch, 1) == 1) {
      StoreScratchRow(out, run.width, row);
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

std::shared_ptr<TDecodedPixels> NewPixels(int depth, int width, int height) {
  auto result = std::make_shared<TDecodedPixels>();
  result->depth = depth;
  const std::ptrdiff_t stride = std::ptrdiff_t{width} * 4;
  const std::size_t bytes = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height);
  result->buffer = TZeroedPages(bytes);
  if (bytes && !result->buffer.Data()) throw EOutOfResources("Out of memory for a picture's pixels");
  result->pixels = {width, height, stride, reinterpret_cast<const std::uint32_t*>(result->buffer.Data())};
  return result;
}

TJpegHeader ReadJpegHeader(const std::uint8_t* data, std::size_t size, std::uint64_t max_pixels, int max_scans) {
  TJpegDecompressor jpeg;
  THeaderRead read{data, size};
  jpeg.Check(ReadHeaderStep, &read);
  const jpeg_decompress_struct& cinfo = *jpeg.Info();
  // Both factors are below 2^32, so the product cannot overflow 64 bits.
  if (std::uint64_t{cinfo.image_width} * cinfo.image_height > max_pixels) throw EJPEG(JERR_IMAGE_TOO_BIG);
  // No libjpeg code says "too many scans"; a bad scan script is the nearest.
  if (CountJpegScans(data, size, max_scans) > max_scans) throw EJPEG(JERR_BAD_SCAN_SCRIPT);
  TJpegHeader header;
  header.width = static_cast<int>(cinfo.image_width);
  header.height = static_cast<int>(cinfo.image_height);
  header.color_space = cinfo.jpeg_color_space;
  // Without Exif the picture is upright.
  header.orientation = read.exif_orientation ? read.exif_orientation : 1;
  return header;
}

// The decoder between its two steps. The arrays outlive the decompressor,
// and the shared scans (which feed it) too.
struct TJpegScans {
  const std::uint8_t* data;
  std::size_t size;
  TJpegHeader header;
  int screen_depth;
  TOutputFormat format;
  std::unique_ptr<TJpegBlockArrays> coefficients;
  std::unique_ptr<TSharedScans> shared;
  std::unique_ptr<TJpegDecompressor> jpeg;
  int error = 0;  // libjpeg's code of a fatal error met reading the scans

  // A fresh decompressor with its arrays; raises EJPEG when libjpeg cannot
  // set up.
  void Create() {
    jpeg.reset();
    coefficients = std::make_unique<TJpegBlockArrays>();
    jpeg = std::make_unique<TJpegDecompressor>();
    coefficients->Serve(jpeg->Info());
  }
  int Run(TSharedScans* with) {
    TScanRun run{data, size, with, format, static_cast<JDIMENSION>(header.width),
                 static_cast<JDIMENSION>(header.height)};
    return jpeg->Run(ScanStep, &run);
  }
};

void TJpegScansDeleter::operator()(TJpegScans* scans) const noexcept { delete scans; }

TJpegScansPtr ReadJpegScans(const std::uint8_t* data, std::size_t size, const TJpegHeader& header, int screen_depth) {
  TJpegScansPtr scans(new TJpegScans{data, size, header, screen_depth,
                                     OutputFormatFor(header.color_space, screen_depth), nullptr, nullptr, nullptr});
  scans->Create();
  // A big progressive picture has its scans shared out with a helper
  // thread; a plan or a stream that cannot be had leaves them all here.
  try {
    scans->shared = TSharedScans::For(data, size);
    if (scans->shared) scans->shared->Attach(scans->jpeg->Info(), *scans->coefficients);
  } catch (const std::bad_alloc&) {
    scans->Create();
    scans->shared.reset();
  }
  scans->error = scans->Run(scans->shared.get());
  if (scans->shared && !scans->shared->Finish(scans->error == 0)) {
    // A fatal error on either thread, or anything unforeseen: the picture
    // is read again alone, so that what comes out is one decoder's.
    scans->Create();
    scans->shared.reset();
    scans->error = scans->Run(nullptr);
  }
  return scans;
}

int ScreenDepthOf(const TJpegScans& scans) noexcept { return scans.screen_depth; }

std::shared_ptr<TDecodedPixels> DecodeJpeg(const std::uint8_t* data, std::size_t size, const TJpegHeader& header,
                                           int screen_depth, int out_width, int out_height, TJpegScansPtr scans) {
  // A picture without a size has nothing to scale.
  const int upright_width = header.UprightWidth(), upright_height = header.UprightHeight();
  const bool scaled = upright_width > 0 && upright_height > 0 &&
                      (out_width != upright_width || out_height != upright_height);
  if (!scaled) {
    out_width = upright_width;
    out_height = upright_height;
  }

  // The pixels before the coefficients, when there is a choice: the biggest
  // block, and the one most likely to be refused.
  std::shared_ptr<TDecodedPixels> result = NewPixels(screen_depth, out_width, out_height);
  if (!scans || scans->data != data || scans->screen_depth != screen_depth)
    scans = ReadJpegScans(data, size, header, screen_depth);
  const auto width = static_cast<JDIMENSION>(header.width);
  const auto height = static_cast<JDIMENSION>(header.height);
  TRowOutput out{};
  out.pixels = result->buffer.Data();
  out.stride = result->pixels.stride;
  std::optional<TLineMap> lines;
  if (scaled || header.orientation != 1)
    lines.emplace(width, height, header.orientation, static_cast<JDIMENSION>(out_width),
                  static_cast<JDIMENSION>(out_height), out.stride);
  out.path = scans->format.path;

  std::vector<JSAMPLE> scratch;
  if (out.path != TRowPath::kDirect || lines) {
    scratch.resize(std::size_t{width} * 4);
    out.scratch = scratch.data();
  }

  TDecodeRun run{scans->format, width, height, out, lines ? &*lines : nullptr};
  scans->coefficients->GiveBackRowsRead();
  int code = scans->error;
  if (!code) code = scans->jpeg->Run(RowStep, &run);
  if (code) {
    // Mapped lines may be columns or run upwards: make every row opaque.
    const JDIMENSION done = lines || scans->error ? 0 : std::min(scans->jpeg->Info()->output_scanline, height);
    MakeOpaque(out.pixels, out.stride, static_cast<int>(done), out_height);
    result->error = code;
  }
  return result;
}
