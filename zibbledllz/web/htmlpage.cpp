#include "htmlpage.h"

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

#include "asciitext.h"
#include "charset.h"
#include "libxml.h"
#include "picturechoice.h"
#include "weburl.h"

namespace {

struct ContextDeleter {
  void operator()(htmlParserCtxtPtr context) const noexcept { htmlFreeParserCtxt(context); }
};

constexpr std::string_view kBlanks = " \t\r\n\f";

// Whether the blank-separated rel list holds `token` (in any letter case).
bool HasRel(const char* rel, std::string_view token) {
  const std::string list = AsciiLower(rel ? rel : "");
  std::size_t at = 0;
  while (at < list.size()) {
    const std::size_t start = list.find_first_not_of(kBlanks, at);
    if (start == std::string::npos) break;
    const std::size_t end = std::min(list.find_first_of(kBlanks, start), list.size());
    if (std::string_view(list).substr(start, end - start) == token) return true;
    at = end;
  }
  return false;
}

// A width or height attribute in pixels, as HTML reads one: its leading
// digits; 0 when it has none or is a percentage.
std::uint32_t Pixels(std::string_view value) {
  value = Trimmed(value, kBlanks);
  std::uint64_t pixels = 0;
  std::size_t digits = 0;
  for (; digits < value.size() && value[digits] >= '0' && value[digits] <= '9'; ++digits) {
    pixels = std::min<std::uint64_t>(pixels * 10 + std::uint64_t(value[digits] - '0'), UINT32_MAX);
  }
  if (digits < value.size() && value[digits] == '%') return 0;
  return static_cast<std::uint32_t>(pixels);
}

// The width a srcset entry's descriptors declare, or 0.
std::uint32_t DescribedWidth(std::string_view descriptors, std::uint32_t img_width) {
  for (std::size_t at = descriptors.find_first_not_of(kBlanks); at != std::string_view::npos;
       at = descriptors.find_first_not_of(kBlanks, at)) {
    const std::size_t end = std::min(descriptors.find_first_of(kBlanks, at), descriptors.size());
    const std::string_view token = descriptors.substr(at, end - at);
    at = end;
    if (token.size() < 2) continue;
    const std::string_view number = token.substr(0, token.size() - 1);
    if (token.back() == 'w') return number.find_first_not_of("0123456789") == std::string_view::npos ? Pixels(number) : 0;
    if (token.back() == 'x' && img_width > 0) {
      // from_chars, as strtod would read "1.5" by the program's locale.
      double density = 0;
      std::from_chars(number.data(), number.data() + number.size(), density);
      if (std::isfinite(density) && density > 0 && density * img_width < UINT32_MAX) {
        return static_cast<std::uint32_t>(density * img_width);
      }
    }
  }
  return 0;
}

// Calls `take` with each srcset entry's URL and declared width, as HTML's
// srcset parsing splits them (a URL may hold commas; one that ends in
// commas has no descriptors).
template <typename Take>
void SrcsetEntries(std::string_view srcset, std::uint32_t img_width, const Take& take) {
  std::size_t at = 0;
  for (std::size_t entries = 0; entries < kMaxSrcsetEntries; ++entries) {
    at = srcset.find_first_not_of(" \t\r\n\f,", at);
    if (at == std::string_view::npos) return;
    const std::size_t url_end = std::min(srcset.find_first_of(kBlanks, at), srcset.size());
    std::string_view url = srcset.substr(at, url_end - at);
    at = url_end;
    std::string_view descriptors;
    if (url.ends_with(',')) {
      url = url.substr(0, url.find_last_not_of(',') + 1);
    } else {
      const std::size_t comma = std::min(srcset.find(',', at), srcset.size());
      descriptors = srcset.substr(at, comma - at);
      at = comma;
    }
    take(url, DescribedWidth(descriptors, img_width));
  }
}

// What is read of a page: the links that lead to pictures.
struct PageReader {
  std::string base;
  bool based = false;  // a <base href> has been seen: later ones do not count
  PageLinks links;

  void Element(const char* name, const char** attributes) {
    const char *rel = nullptr, *type = nullptr, *href = nullptr;
    for (; attributes && attributes[0]; attributes += 2) {
      const std::string attribute = AsciiLower(attributes[0]);
      if (attribute == "rel") rel = attributes[1];
      if (attribute == "type") type = attributes[1];
      if (attribute == "href") href = attributes[1];
    }
    if (!href) return;
    if (std::strcmp(name, "base") == 0 && !based) {
      based = true;
      if (std::optional<std::string> resolved = ResolveUrl(base, href)) base = *resolved;
      return;
    }
    if (std::strcmp(name, "link") != 0) return;
    if (HasRel(rel, "edituri") && !links.edit_uri) {
      links.edit_uri = ResolveUrl(base, href);
      return;
    }
    std::string kind = AsciiLower(type ? type : "");
    kind = kind.substr(0, kind.find(';'));
    const bool feed = kind == "application/rss+xml" || kind == "application/atom+xml";
    if (feed && HasRel(rel, "alternate") && links.feeds.size() < kMaxPageFeeds) {
      if (std::optional<std::string> resolved = ResolveUrl(base, href)) links.feeds.push_back(*resolved);
    }
  }
};

// What is read of a feed's HTML: its <img> elements.
struct ImageReader {
  const std::string& base;
  const TakePicture& take;
  std::size_t images = 0;

