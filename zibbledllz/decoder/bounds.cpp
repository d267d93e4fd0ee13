#include "bounds.h"

// A fixed allowance for the decoders' tables, code and stacks on top of the
// pixels.
namespace {
constexpr std::uint64_t kFixedCost = std::uint64_t{64} << 20;
}  // namespace

bool FitsBounds(std::uint64_t width, std::uint64_t height, std::uint64_t bytes_per_pixel) {
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return false;
  const std::uint64_t pixels = width * height;
  if (pixels > kJpegMaxPixels) return false;
  return pixels * bytes_per_pixel + kFixedCost <= kMemoryLimit;
}
