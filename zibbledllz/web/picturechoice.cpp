#include "picturechoice.h"

#include "asciitext.h"
#include "jpegname.h"
#include "weburl.h"

bool IsListedFormat(std::string_view type, const std::string& url) {
  const std::string declared(Trimmed(AsciiLower(type.substr(0, type.find(';'))), " \t"));
  if (!declared.empty()) return declared == "image/jpeg" || declared == "image/jpg" || declared == "image/pjpeg";
  return HasJpegName(UrlPath(url).value_or(""));
}

void PictureChoice::Offer(std::string url, std::uint32_t width) {
  if (width == 0) {
    last_undeclared_ = std::move(url);
  } else if (width >= kFullWidth) {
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
