#include "pictures.h"

std::string WritePicture(const std::filesystem::path& dir, const std::string& name, const Bytes& bytes) {
  const std::string path = (dir / name).string();
  WriteFile(path, bytes);
  return path;
}