  void Element(const char* name, const char** attributes) {
    if (std::strcmp(name, "img") != 0 || images >= kMaxHtmlImages) return;
    ++images;
    ImgElement img;
    for (; attributes && attributes[0]; attributes += 2) {
      const std::string attribute = AsciiLower(attributes[0]);
      const std::string_view value = attributes[1] ? attributes[1] : "";
      if (attribute == "src") img.src = value;
      if (attribute == "srcset") img.srcset = value;
      if (attribute == "width") img.width = value;
      if (attribute == "height") img.height = value;
    }
    TakeImgPictures(img, base, take);
  }
};

// Reads UTF-8 HTML as a stream, each element's start to `reader`. An
// exception (no memory) must not unwind through libxml2: it ends the read.
template <typename Reader>
void ReadHtml(std::string_view utf8, Reader& reader) {
  struct Read {
    Reader& reader;
    htmlParserCtxtPtr context = nullptr;
  } read{reader};
  htmlSAXHandler sax{};
  sax.startElement = [](void* data, const xmlChar* name, const xmlChar** attributes) {
    auto& read = *static_cast<Read*>(data);
    try {
      read.reader.Element(reinterpret_cast<const char*>(name), reinterpret_cast<const char**>(attributes));
    } catch (...) {
      xmlStopParser(read.context);
    }
  };
  // Errors to a handler that drops them: the page is read as far as it can
  // be, as browsers do.
  sax.initialized = XML_SAX2_MAGIC;
  sax.serror = [](void*, xmlErrorPtr) {};
  const QuietLibxml quiet;
  const std::unique_ptr<htmlParserCtxt, ContextDeleter> context(
      htmlCreatePushParserCtxt(&sax, &read, nullptr, 0, nullptr, XML_CHAR_ENCODING_UTF8));
  if (!context) return;
  read.context = context.get();
  htmlCtxtUseOptions(context.get(),
                     HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET | HTML_PARSE_IGNORE_ENC);
  // libxml2 takes an int length: fed in slices. htmlParseChunk returns the
  // last error it met, nearly always one it recovered from; only disableSAX,
  // which libxml2 2.9 offers no call to read, says that it has stopped.
  constexpr std::size_t kSlice = 1 << 20;
  for (std::size_t at = 0; at < utf8.size(); at += kSlice) {
    const std::size_t size = std::min(kSlice, utf8.size() - at);
    if (htmlParseChunk(context.get(), utf8.data() + at, static_cast<int>(size), 0) != 0 &&
        context->disableSAX) {
      break;
    }
  }
  htmlParseChunk(context.get(), nullptr, 0, 1);
}

}  // namespace

PageLinks ReadPageLinks(std::string_view html, std::string_view content_type, const std::string& url) {
  PageReader reader{url, false, {}};
  ReadHtml(ToUtf8(html, HtmlEncoding(html, content_type)), reader);
  return reader.links;
}

void TakeImgPictures(const ImgElement& img, const std::string& base, const TakePicture& take) {
  const std::uint32_t width = Pixels(img.width), height = Pixels(img.height);
  if ((width > 0 && width < kMinImgSide) || (height > 0 && height < kMinImgSide)) return;
  const auto offer = [&](std::string_view url, std::uint32_t declared) {
    if (declared > 0 && declared < kMinImgSide) return;
    if (std::optional<std::string> resolved = ResolveUrl(base, url)) take(std::move(*resolved), declared);
  };
  if (!img.src.empty()) offer(img.src, width);
  SrcsetEntries(img.srcset, width, offer);
}

void TakeHtmlPictures(std::string_view utf8_html, const std::string& base, const TakePicture& take) {
  // Most items' HTML shows no picture at all.
  constexpr std::string_view kImg = "<img";
  const auto img = std::search(utf8_html.begin(), utf8_html.end(), kImg.begin(), kImg.end(),
                               [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a + 32 : a) == b; });
  if (img == utf8_html.end()) return;
  ImageReader reader{base, take};
  ReadHtml(utf8_html, reader);
}
