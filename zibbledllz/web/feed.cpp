#include "feed.h"

#include <expat.h>
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>

#include "asciitext.h"
#include "jpegname.h"
#include "weburl.h"

namespace {

// Element names as expat gives them with namespaces on: "URI name".
constexpr std::string_view kAtom = "http://www.w3.org/2005/Atom ";
constexpr std::string_view kMedia = "http://search.yahoo.com/mrss/ ";
// Namespaces compare as exact strings, and many feeds declare Media RSS as
// ".../mrss", without the final slash: both are read as Media RSS.
constexpr std::string_view kMediaNoSlash = "http://search.yahoo.com/mrss ";

struct ParserDeleter {
  void operator()(XML_Parser parser) const noexcept { XML_ParserFree(parser); }
};

// Fills expat's byte map for an encoding expat does not know itself, from
// the system's iconv: older feeds still declare windows-1252, and Cyrillic
// ones windows-1251 or KOI8-R. Only single-byte encodings that keep ASCII
// as it is can be mapped so; any other stays refused.
int MapSingleByteEncoding(void*, const XML_Char* name, XML_Encoding* info) {
  const iconv_t to_utf32 = iconv_open("UTF-32LE", name);
  if (to_utf32 == reinterpret_cast<iconv_t>(-1)) return XML_STATUS_ERROR;
  bool mapped = true;
  for (int byte = 0; byte < 256 && mapped; ++byte) {
    char in = static_cast<char>(byte);
    unsigned char out[8] = {};
    char* in_at = &in;
    char* out_at = reinterpret_cast<char*>(out);
    std::size_t in_left = 1, out_left = sizeof out;
    iconv(to_utf32, nullptr, nullptr, nullptr, nullptr);
    const std::size_t done = iconv(to_utf32, &in_at, &in_left, &out_at, &out_left);
    if (done == static_cast<std::size_t>(-1)) {
      // A byte the encoding leaves undefined is an error where it appears;
      // one that starts a longer sequence needs more than a map.
      if (errno != EILSEQ || byte < 0x80) mapped = false;
      info->map[byte] = -1;
      continue;
    }
    if (sizeof out - out_left != 4) {
      mapped = false;
      continue;
    }
    const int code = out[0] | out[1] << 8 | out[2] << 16 | out[3] << 24;
    if (byte < 0x80 && code != byte) mapped = false;
    info->map[byte] = code;
  }
  iconv_close(to_utf32);
  if (!mapped) return XML_STATUS_ERROR;
  info->data = nullptr;
  info->convert = nullptr;
  info->release = nullptr;
  return XML_STATUS_OK;
}

// The local name of a Media RSS element, or empty for any other.
std::string_view MediaName(std::string_view name) {
  for (std::string_view ns : {kMedia, kMediaNoSlash}) {
    if (name.starts_with(ns)) return name.substr(ns.size());
  }
  return {};
}

const char* Attribute(const XML_Char** attributes, std::string_view name) {
  for (; attributes[0]; attributes += 2) {
    if (name == attributes[0]) return attributes[1];
  }
  return nullptr;
}

std::uint64_t Number(const char* text) {
  std::uint64_t value = 0;
  for (; text && *text >= '0' && *text <= '9'; ++text) {
    value = std::min<std::uint64_t>(value * 10 + std::uint64_t(*text - '0'), UINT32_MAX);
  }
  return value;
}

// A picture an item offers, and its size in pixels when the feed says.
struct Candidate {
  std::string url;
  std::uint64_t pixels = 0;
};

class FeedReader {
 public:
  FeedReader(XML_Parser parser, const std::string& base) : parser_(parser), base_(base) {}

