#include "feed.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "asciitext.h"
#include "charset.h"
#include "htmlpage.h"
#include "libxml.h"
#include "picturechoice.h"
#include "weburl.h"

namespace {

constexpr std::string_view kAtom10 = "http://www.w3.org/2005/Atom";
constexpr std::string_view kAtom03 = "http://purl.org/atom/ns#";
constexpr std::string_view kRdf = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
constexpr std::string_view kRss10 = "http://purl.org/rss/1.0/";
constexpr std::string_view kRss090 = "http://my.netscape.com/rdf/simple/0.9/";
constexpr std::string_view kContent = "http://purl.org/rss/1.0/modules/content/";
// Many feeds declare Media RSS as ".../mrss", without the final slash:
// namespaces compare as exact strings, and both are read as Media RSS.
constexpr std::string_view kMedia = "http://search.yahoo.com/mrss/";
constexpr std::string_view kMediaNoSlash = "http://search.yahoo.com/mrss";
// mod_enclosure, RSS 1.0's enclosures.
constexpr std::string_view kEnclosure = "http://purl.oclc.org/net/rss_2.0/enc#";
constexpr std::string_view kXml = "http://www.w3.org/XML/1998/namespace";

std::string_view View(const xmlChar* text) { return text ? reinterpret_cast<const char*>(text) : ""; }

// An element's name as SAX2 gives it. A prefix a feed uses without declaring
// it is read as the namespace it stands for by convention, for the two that
// carry pictures.
struct Name {
  std::string_view local, uri;

  Name(const xmlChar* local_name, const xmlChar* prefix, const xmlChar* ns) : local(View(local_name)), uri(View(ns)) {
    if (!ns && View(prefix) == "media") uri = kMedia;
    if (!ns && View(prefix) == "content") uri = kContent;
  }
  bool Media(std::string_view name) const { return local == name && (uri == kMedia || uri == kMediaNoSlash); }
};

// SAX2's attributes: five pointers each, the value not NUL-terminated.
// Without entity substitution libxml2 hands an attribute's "&" on as "&#38;"
// (for a tree to decode later); no other reference is left in a value.
struct Attributes {
  const xmlChar** at;
  int count;

  std::optional<std::string> Get(std::string_view local, std::string_view uri = {}) const {
    for (int i = 0; i < count; ++i) {
      const xmlChar* const* attribute = at + 5 * i;
      if (View(attribute[0]) != local || View(attribute[2]) != uri) continue;
      const std::string_view raw(reinterpret_cast<const char*>(attribute[3]),
                                 static_cast<std::size_t>(attribute[4] - attribute[3]));
      std::string value;
      for (std::size_t at = 0; at < raw.size();) {
        const bool amp = raw.compare(at, 5, "&#38;") == 0;
        value += amp ? '&' : raw[at];
        at += amp ? 5 : 1;
      }
      return value;
    }
    return std::nullopt;
  }
  std::string Value(std::string_view local, std::string_view uri = {}) const { return Get(local, uri).value_or(""); }
};

using Base = std::shared_ptr<const std::string>;

// What an open element is to the reader.
enum class Role {
  kOther,
  kChannel,      // RSS's and RDF's <channel>
  kItem,         // an item or entry
  kFeedLink,     // the channel's <link>: its text
  kItemLink,     // an item's <link>: its text
  kGuid,         // an item's <guid>: its text
  kHtml,         // HTML as text: description, content:encoded, Atom content of type html
  kXhtml,        // Atom content as inline XHTML: its <img> elements
};

struct Frame {
  const xmlChar* local;  // libxml2's, alive while the parse lasts
  const xmlChar* prefix;
  const xmlChar* uri;
  Role role;
  Base base;

  // Whether the element's name in the source is `name`, prefix included.
  bool Named(std::string_view name) const {
    const std::size_t colon = name.find(':');
    if (colon == std::string_view::npos) return !prefix && View(local) == name;
    return View(prefix) == name.substr(0, colon) && View(local) == name.substr(colon + 1);
  }
};

// What is being read of the item that is open.
struct Item {
  std::string link, permalink;
  PictureChoice media, html, thumbnails;
};

class FeedReader {
 public:
  explicit FeedReader(const std::string& url) : document_base_(std::make_shared<const std::string>(url)) {}

