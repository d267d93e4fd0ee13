#include "charset.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <vector>

#include "asciitext.h"

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8
// The part of a text where a declaration or a <meta> charset is looked for.
constexpr std::size_t kPrescanBytes = 1024;

struct IconvCloser {
  void operator()(void* cd) const noexcept { iconv_close(static_cast<iconv_t>(cd)); }
};
using Converter = std::unique_ptr<void, IconvCloser>;

Converter OpenToUtf8(const std::string& encoding) {
  const iconv_t cd = iconv_open("UTF-8", encoding.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return nullptr;
  return Converter(cd);
}

bool Known(const std::string& encoding) { return !encoding.empty() && OpenToUtf8(encoding) != nullptr; }

// The iconv name for a label as browsers read it.
std::string Label(std::string_view label) {
  const std::string name = AsciiLower(Trimmed(label, " \t\r\n\f\"'"));
  for (const char* alias : {"iso-8859-1", "iso8859-1", "iso_8859-1", "latin1", "l1", "us-ascii", "ascii"}) {
    if (name == alias) return "WINDOWS-1252";
  }
  for (const char* alias : {"gb2312", "gbk", "x-gbk", "gb_2312-80", "csgb2312"}) {
    if (name == alias) return "GB18030";
  }
  for (const char* alias : {"shift_jis", "shift-jis", "sjis", "x-sjis", "ms_kanji", "windows-31j"}) {
    if (name == alias) return "CP932";
  }
  for (const char* alias : {"euc-kr", "ks_c_5601-1987", "korean", "windows-949"}) {
    if (name == alias) return "CP949";
  }
  return name;
}

std::optional<std::string> ByteOrderMark(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) return "UTF-8";
  if (text.starts_with("\xFE\xFF")) return "UTF-16BE";
  if (text.starts_with("\xFF\xFE")) return "UTF-16LE";
  return std::nullopt;
}

// UTF-16 without a mark, told by its first character being ASCII, as
// XML's "<" or a blank is.
std::optional<std::string> Utf16ByItsBytes(std::string_view text) {
  if (text.size() < 2) return std::nullopt;
  if (text[0] != 0 && text[1] == 0) return "UTF-16LE";
  if (text[0] == 0 && text[1] != 0) return "UTF-16BE";
  return std::nullopt;
}

// A label made an encoding iconv knows, or empty. "UTF-16" names no byte
// order: the bytes tell it.
std::string Usable(std::string_view label, std::string_view text) {
  std::string name = Label(label);
  if (name == "utf-16") name = Utf16ByItsBytes(text).value_or("UTF-16BE");
  return Known(name) ? name : std::string();
}

bool IsXmlMediaType(std::string_view content_type) {
  const std::string type = AsciiLower(Trimmed(content_type.substr(0, content_type.find(';')), " \t"));
  return type == "text/xml" || type == "application/xml" || type.ends_with("+xml");
}

// The value after `name`, `=` and blanks, up to a quote, blank, ";", "?" or
// ">": a declaration's encoding, a <meta> tag's charset.
std::string ValueAfter(std::string_view text, std::string_view name) {
  const std::size_t at = text.find(name);
  if (at == std::string_view::npos) return {};
  std::string_view rest = text.substr(at + name.size());
  rest.remove_prefix(std::min(rest.size(), rest.find_first_not_of(" \t\r\n")));
  if (!rest.starts_with('=')) return {};
  rest.remove_prefix(1);
  rest.remove_prefix(std::min(rest.size(), rest.find_first_not_of(" \t\r\n\"'")));
  return std::string(rest.substr(0, rest.find_first_of(" \t\r\n\"';?>")));
}

std::string DeclaredEncoding(std::string_view text) {
  if (!text.starts_with("<?xml")) return {};
  const std::string_view declaration = text.substr(0, std::min(text.find("?>"), kPrescanBytes));
  return ValueAfter(declaration, "encoding");
}

