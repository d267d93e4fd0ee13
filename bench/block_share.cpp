// Reads a binary PPM screenshot (grim -t ppm) on standard input and prints
// the share of aligned 2 x 2 blocks of one colour in the picture on it: the
// smallest rectangle holding every pixel that is not black, within the
// screen less a border of the given width (which keeps the text lines out).
// Near 100 % when the picture was drawn at half resolution and doubled.
//   block_share BORDER < shot.ppm
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: block_share BORDER < shot.ppm\n");
    return 2;
  }
  const int border = std::atoi(argv[1]);
  const std::string data{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
  std::istringstream in(data);
  std::string magic;
  int width = 0, height = 0, maxval = 0;
  in >> magic >> width >> height >> maxval;
  in.get();
  const std::size_t start = static_cast<std::size_t>(in.tellg());
  if (magic != "P6" || maxval != 255 || width <= 2 * border || height <= 2 * border ||
      data.size() < start + std::size_t{3} * width * height) {
    std::fprintf(stderr, "block_share: not a binary PPM of more than the border\n");
    return 1;
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data() + start);
  const auto at = [&](int x, int y) {
    const unsigned char* p = bytes + (static_cast<std::size_t>(y) * width + x) * 3;
    return std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
  };
  int left = width, top = height, right = -1, bottom = -1;
  for (int y = border; y < height - border; ++y)
    for (int x = border; x < width - border; ++x)
      if (at(x, y) != 0) {
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
  if (right < 0) {
    std::fprintf(stderr, "block_share: no picture on the screen\n");
    return 1;
  }
  long blocks = 0, uniform = 0;
  for (int y = top; y + 1 <= bottom; y += 2)
    for (int x = left; x + 1 <= right; x += 2) {
      const std::uint32_t p = at(x, y);
      ++blocks;
      uniform += at(x + 1, y) == p && at(x, y + 1) == p && at(x + 1, y + 1) == p;
    }
  std::printf("uniform 2x2 blocks %.2f %% of %ld in the picture at %d,%d, %dx%d of a %dx%d screen\n",
              100.0 * static_cast<double>(uniform) / static_cast<double>(blocks), blocks, left, top,
              right - left + 1, bottom - top + 1, width, height);
  return 0;
}
