// TIFF through libtiff's RGBA interface, which reads every photometric
// interpretation, bit depth and compression it knows into 8-bit RGBA with
// the alpha multiplied in. The first page only. Read in the order the file
// stores it; the Orientation tag turns it upright while it is encoded.
#include <tiffio.h>

#include <cstring>
#include <memory>
#include <vector>

#include "decoders.h"
#include "jpegwrite.h"
#include "bounds.h"

namespace {

struct Memory {
  const Picture* picture;
  toff_t at = 0;
};

tsize_t Read(thandle_t handle, tdata_t data, tsize_t size) {
  auto* memory = static_cast<Memory*>(handle);
  if (size < 0 || memory->at > memory->picture->size) return 0;
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(size), memory->picture->size - memory->at);
  std::memcpy(data, memory->picture->data + memory->at, n);
  memory->at += n;
  return static_cast<tsize_t>(n);
}
tsize_t Write(thandle_t, tdata_t, tsize_t) { return -1; }
toff_t Seek(thandle_t handle, toff_t offset, int whence) {
  auto* memory = static_cast<Memory*>(handle);
  const toff_t base = whence == SEEK_CUR ? memory->at : whence == SEEK_END ? memory->picture->size : 0;
  memory->at = base + offset;
  return memory->at;
}
int Close(thandle_t) { return 0; }
toff_t Size(thandle_t handle) { return static_cast<Memory*>(handle)->picture->size; }
int Map(thandle_t, tdata_t*, toff_t*) { return 0; }
void Unmap(thandle_t, tdata_t, toff_t) {}

struct TiffCloser {
  void operator()(TIFF* tif) const noexcept { TIFFClose(tif); }
};

}  // namespace

Outcome DecodeTiff(const Picture& picture, int out) {
  Memory memory{&picture};
  const std::unique_ptr<TIFF, TiffCloser> tif(
      TIFFClientOpen("picture", "rm", &memory, Read, Write, Seek, Close, Size, Map, Unmap));
  if (!tif) return kBroken;
  std::uint32_t width = 0, height = 0;
  std::uint16_t orientation = ORIENTATION_TOPLEFT;
  if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height)) {
    return kBroken;
  }
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_ORIENTATION, &orientation);
  if (orientation < 1 || orientation > 8) orientation = ORIENTATION_TOPLEFT;
  if (!FitsBounds(width, height, kTiffCost)) return kRefused;
  // A strip or tile is read whole: one that claims more than the picture's
  // own share of memory is refused before it is read.
  const std::uint64_t block = TIFFIsTiled(tif.get()) ? TIFFTileSize64(tif.get()) : TIFFStripSize64(tif.get());
  if (block == 0 || !FitsBounds(width, height, kTiffCost + block / (std::uint64_t{width} * height) + 1)) {
    return kRefused;
  }
  char message[1024];
  if (!TIFFRGBAImageOK(tif.get(), message)) return kRefused;

  std::vector<std::uint32_t> raster(std::size_t{width} * height);
  // Asked for its own orientation, libtiff flips nothing.
  if (!TIFFReadRGBAImageOriented(tif.get(), width, height, raster.data(), orientation, 0)) return kBroken;
  // ABGR words, so R, G, B, A bytes on a little-endian machine.
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "TIFF's packed pixels read as RGBA bytes");
  const Pixels pixels{reinterpret_cast<const std::uint8_t*>(raster.data()), width, height,
                      static_cast<std::ptrdiff_t>(width) * 4, 4, true};
  return WriteJpeg(pixels, {.turn = orientation}, out) ? kWritten : kBroken;
}
