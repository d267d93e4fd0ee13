#include "htmlpage.h"

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>

#include <cstring>
#include <memory>

#include "asciitext.h"
#include "weburl.h"

namespace {

struct ContextDeleter {
  void operator()(htmlParserCtxtPtr context) const noexcept { htmlFreeParserCtxt(context); }
};

// Whether the blank-separated rel list holds `token` (in any letter case).
bool HasRel(const char* rel, std::string_view token) {
  const std::string list = AsciiLower(rel ? rel : "");
  std::size_t at = 0;
  while (at < list.size()) {
    const std::size_t start = list.find_first_not_of(" \t\r\n\f", at);
    if (start == std::string::npos) break;
    const std::size_t end = std::min(list.find_first_of(" \t\r\n\f", start), list.size());
    if (std::string_view(list).substr(start, end - start) == token) return true;
    at = end;
  }
  return false;
}

struct Reader {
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

void Ignore(void*, xmlErrorPtr) {}

bool global_set_up = false;  // under the library's lock, as every call

}  // namespace

void PageReaderUnload() noexcept {
  if (global_set_up) xmlCleanupParser();
  global_set_up = false;
}

PageLinks ReadPageLinks(std::string_view html, const std::string& url) {
  Reader reader{url, false, {}};
  htmlSAXHandler sax{};
  sax.startElement = [](void* data, const xmlChar* name, const xmlChar** attributes) {
    static_cast<Reader*>(data)->Element(reinterpret_cast<const char*>(name),
                                        reinterpret_cast<const char**>(attributes));
  };
  // Structured errors to a handler that drops them, so nothing goes to
  // stderr; the page is read as far as it can be, as browsers do.
  sax.initialized = XML_SAX2_MAGIC;
  sax.serror = Ignore;
  if (!global_set_up) xmlInitParser();
  global_set_up = true;
  const std::unique_ptr<htmlParserCtxt, ContextDeleter> context(
      htmlCreatePushParserCtxt(&sax, &reader, nullptr, 0, nullptr, XML_CHAR_ENCODING_NONE));
  if (!context) return {};
  htmlCtxtUseOptions(context.get(), HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
  // libxml2 takes an int length: fed in slices. htmlParseChunk returns the
  // last error it met, nearly always one it recovered from; only disableSAX,
  // which libxml2 2.9 offers no call to read, says that it has stopped.
  constexpr std::size_t kSlice = 1 << 20;
  for (std::size_t at = 0; at < html.size(); at += kSlice) {
    const std::size_t size = std::min(kSlice, html.size() - at);
    if (htmlParseChunk(context.get(), html.data() + at, static_cast<int>(size), 0) != 0 &&
        context->disableSAX) {
      break;
    }
  }
  htmlParseChunk(context.get(), nullptr, 0, 1);
  return reader.links;
}