  void Start(const Name& name, const xmlChar* local, const xmlChar* prefix, const xmlChar* uri,
             const Attributes& attributes) {
    Recover();
    skip_end_ = false;
    if (frames_.size() >= static_cast<std::size_t>(kMaxFeedDepth)) return Refuse();
    const Frame* parent = frames_.empty() ? nullptr : &frames_.back();
    Base base = parent ? parent->base : document_base_;
    if (const std::optional<std::string> xml_base = attributes.Get("base", kXml);
        xml_base && xml_base->size() <= kMaxLinkText) {
      if (std::optional<std::string> resolved = ResolveUrl(*base, *xml_base)) {
        base = std::make_shared<const std::string>(std::move(*resolved));
      }
    }
    const Role role = frames_.empty() ? Root(name) : Classify(name, attributes, *base);
    frames_.push_back({local, prefix, uri, role, std::move(base)});
    const Frame& frame = frames_.back();
    if (role == Role::kItem) item_.emplace();
    if (role == Role::kFeedLink || role == Role::kItemLink || role == Role::kGuid) Capture(kMaxLinkText);
    if (role == Role::kHtml) Capture(kMaxItemHtml);
    if (role == Role::kGuid) permalink_ = PermaLinkAttribute(attributes);
    if (InXhtml() && name.local == "img") {
      const std::string src = attributes.Value("src"), srcset = attributes.Value("srcset");
      const std::string width = attributes.Value("width"), height = attributes.Value("height");
      TakeImgPictures({src, srcset, width, height}, *frame.base,
                      [this](std::string url, std::uint32_t width) { OfferHtml(std::move(url), width); });
    }
  }

  // libxml2 names the element it ends; elements whose start it reported but
  // could not finish (a start tag cut short) are still open above it here,
  // and end with it.
  void End(const xmlChar* local, const xmlChar* uri) {
    Recover();
    if (std::exchange(skip_end_, false)) return;
    std::size_t open = frames_.size();
    while (open > 0 && !(xmlStrEqual(frames_[open - 1].local, local) && xmlStrEqual(frames_[open - 1].uri, uri))) {
      --open;
    }
    CloseFrom(open);
  }

  // An end tag that names another element than the innermost open one:
  // libxml2 ends its innermost element all the same, which would put every
  // later item one level deeper. When the element the source names is open,
  // the reader closes it, with all inside it, and passes over the end
  // libxml2 reports next; else it follows libxml2.
  void Mismatch(std::string_view source_name) {
    std::size_t open = frames_.size();
    while (open > 0 && !frames_[open - 1].Named(source_name)) --open;
    if (open == 0) return;
    CloseFrom(open);
    skip_end_ = true;
  }

  void Text(std::string_view text) {
    Recover();
    if (capture_depth_ == 0 || text_.size() >= text_bound_) return;
    text_.append(text.substr(0, text_bound_ - text_.size()));
  }

  void Refuse() {
    refused_ = true;
    xmlStopParser(context_);
  }

  void SetContext(xmlParserCtxtPtr context) { context_ = context; }

  FeedRead Result() {
    FeedRead read;
    if (refused_) {
      read.kind = FeedRead::Kind::kRefused;
      return read;
    }
    if (kind_ == Kind::kNone) return read;
    read.kind = FeedRead::Kind::kFeed;
    read.items = items_;
    for (PictureLink& picture : pictures_) {
      if (picture.page.empty()) picture.page = feed_page_.empty() ? picture.picture : feed_page_;
    }
    read.pictures = std::move(pictures_);
    return read;
  }

 private:
  enum class Kind { kNone, kRss, kRdf, kAtom };

  // libxml2 2.9 drops every entity reference, &amp; and &lt; included, once
  // a document has had a fault (xmlParseReference returns early while
  // wellFormed is 0), which would cut every URL and every HTML text after a
  // single stray "&". Reading on as if the document were well-formed so far
  // is what recovering means here; the parser's other bounds stay.
  void Recover() { context_->wellFormed = 1; }

