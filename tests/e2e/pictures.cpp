#include "pictures.h"

#include <stdexcept>

#include "jpeg.h"
#include "memstream.h"

std::string WritePicture(const std::filesystem::path& dir, const std::string& name, const Bytes& bytes) {
  const std::string path = (dir / name).string();
  WriteFile(path, bytes);
  return path;
}

Shot Decoded(const Bytes& jpeg, const Rect& at) {
  TMemoryStream stream;
  stream.Write(jpeg.data(), static_cast<std::int32_t>(jpeg.size()));
  stream.SetPosition(0);
  TJPEGImage picture;
  picture.LoadFromStream(stream);
  const TJPEGPixels& pixels = picture.Pixels(24);
  if (pixels.width != at.width || pixels.height != at.height) throw std::runtime_error("the picture is not at's size");
  Shot shot{at, {}};
  shot.rgb.reserve(static_cast<std::size_t>(at.width) * at.height);
  for (int y = 0; y < at.height; ++y) {
    const auto* row =
        reinterpret_cast<const std::uint32_t*>(reinterpret_cast<const char*>(pixels.data) + y * pixels.stride);
    for (int x = 0; x < at.width; ++x) shot.rgb.push_back(row[x] & 0xFFFFFF);
  }
  return shot;
}