  void Start(std::string_view name, const XML_Char** attributes) {
    if (++depth_ > kMaxFeedDepth) return Refuse();
    if (depth_ == 1) return Root(name);
    if (kind_ == Kind::kRss) {
      if (depth_ == 2 && name == "channel") channel_ = true;
      if (channel_ && depth_ == 3 && name == "item") return BeginItem();
      if (channel_ && depth_ == 3 && name == "link") return CaptureText(&feed_page_);
    } else {
      if (depth_ == 2 && name == std::string(kAtom) + "entry") return BeginItem();
      if (depth_ == 2 && name == std::string(kAtom) + "link") return FeedLink(attributes);
    }
    if (!item_) return;
    if (depth_ == item_depth_ + 1) {
      if (kind_ == Kind::kRss && name == "link") return CaptureText(&item_page_);
      if (kind_ == Kind::kRss && name == "enclosure") {
        return Offer(enclosure_, Attribute(attributes, "url"), Attribute(attributes, "type"), 0);
      }
      if (kind_ == Kind::kAtom && name == std::string(kAtom) + "link") return EntryLink(attributes);
      if (MediaName(name) == "group") {
        group_depth_ = depth_;
        return;
      }
      if (MediaName(name) == "content") return MediaContent(attributes, content_);
    }
    if (group_depth_ && depth_ == group_depth_ + 1 && MediaName(name) == "content") {
      MediaContent(attributes, group_);
    }
  }

  void End() {
    if (capture_ && depth_ == capture_depth_) capture_ = nullptr;
    if (group_depth_ && depth_ == group_depth_) group_depth_ = 0;
    if (item_ && depth_ == item_depth_) EndItem();
    --depth_;
  }

  void Text(std::string_view text) {
    if (capture_ && capture_->size() < kMaxLinkText) {
      capture_->append(text.substr(0, kMaxLinkText - capture_->size()));
    }
  }

  // Entities and nesting beyond the bound are refused: see feed.h.
  void Refuse() {
    refused_ = true;
    XML_StopParser(parser_, XML_FALSE);
  }

  bool IsFeed() const { return kind_ != Kind::kNone && !refused_; }
  std::vector<PictureLink> TakeItems() {
    for (PictureLink& item : items_) {
      if (item.page.empty()) item.page = ResolveUrl(base_, feed_page_).value_or(item.picture);
    }
    return std::move(items_);
  }

 private:
  enum class Kind { kNone, kRss, kAtom };

  void Root(std::string_view name) {
    if (name == "rss") {
      kind_ = Kind::kRss;
    } else if (name == std::string(kAtom) + "feed") {
      kind_ = Kind::kAtom;
    } else {
      XML_StopParser(parser_, XML_FALSE);
    }
  }

  void BeginItem() {
    item_ = true;
    item_depth_ = depth_;
    item_page_.clear();
    enclosure_ = content_ = group_ = Candidate{};
  }

  void EndItem() {
    item_ = false;
    const Candidate& chosen = !group_.url.empty() ? group_ : !content_.url.empty() ? content_ : enclosure_;
    if (chosen.url.empty() || items_.size() >= kMaxFeedItems) return;
    // A page link that is not http(s) is no page: the feed's stands in.
    items_.push_back({chosen.url, ResolveUrl(base_, item_page_).value_or("")});
  }

  void CaptureText(std::string* text) {
    text->clear();
    capture_ = text;
    capture_depth_ = depth_;
  }

  // Atom's rel defaults to "alternate".
  static bool Alternate(const char* rel) { return !rel || AsciiLower(rel) == "alternate"; }

  void FeedLink(const XML_Char** attributes) {
    const char* href = Attribute(attributes, "href");
    // Bounded like every page link: it stands in for each item's own.
    if (href && feed_page_.empty() && Alternate(Attribute(attributes, "rel"))) {
      feed_page_ = std::string(href).substr(0, kMaxLinkText);
    }
  }

  void EntryLink(const XML_Char** attributes) {
    const char* rel = Attribute(attributes, "rel");
    const char* href = Attribute(attributes, "href");
    if (!href) return;
    if (Alternate(rel)) {
      if (item_page_.empty()) item_page_ = std::string(href).substr(0, kMaxLinkText);
    } else if (AsciiLower(rel) == "enclosure") {
      Offer(enclosure_, href, Attribute(attributes, "type"), 0);
    }
  }