  Role Root(const Name& name) {
    if (name.local == "rss") {
      kind_ = Kind::kRss;
      own_uri_ = name.uri;  // none, or an old default namespace of RSS 2.0's
    } else if (name.local == "RDF" && name.uri == kRdf) {
      kind_ = Kind::kRdf;
    } else if (name.local == "feed" && (name.uri == kAtom10 || name.uri == kAtom03)) {
      kind_ = Kind::kAtom;
      own_uri_ = name.uri;
    } else {
      xmlStopParser(context_);
    }
    return Role::kOther;
  }

  // Whether the element is the feed format's own `local`.
  bool Own(const Name& name, std::string_view local) const {
    if (name.local != local) return false;
    if (kind_ == Kind::kRdf) return name.uri == kRss10 || name.uri == kRss090;
    return name.uri == own_uri_;
  }

  Role Classify(const Name& name, const Attributes& attributes, const std::string& base) {
    const std::size_t depth = frames_.size() + 1;
    const Role parent = frames_.back().role;
    if (kind_ == Kind::kAtom && depth == 2) {
      if (Own(name, "entry")) return Role::kItem;
      if (Own(name, "link") && Alternate(attributes) && feed_page_.empty()) SetPage(feed_page_, base, attributes.Value("href"));
      return Role::kOther;
    }
    if (kind_ != Kind::kAtom && depth == 2 && Own(name, "channel")) return Role::kChannel;
    if (kind_ == Kind::kRss && depth == 3 && parent == Role::kChannel && Own(name, "item")) return Role::kItem;
    if (kind_ == Kind::kRdf && depth == 2 && Own(name, "item")) return Role::kItem;
    if (depth == 3 && parent == Role::kChannel && Own(name, "link")) return Role::kFeedLink;
    if (!item_) return Role::kOther;
    if (parent == Role::kItem) return ItemChild(name, attributes, base);
    if (name.Media("content")) MediaContent(attributes, base);
    if (name.Media("thumbnail")) Offer(item_->thumbnails, base, attributes.Value("url"), "", attributes.Value("width"));
    return parent == Role::kXhtml ? Role::kXhtml : Role::kOther;
  }

  Role ItemChild(const Name& name, const Attributes& attributes, const std::string& base) {
    if (kind_ == Kind::kAtom) {
      if (Own(name, "link")) AtomLink(attributes, base);
      if (Own(name, "content")) return AtomContent(attributes);
    } else {
      if (Own(name, "link")) return Role::kItemLink;
      if (Own(name, "description")) return Role::kHtml;
      if (kind_ == Kind::kRss && Own(name, "guid")) return Role::kGuid;
      if (kind_ == Kind::kRss && Own(name, "enclosure")) {
        Offer(item_->media, base, attributes.Value("url"), attributes.Value("type"), "");
      }
      if (name.local == "enclosure" && name.uri == kEnclosure) {
        Offer(item_->media, base, attributes.Value("resource", kRdf), attributes.Value("type", kEnclosure), "");
      }
    }
    if (name.local == "encoded" && name.uri == kContent) return Role::kHtml;
    if (name.Media("content")) MediaContent(attributes, base);
    if (name.Media("thumbnail")) Offer(item_->thumbnails, base, attributes.Value("url"), "", attributes.Value("width"));
    return Role::kOther;
  }

  // Atom's rel defaults to "alternate".
  static bool Alternate(const Attributes& attributes) {
    const std::optional<std::string> rel = attributes.Get("rel");
    return !rel || AsciiLower(Trimmed(*rel, " \t\r\n")) == "alternate";
  }

  void AtomLink(const Attributes& attributes, const std::string& base) {
    if (Alternate(attributes)) {
      if (item_->link.empty()) SetPage(item_->link, base, attributes.Value("href"));
    } else if (AsciiLower(attributes.Value("rel")) == "enclosure") {
      Offer(item_->media, base, attributes.Value("href"), attributes.Value("type"), "");
    }
  }