std::string MetaCharset(std::string_view text) {
  const std::string head = AsciiLower(text.substr(0, kPrescanBytes));
  for (std::size_t at = head.find("<meta"); at != std::string::npos; at = head.find("<meta", at + 1)) {
    const std::string_view tag = std::string_view(head).substr(at, head.find('>', at) - at);
    std::string charset = ValueAfter(tag, "charset");
    // A page that could say so in ASCII is not UTF-16 (HTML's own rule).
    if (charset.starts_with("utf-16")) return "utf-8";
    if (!charset.empty()) return charset;
  }
  return {};
}

// The text in UTF-8; `replaced` counts the bytes that did not decode.
std::string Decode(std::string_view text, const std::string& encoding, std::size_t& replaced) {
  Converter converter = OpenToUtf8(encoding);
  if (!converter) converter = OpenToUtf8("UTF-8");
  const auto cd = static_cast<iconv_t>(converter.get());
  std::string out;
  out.reserve(text.size() + text.size() / 2 + 16);
  char buffer[16384];
  char* in = const_cast<char*>(text.data());  // iconv's signature; it only reads
  std::size_t in_left = text.size();
  while (in_left > 0) {
    char* out_at = buffer;
    std::size_t out_left = sizeof buffer;
    const std::size_t done = iconv(cd, &in, &in_left, &out_at, &out_left);
    out.append(buffer, static_cast<std::size_t>(out_at - buffer));
    if (done != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
    // A byte that starts no character here (EILSEQ), or a character cut
    // short by the end of the text (EINVAL): one byte is lost.
    out += kReplacement;
    ++in;
    --in_left;
    ++replaced;
  }
  return out;
}

// The characters XML 1.0 does not allow, each made U+FFFD: libxml2 would
// stop at the first NUL and drop the text around other controls.
void ReplaceNonXmlCharacters(std::string& text) {
  std::string out;
  std::size_t copied = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') {
      length = 1;
    } else if (byte == 0xEF && text.compare(i, 2, "\xEF\xBF") == 0 && i + 2 < text.size() &&
               (text[i + 2] == '\xBE' || text[i + 2] == '\xBF')) {
      length = 3;
    }
    if (length == 0) continue;
    out.append(text, copied, i - copied);
    out += kReplacement;
    copied = i + length;
    i += length - 1;
  }
  if (copied == 0) return;
  out.append(text, copied);
  text.swap(out);
}

}  // namespace

std::string HttpCharset(std::string_view content_type) {
  const std::vector<std::string_view> parts = Split(content_type, ';');
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const std::string_view parameter = Trimmed(parts[i], " \t");
    const std::size_t equals = parameter.find('=');
    if (equals == std::string_view::npos) continue;
    if (AsciiLower(Trimmed(parameter.substr(0, equals), " \t")) != "charset") continue;
    return std::string(Trimmed(parameter.substr(equals + 1), " \t\"'"));
  }
  return {};
}

std::string XmlEncoding(std::string_view text, std::string_view content_type) {
  if (std::optional<std::string> mark = ByteOrderMark(text)) return *mark;
  const std::string http = Usable(HttpCharset(content_type), text);
  const bool xml_type = IsXmlMediaType(content_type);
  if (xml_type && !http.empty()) return http;
  if (std::optional<std::string> utf16 = Utf16ByItsBytes(text)) return *utf16;
  if (std::string declared = Usable(DeclaredEncoding(text), text); !declared.empty()) return declared;
  if (!http.empty()) return http;
  return "UTF-8";
}

std::string HtmlEncoding(std::string_view text, std::string_view content_type) {
  if (std::optional<std::string> mark = ByteOrderMark(text)) return *mark;
  if (std::string http = Usable(HttpCharset(content_type), text); !http.empty()) return http;
  if (std::string meta = Usable(MetaCharset(text), text); !meta.empty()) return meta;
  std::size_t replaced = 0;
  Decode(text, "UTF-8", replaced);
  return replaced == 0 ? "UTF-8" : "WINDOWS-1252";
}

std::string ToUtf8(std::string_view text, const std::string& encoding) {
  std::size_t replaced = 0;
  std::string utf8 = Decode(text, encoding, replaced);
  if (utf8.starts_with("\xEF\xBB\xBF")) utf8.erase(0, 3);
  ReplaceNonXmlCharacters(utf8);
  return utf8;
}
