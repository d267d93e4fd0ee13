// GIF through giflib, record by record up to the first image only: DGifSlurp
// would read every frame of an animation into memory. The first frame is laid
// on the logical screen, the rest of which, and its transparent pixels, stay
// black.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "decoders.h"
#include "jpegwrite.h"
#include "bounds.h"

namespace {

struct Reader {
  const Picture* picture;
  std::size_t at = 0;
};

int Read(GifFileType* gif, GifByteType* bytes, int count) {
  auto* reader = static_cast<Reader*>(gif->UserData);
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(count), reader->picture->size - reader->at);
  std::memcpy(bytes, reader->picture->data + reader->at, n);
  reader->at += n;
  return static_cast<int>(n);
}

struct GifCloser {
  void operator()(GifFileType* gif) const noexcept {
    int error;
    DGifCloseFile(gif, &error);
  }
};

// The transparent colour index of a Graphic Control Extension, or -1.
int TransparentIndex(GifFileType* gif, int current) {
  int code;
  GifByteType* block;
  if (DGifGetExtension(gif, &code, &block) != GIF_OK) return -2;
  if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) current = (block[1] & 1) ? block[4] : -1;
  while (block) {
    if (DGifGetExtensionNext(gif, &block) != GIF_OK) return -2;
  }
  return current;
}

}  // namespace

Outcome DecodeGif(const Picture& picture, int out) {
  Reader reader{&picture};
  int error = 0;
  const std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&reader, Read, &error));
  if (!gif) return kBroken;
  const std::uint32_t width = static_cast<std::uint32_t>(gif->SWidth);
  const std::uint32_t height = static_cast<std::uint32_t>(gif->SHeight);
  if (!FitsBounds(width, height, kGifCost)) return kRefused;

  int transparent = -1;
  while (true) {
    GifRecordType type;
    if (DGifGetRecordType(gif.get(), &type) != GIF_OK) return kBroken;
    if (type == EXTENSION_RECORD_TYPE) {
      transparent = TransparentIndex(gif.get(), transparent);
      if (transparent == -2) return kBroken;
    } else if (type == IMAGE_DESC_RECORD_TYPE) {
      break;
    } else {
      return kBroken;  // the end, or junk, before any image
    }
  }
  if (DGifGetImageDesc(gif.get()) != GIF_OK) return kBroken;
  const GifImageDesc& frame = gif->Image;
  const ColorMapObject* colours = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
  if (!colours || frame.Width <= 0 || frame.Height <= 0 || !FitsBounds(frame.Width, 1, 0)) return kBroken;

  std::vector<std::uint8_t> canvas(std::size_t{3} * width * height);  // black
  std::vector<GifPixelType> line(static_cast<std::size_t>(frame.Width));
  // Interlaced frames come in four passes: every 8th row from 0, every 8th
  // from 4, every 4th from 2, every 2nd from 1.
  constexpr int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
  const int passes = frame.Interlace ? 4 : 1;
  for (int pass = 0; pass < passes; ++pass) {
    const int start = frame.Interlace ? kStart[pass] : 0, step = frame.Interlace ? kStep[pass] : 1;
    for (int row = start; row < frame.Height; row += step) {
      if (DGifGetLine(gif.get(), line.data(), frame.Width) != GIF_OK) return kBroken;
      const long y = long{frame.Top} + row;
      if (y < 0 || y >= long{height}) continue;
      std::uint8_t* to = canvas.data() + std::size_t{3} * width * static_cast<std::size_t>(y);
      for (int i = 0; i < frame.Width; ++i) {
        const long x = long{frame.Left} + i;
        if (x < 0 || x >= long{width} || line[i] == transparent || line[i] >= colours->ColorCount) continue;
        const GifColorType& c = colours->Colors[line[i]];
        to[3 * x] = c.Red, to[3 * x + 1] = c.Green, to[3 * x + 2] = c.Blue;
      }
    }
  }
  const Pixels pixels{canvas.data(), width, height, static_cast<std::ptrdiff_t>(width) * 3, 3, false};
  return WriteJpeg(pixels, {}, out) ? kWritten : kBroken;
}