  // Atom 1.0 says type="html" or "xhtml"; Atom 0.3 mode="escaped" or
  // "xml", its default. Text and base64 carry no pictures.
  Role AtomContent(const Attributes& attributes) {
    const std::string type = AsciiLower(attributes.Value("type"));
    if (own_uri_ == kAtom10) return type == "html" ? Role::kHtml : type == "xhtml" ? Role::kXhtml : Role::kOther;
    const std::string mode = AsciiLower(attributes.Value("mode"));
    if (mode == "escaped") return Role::kHtml;
    return mode.empty() || mode == "xml" ? Role::kXhtml : Role::kOther;
  }

  void MediaContent(const Attributes& attributes, const std::string& base) {
    const std::optional<std::string> medium = attributes.Get("medium");
    if (medium && AsciiLower(*medium) != "image") return;
    Offer(item_->media, base, attributes.Value("url"), attributes.Value("type"), attributes.Value("width"));
  }

  // A candidate of a tier, when it is a web URL of a listed format.
  static void Offer(PictureChoice& tier, const std::string& base, std::string_view url, std::string_view type,
                    std::string_view width) {
    std::optional<std::string> resolved = ResolveUrl(base, url);
    if (!resolved || !IsListedFormat(type, *resolved)) return;
    tier.Offer(std::move(*resolved), Width(width));
  }

  void OfferHtml(std::string url, std::uint32_t width) {
    if (item_ && IsListedFormat("", url)) item_->html.Offer(std::move(url), width);
  }

  static std::uint32_t Width(std::string_view text) {
    text = Trimmed(text, " \t\r\n");
    std::uint64_t value = 0;
    for (const char c : text) {
      if (c < '0' || c > '9') return 0;
      value = std::min<std::uint64_t>(value * 10 + std::uint64_t(c - '0'), UINT32_MAX);
    }
    return static_cast<std::uint32_t>(value);
  }

  static void SetPage(std::string& page, const std::string& base, std::string_view link) {
    if (link.size() > kMaxLinkText) return;
    page = ResolveUrl(base, link).value_or("");
  }

  enum class PermaLink { kUnsaid, kYes, kNo };
  static PermaLink PermaLinkAttribute(const Attributes& attributes) {
    const std::optional<std::string> said = attributes.Get("isPermaLink");
    if (!said) return PermaLink::kUnsaid;
    return AsciiLower(Trimmed(*said, " \t\r\n")) == "false" ? PermaLink::kNo : PermaLink::kYes;
  }

  // Closes the open element at `depth` (1 the root; 0 none) and all inside it.
  void CloseFrom(std::size_t depth) {
    if (depth == 0) return;
    while (frames_.size() >= depth) {
      Close(frames_.back());
      frames_.pop_back();
    }
  }

  bool InXhtml() const { return item_ && !frames_.empty() && frames_.back().role == Role::kXhtml; }

  void Capture(std::size_t bound) {
    text_.clear();
    text_bound_ = bound;
    capture_depth_ = frames_.size();
  }

  void Close(const Frame& frame) {
    if (capture_depth_ == frames_.size()) {
      capture_depth_ = 0;
      Captured(frame);
    }
    if (frame.role == Role::kItem) EndItem();
  }

  void Captured(const Frame& frame) {
    switch (frame.role) {
      case Role::kFeedLink:
        if (feed_page_.empty()) SetPage(feed_page_, *frame.base, text_);
        break;
      case Role::kItemLink:
        if (item_ && item_->link.empty()) SetPage(item_->link, *frame.base, text_);
        break;
      case Role::kGuid:
        if (item_ && permalink_ != PermaLink::kNo && (permalink_ == PermaLink::kYes || IsWebUrl(Trimmed(text_, " \t\r\n")))) {
          SetPage(item_->permalink, *frame.base, text_);
        }
        break;
      case Role::kHtml:
        TakeHtmlPictures(text_, *frame.base,
                         [this](std::string url, std::uint32_t width) { OfferHtml(std::move(url), width); });
        break;
      default:
        break;
    }
    text_.clear();
  }

  void EndItem() {
    ++items_;
    const Item item = std::move(*item_);
    item_.reset();
    const PictureChoice& tier = !item.media.Empty() ? item.media : !item.html.Empty() ? item.html : item.thumbnails;
    if (tier.Empty() || pictures_.size() >= kMaxFeedItems) return;
    pictures_.push_back({tier.Chosen(), !item.link.empty() ? item.link : item.permalink});
  }

