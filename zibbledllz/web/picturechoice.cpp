/*
 * Decides whether a declared type or a URL's name is a picture format the web sources accept. It
 * also picks one URL among offered pictures by declared width: the narrowest at least kFullWidth
 * wide, else the widest narrower one, else the last with no width.
 */
#include "picturechoice.h"

#include <algorithm>
#include <iterator>

#include "asciitext.h"
#include "photoformat.h"
#include "weburl.h"

namespace {

// The registered types, and those older servers still send for JPEG.
constexpr std::string_view kListedTypes[] = {"image/jpeg", "image/jpg",  "image/pjpeg", "image/png",
                                             "image/webp", "image/avif", "image/heic",  "image/heif",
                                             "image/gif",  "image/tiff", "image/jxl"};

}  // namespace

bool IsListedFormat(std::string_view type, const std::string& url) {
  // The parameters after ';' are dropped, then the rest is lowercased and trimmed: "Image/JPEG;
  // q=1" becomes "image/jpeg".
  const std::string declared(Trimmed(AsciiLower(type.substr(0, type.find(';'))), " \t"));
  if (!declared.empty()) {
    return std::find(std::begin(kListedTypes), std::end(kListedTypes), declared) != std::end(kListedTypes);
  }
  // With no declared type, the decision rests on the path's name, and raw-file names are refused.
  const std::string path = UrlPath(url).value_or("");
  return HasPictureName(path) && !HasRawName(path);
}

void PictureChoice::Offer(std::string url, std::uint32_t width) {
  if (width == 0) {
    last_undeclared_ = std::move(url);
  } else if (width >= kFullWidth) {
    // The comparison is strict, so among equal widths the first one offered is kept; the same
    // holds for widest_.
    if (narrowest_full_.url.empty() || width < narrowest_full_.width) narrowest_full_ = {std::move(url), width};
  } else if (width > widest_.width) {
    widest_ = {std::move(url), width};
  }
}

const std::string& PictureChoice::Chosen() const {
  if (!narrowest_full_.url.empty()) return narrowest_full_.url;
  if (!widest_.url.empty()) return widest_.url;
  return last_undeclared_;
}