  void MediaContent(const XML_Char** attributes, Candidate& slot) {
    const char* medium = Attribute(attributes, "medium");
    if (medium && AsciiLower(medium) != "image") return;
    const std::uint64_t pixels =
        Number(Attribute(attributes, "width")) * Number(Attribute(attributes, "height"));
    // Outside a group the first picture counts; in a group, the largest.
    Offer(slot, Attribute(attributes, "url"), Attribute(attributes, "type"), pixels, &slot == &group_);
  }

  void Offer(Candidate& slot, const char* url, const char* type, std::uint64_t pixels,
             bool keep_largest = false) {
    if (!url) return;
    if (!slot.url.empty() && !(keep_largest && pixels > slot.pixels)) return;
    const std::optional<std::string> resolved = ResolveUrl(base_, url);
    if (!resolved || !SaysJpeg(type ? type : "", *resolved)) return;
    slot = {*resolved, pixels};
  }

  XML_Parser parser_;
  const std::string& base_;
  Kind kind_ = Kind::kNone;
  bool refused_ = false;
  int depth_ = 0;
  bool channel_ = false;
  bool item_ = false;
  int item_depth_ = 0, group_depth_ = 0, capture_depth_ = 0;
  std::string* capture_ = nullptr;
  std::string feed_page_, item_page_;
  Candidate enclosure_, content_, group_;
  std::vector<PictureLink> items_;
};

}  // namespace

bool SaysJpeg(std::string_view type, const std::string& url) {
  std::string declared = AsciiLower(type.substr(0, type.find(';')));
  declared.erase(0, declared.find_first_not_of(" \t"));
  declared.erase(declared.find_last_not_of(" \t") + 1);
  if (!declared.empty()) return declared == "image/jpeg" || declared == "image/jpg" || declared == "image/pjpeg";
  return HasJpegName(UrlPath(url).value_or(""));
}

std::optional<std::vector<PictureLink>> ParseFeed(std::string_view text, const std::string& base) {
  const std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(XML_ParserCreateNS(nullptr, ' '));
  if (!parser) return std::nullopt;
  FeedReader reader(parser.get(), base);
  XML_SetUserData(parser.get(), &reader);
  XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
  XML_SetUnknownEncodingHandler(parser.get(), MapSingleByteEncoding, nullptr);
  XML_SetEntityDeclHandler(parser.get(), [](void* data, const XML_Char*, int, const XML_Char*, int,
                                            const XML_Char*, const XML_Char*, const XML_Char*,
                                            const XML_Char*) { static_cast<FeedReader*>(data)->Refuse(); });
  XML_SetExternalEntityRefHandler(parser.get(),
                                  [](XML_Parser, const XML_Char*, const XML_Char*, const XML_Char*,
                                     const XML_Char*) { return int(XML_STATUS_ERROR); });
  XML_SetElementHandler(
      parser.get(),
      [](void* data, const XML_Char* name, const XML_Char** attributes) {
        static_cast<FeedReader*>(data)->Start(name, attributes);
      },
      [](void* data, const XML_Char*) { static_cast<FeedReader*>(data)->End(); });
  XML_SetCharacterDataHandler(parser.get(), [](void* data, const XML_Char* s, int length) {
    static_cast<FeedReader*>(data)->Text(std::string_view(s, static_cast<std::size_t>(length)));
  });
  // expat takes an int length; the caller's bound is far below it.
  if (text.size() > INT32_MAX) return std::nullopt;
  const bool parsed = XML_Parse(parser.get(), text.data(), static_cast<int>(text.size()), XML_TRUE) == XML_STATUS_OK;
  if (!parsed || !reader.IsFeed()) return std::nullopt;
  return reader.TakeItems();
}