  xmlParserCtxtPtr context_ = nullptr;
  Base document_base_;
  Kind kind_ = Kind::kNone;
  std::string_view own_uri_;
  bool refused_ = false;
  bool skip_end_ = false;
  std::vector<Frame> frames_;
  std::optional<Item> item_;
  PermaLink permalink_ = PermaLink::kUnsaid;
  std::size_t capture_depth_ = 0;  // the depth of the element whose text is captured; 0 for none
  std::size_t text_bound_ = 0;
  std::string text_;
  std::string feed_page_;
  std::size_t items_ = 0;
  std::vector<PictureLink> pictures_;
};

// Runs a reader's step; an exception (no memory) must not unwind through
// libxml2, so it ends the read and refuses what was read.
template <typename Step>
void Guarded(void* data, const Step& step) {
  auto& reader = *static_cast<FeedReader*>(data);
  try {
    step(reader);
  } catch (...) {
    reader.Refuse();
  }
}

struct ContextDeleter {
  void operator()(xmlParserCtxtPtr context) const noexcept { xmlFreeParserCtxt(context); }
};

}  // namespace

FeedRead ParseFeed(std::string_view body, std::string_view content_type, const std::string& url) {
  const std::string utf8 = ToUtf8(body, XmlEncoding(body, content_type));
  if (utf8.size() > INT_MAX) return {};  // libxml2 takes an int; the caller's bound is far below it
  const QuietLibxml quiet;
  const std::unique_ptr<xmlParserCtxt, ContextDeleter> context(xmlNewParserCtxt());
  if (!context) return {};
  FeedReader reader(url);
  reader.SetContext(context.get());

  // Only what the reader needs: no start of document (which would build a
  // tree), no entity lookups, no external subset.
  xmlSAXHandler sax{};
  sax.initialized = XML_SAX2_MAGIC;
  sax.startElementNs = [](void* data, const xmlChar* local, const xmlChar* prefix, const xmlChar* uri, int,
                          const xmlChar**, int count, int, const xmlChar** attributes) {
    Guarded(data, [&](FeedReader& reader) {
      reader.Start(Name(local, prefix, uri), local, prefix, uri, Attributes{attributes, count});
    });
  };
  sax.endElementNs = [](void* data, const xmlChar* local, const xmlChar*, const xmlChar* uri) {
    Guarded(data, [&](FeedReader& reader) { reader.End(local, uri); });
  };
  sax.characters = sax.cdataBlock = [](void* data, const xmlChar* text, int length) {
    Guarded(data, [&](FeedReader& reader) {
      reader.Text(std::string_view(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length)));
    });
  };
  sax.entityDecl = [](void* data, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*) {
    static_cast<FeedReader*>(data)->Refuse();
  };
  sax.unparsedEntityDecl = [](void* data, const xmlChar*, const xmlChar*, const xmlChar*, const xmlChar*) {
    static_cast<FeedReader*>(data)->Refuse();
  };
  sax.serror = [](void* data, xmlErrorPtr error) {
    if (error && error->code == XML_ERR_TAG_NAME_MISMATCH && error->str2) {
      Guarded(data, [&](FeedReader& reader) { reader.Mismatch(error->str2); });
    }
  };
  *context->sax = sax;
  context->userData = &reader;
  // Told the text is UTF-8 (and to ignore the declaration, which names the
  // encoding it came in); no network; no entity substitution. The result is
  // no tree but what libxml2 builds of a DTD's entities before the reader
  // refuses them ("for expat compatibility in SAX mode"), to be freed.
  xmlFreeDoc(xmlCtxtReadMemory(context.get(), utf8.data(), static_cast<int>(utf8.size()), url.c_str(), "UTF-8",
                               XML_PARSE_RECOVER | XML_PARSE_NONET | XML_PARSE_IGNORE_ENC | XML_PARSE_NOERROR |
                                   XML_PARSE_NOWARNING));
  return reader.Result();
}
