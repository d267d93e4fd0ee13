// A picture's bytes and pixels: loading keeps the compressed bytes and reads
// only the header (jpeg_decode.h); copies share both; the pixels decoded last
// are kept for the size they were asked at, and a picture on the screen
// trades its bytes for them.
#include "jpeg.h"

#include <memory>
#include <utility>
#include <vector>

#include "exception.h"
#include "jpeg_decode.h"
#include "jpeg_linemap.h"
#include "memstream.h"

namespace {

// The compressed bytes with their header; shared by Assign, never changed
// after loading. A picture on the screen trades its bytes for the whole
// pixels it shows: every later size is sampled from those.
struct TJpegSource : TJpegHeader {
  TBytes bytes;
  std::shared_ptr<const TDecodedPixels> kept;  // set once the bytes are let go
};

// The kept pixels at width x height, each the kept pixel under its centre.
std::shared_ptr<const TDecodedPixels> SampleKept(const std::shared_ptr<const TDecodedPixels>& kept, int width,
                                                 int height) {
  const TJPEGPixels& from = kept->pixels;
  if (from.width == width && from.height == height) return kept;
  auto result = NewPixels(kept->depth, width, height);
  std::uint8_t* out = result->buffer.Data();
  const auto dimension = [](int value) { return static_cast<JDIMENSION>(value); };
  const std::vector<JDIMENSION> rows = SampleMap(dimension(from.height), dimension(height));
  const std::vector<JDIMENSION> columns = SampleMap(dimension(from.width), dimension(width));
  for (int y = 0; y < height; ++y) {
    const auto* in = reinterpret_cast<const std::uint32_t*>(reinterpret_cast<const std::uint8_t*>(from.data) +
                                                            rows[y] * from.stride);
    auto* row = reinterpret_cast<std::uint32_t*>(out + y * result->pixels.stride);
    for (int x = 0; x < width; ++x) row[x] = in[columns[x]];
  }
  return result;
}

}  // namespace

struct TJPEGImage::Impl {
  std::shared_ptr<const TJpegSource> source;
  std::shared_ptr<const TDecodedPixels> decoded;
  bool error_raised = false;
  // Read ahead from the bytes of source, which it needs as long as it lives:
  // declared after source, so that it goes first.
  TJpegScansPtr ahead;

  void ForgetPixels() noexcept {
    decoded.reset();
    error_raised = false;
  }
  // A picture without a size, or a size of 0 asked for, means natural size.
  std::pair<int, int> TargetSize(int width, int height) const noexcept;
  bool Holds(int screen_depth, int width, int height) const noexcept;
  const TJPEGPixels& PixelsAt(int screen_depth, int width, int height);
  // Decodes the bytes, or samples the kept pixels once the bytes are gone.
  std::shared_ptr<const TDecodedPixels> Make(int screen_depth, int width, int height);
};

TJPEGImage::TJPEGImage() : impl_(std::make_unique<Impl>()) {}
TJPEGImage::~TJPEGImage() = default;

void TJPEGImage::LoadFromStream(TMemoryStream& stream) {
  TBytes bytes;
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

void TJPEGImage::Load(TBytes bytes) {
  auto source = std::make_shared<TJpegSource>();
  source->bytes = std::move(bytes);
  if (!source->bytes.empty())
    static_cast<TJpegHeader&>(*source) =
        ReadJpegHeader(source->bytes.data(), source->bytes.size(), kMaxPixels, kMaxScans);
  impl_->ahead.reset();
  impl_->source = std::move(source);
  impl_->ForgetPixels();
}

void TJPEGImage::Assign(const TJPEGImage& other) {
  if (&other == this) return;
  impl_->ahead.reset();
  impl_->source = other.impl_->source;
  impl_->decoded = other.impl_->decoded;
  impl_->error_raised = false;
}

void TJPEGImage::Prepare(int screen_depth, int width, int height) noexcept {
  const auto [w, h] = impl_->TargetSize(width, height);
  impl_->ForgetPixels();
  try {
    impl_->decoded = impl_->Make(screen_depth, w, h);
  } catch (...) {
    // Nothing prepared: the first draw tries again on the UI thread, and
    // reports there what fails.
  }
}

void TJPEGImage::ReadAhead(int screen_depth) noexcept {
  impl_->ahead.reset();
  const TJpegSource* source = impl_->source.get();
  if (!source || source->kept || source->bytes.empty()) return;
  try {
    impl_->ahead = ReadJpegScans(source->bytes.data(), source->bytes.size(), *source, screen_depth);
  } catch (...) {
    // Read again when the pixels are made.
  }
}

void TJPEGImage::ForgetReadAhead() noexcept { impl_->ahead.reset(); }

void TJPEGImage::KeepOnlyPixels() noexcept {
  const auto& decoded = impl_->decoded;
  if (!impl_->source || impl_->source->kept || !decoded || !decoded->pixels.data || decoded->error) return;
  try {
    auto header = std::make_shared<TJpegSource>();
    static_cast<TJpegHeader&>(*header) = *impl_->source;
    header->kept = decoded;
    impl_->source = std::move(header);
  } catch (...) {
    // Keeping the bytes is always correct.
  }
}

bool TJPEGImage::Empty() const noexcept {
  return !impl_->source || (impl_->source->bytes.empty() && !impl_->source->kept);
}
int TJPEGImage::Width() const noexcept { return impl_->source ? impl_->source->UprightWidth() : 0; }
int TJPEGImage::Height() const noexcept { return impl_->source ? impl_->source->UprightHeight() : 0; }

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

// Kept pixels have the colours of the depth they were decoded for, whatever
// depth is asked for now.
bool TJPEGImage::Impl::Holds(int screen_depth, int width, int height) const noexcept {
  return decoded && decoded->pixels.width == width && decoded->pixels.height == height &&
         (decoded->depth == screen_depth || (source && source->kept));
}

const TJPEGPixels& TJPEGImage::Impl::PixelsAt(int screen_depth, int width, int height) {
  if (!Holds(screen_depth, width, height)) {
    // The old pixels go before the new ones are mapped, so the two never
    // stand in memory together.
    decoded.reset();
    try {
      decoded = Make(screen_depth, width, height);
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

std::shared_ptr<const TDecodedPixels> TJPEGImage::Impl::Make(int screen_depth, int width, int height) {
  if (source && source->kept) return SampleKept(source->kept, width, height);
  // A picture never loaded decodes from no bytes, which libjpeg fails as
  // empty input.
  static const TJpegSource kNothing;
  const TJpegSource& from = source ? *source : kNothing;
  // What was read ahead serves once: the decode goes on from it.
  return DecodeJpeg(from.bytes.data(), from.bytes.size(), from, screen_depth, width, height, std::move(ahead));
}
