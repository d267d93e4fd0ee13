#include "supply_testjpeg.h"

#include <stdexcept>

#include "jpeg.h"
#include "jpeg_encode.h"
#include "memstream.h"

Bytes EncodeTestJpeg(int width, int height, std::uint8_t red, std::uint8_t green,
                     std::uint8_t blue) {
  return SolidJpeg(width, height, std::uint32_t{red} << 16 | std::uint32_t{green} << 8 | blue);
}

std::unique_ptr<TJPEGImage> LoadPicture(const Bytes& jpeg) {
  TMemoryStream stream;
  stream.Write(jpeg.data(), static_cast<std::int32_t>(jpeg.size()));
  stream.SetPosition(0);
  auto picture = std::make_unique<TJPEGImage>();
  picture->LoadFromStream(stream);
  return picture;
}

Bytes WithFrameSize(Bytes jpeg, int width, int height) {
  // SOF0 is FF C0, length (2), precision (1), height (2), width (2).
  for (std::size_t i = 2; i + 8 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
      jpeg[i + 5] = static_cast<std::uint8_t>(height >> 8);
      jpeg[i + 6] = static_cast<std::uint8_t>(height);
      jpeg[i + 7] = static_cast<std::uint8_t>(width >> 8);
      jpeg[i + 8] = static_cast<std::uint8_t>(width);
      return jpeg;
    }
  }
  throw std::logic_error("no SOF0 marker");
}

Bytes CutShort(Bytes jpeg) {
  // SOS is FF DA and a length that counts itself; the scan data follows.
  for (std::size_t i = 2; i + 3 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) {
      const std::size_t scan = i + 2 + (std::size_t{jpeg[i + 2]} << 8 | jpeg[i + 3]);
      jpeg.resize(scan + (jpeg.size() - scan) / 2);
      return jpeg;
    }
  }
  throw std::logic_error("no SOS marker");
}
