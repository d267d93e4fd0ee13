#include "jpegname.h"

#include "asciitext.h"

namespace {

std::string LowerExtension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return AsciiLower(dot == std::string_view::npos ? std::string_view() : name.substr(dot));
}

}  // namespace

bool HasJpegName(std::string_view name) {
  const std::string extension = LowerExtension(name);
  return extension == ".jpg" || extension == ".jpeg" || extension == ".jpe" || extension == ".jfif";
}

std::string RecordName(std::string_view name) {
  if (LowerExtension(name) == ".jpg") return std::string(name);
  return std::string(name.substr(0, name.rfind('.'))) + ".jpg";
}
