#include "photoformat.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "asciitext.h"
#include "jpegname.h"

namespace {

constexpr std::array<const char*, 10> kRawExtensions = {".dng", ".cr2", ".cr3", ".nef", ".arw",
                                                        ".orf", ".rw2", ".raf", ".pef", ".srw"};
constexpr std::array<const char*, 10> kOtherExtensions = {".png", ".webp", ".heic", ".heif", ".hif",
                                                          ".avif", ".jxl", ".gif", ".tif", ".tiff"};

std::string LowerExtension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return AsciiLower(dot == std::string_view::npos ? std::string_view() : name.substr(dot));
}

bool Among(const std::string& extension, const auto& list) {
  return std::any_of(list.begin(), list.end(), [&](const char* e) { return extension == e; });
}

bool StartsWith(const unsigned char* bytes, std::size_t size, std::size_t at, std::string_view text) {
  return size >= at + text.size() && std::memcmp(bytes + at, text.data(), text.size()) == 0;
}

// ISO base media files: an 'ftyp' box first, whose major and compatible
// brands say what the file holds.
std::optional<PhotoFormat> IsoMediaFormat(const unsigned char* bytes, std::size_t size) {
  if (!StartsWith(bytes, size, 4, "ftyp") || size < 16) return std::nullopt;
  const std::size_t box = std::size_t{bytes[0]} << 24 | std::size_t{bytes[1]} << 16 | std::size_t{bytes[2]} << 8 | bytes[3];
  if (box < 16) return std::nullopt;
  const std::size_t end = std::min(box, size);
  // HEIF stills (HEIC, AVIF) and image sequences with a still; Canon's CR3.
  constexpr const char* kHeif[] = {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1", "avif", "avis"};
  bool heif = false;
  for (std::size_t at = 8; at + 4 <= end; at += at == 8 ? 8 : 4) {
    const std::string_view brand(reinterpret_cast<const char*>(bytes + at), 4);
    if (brand == "crx ") return PhotoFormat::kRaw;
    heif = heif || std::any_of(std::begin(kHeif), std::end(kHeif), [&](const char* b) { return brand == b; });
  }
  if (heif) return PhotoFormat::kHeif;
  return std::nullopt;
}

}  // namespace

std::optional<PhotoFormat> SniffFormat(const unsigned char* bytes, std::size_t size, std::string_view name) {
  if (StartsWith(bytes, size, 0, "\xFF\xD8\xFF")) return PhotoFormat::kJpeg;
  if (StartsWith(bytes, size, 0, "\x89PNG\r\n\x1A\n")) return PhotoFormat::kPng;
  if (StartsWith(bytes, size, 0, "RIFF") && StartsWith(bytes, size, 8, "WEBP")) return PhotoFormat::kWebp;
  if (StartsWith(bytes, size, 0, "GIF87a") || StartsWith(bytes, size, 0, "GIF89a")) return PhotoFormat::kGif;
  // A bare JPEG XL codestream, or one in its container.
  if (StartsWith(bytes, size, 0, "\xFF\x0A") ||
      StartsWith(bytes, size, 0, std::string_view("\0\0\0\x0CJXL \r\n\x87\n", 12))) {
    return PhotoFormat::kJxl;
  }
  // Raw formats with headers of their own: Fujifilm, Olympus, Panasonic.
  if (StartsWith(bytes, size, 0, "FUJIFILMCCD-RAW") || StartsWith(bytes, size, 0, "IIRO") ||
      StartsWith(bytes, size, 0, "IIRS") || StartsWith(bytes, size, 0, "MMOR") ||
      StartsWith(bytes, size, 0, std::string_view("IIU\0", 4))) {
    return PhotoFormat::kRaw;
  }
  if (StartsWith(bytes, size, 0, std::string_view("II*\0", 4)) || StartsWith(bytes, size, 0, std::string_view("MM\0*", 4))) {
    // Canon's CR2 says so after the header; the others only by their name.
    if (StartsWith(bytes, size, 8, "CR") || Among(LowerExtension(name), kRawExtensions)) return PhotoFormat::kRaw;
    return PhotoFormat::kTiff;
  }
  return IsoMediaFormat(bytes, size);
}

bool HasPictureName(std::string_view name) {
  const std::string extension = LowerExtension(name);
  return HasJpegName(name) || Among(extension, kOtherExtensions) || Among(extension, kRawExtensions);
}

bool HasRawName(std::string_view name) { return Among(LowerExtension(name), kRawExtensions); }

namespace {
constexpr std::pair<PhotoFormat, const char*> kNames[] = {
    {PhotoFormat::kJpeg, "jpeg"}, {PhotoFormat::kPng, "png"}, {PhotoFormat::kWebp, "webp"},
    {PhotoFormat::kHeif, "heif"}, {PhotoFormat::kJxl, "jxl"},  {PhotoFormat::kGif, "gif"},
    {PhotoFormat::kTiff, "tiff"}, {PhotoFormat::kRaw, "raw"}};
}  // namespace

const char* FormatName(PhotoFormat format) {
  for (const auto& [f, n] : kNames) {
    if (f == format) return n;
  }
  return "";
}

std::optional<PhotoFormat> FormatNamed(std::string_view name) {
  for (const auto& [f, n] : kNames) {
    if (name == n) return f;
  }
  return std::nullopt;
}
