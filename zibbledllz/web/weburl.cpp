#include "weburl.h"

#include <curl/curl.h>

#include <memory>

#include "asciitext.h"

namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

struct TextDeleter {
  void operator()(char* text) const noexcept { curl_free(text); }
};

std::optional<std::string> Part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK) return std::nullopt;
  const std::unique_ptr<char, TextDeleter> owned(text);
  return std::string(text);
}

UrlHandle Parse(const std::string& url) {
  UrlHandle handle(curl_url());
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return nullptr;
  return handle;
}

bool WebScheme(CURLU* url) {
  const std::optional<std::string> scheme = Part(url, CURLUPART_SCHEME);
  return scheme == "http" || scheme == "https";
}

}  // namespace

bool IsWebUrl(std::string_view text) {
  const auto scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos) return false;
  const std::string scheme = AsciiLower(text.substr(0, scheme_end));
  if (scheme != "http" && scheme != "https") return false;
  const UrlHandle url = Parse(std::string(text));
  return url && WebScheme(url.get());
}

std::optional<std::string> ResolveUrl(const std::string& base, std::string_view ref) {
  ref = Trimmed(ref, " \t\r\n\f\v");
  if (ref.empty() || ref.find('\0') != std::string_view::npos) return std::nullopt;
  const UrlHandle url = Parse(base);
  if (!url) return std::nullopt;
  const std::string reference(ref);
  if (curl_url_set(url.get(), CURLUPART_URL, reference.c_str(), CURLU_URLENCODE) != CURLUE_OK) {
    return std::nullopt;
  }
  if (!WebScheme(url.get())) return std::nullopt;
  return Part(url.get(), CURLUPART_URL);
}

std::optional<std::string> UrlPath(const std::string& url) {
  const UrlHandle handle = Parse(url);
  if (!handle) return std::nullopt;
  return Part(handle.get(), CURLUPART_PATH, CURLU_URLDECODE);
}

std::optional<std::string> QueryValue(const std::string& url, std::string_view name) {
  const UrlHandle handle = Parse(url);
  if (!handle) return std::nullopt;
  const std::optional<std::string> query = Part(handle.get(), CURLUPART_QUERY);
  if (!query) return std::nullopt;
  for (const std::string_view pair : Split(*query, '&')) {
    const std::size_t equals = pair.find('=');
    if (pair.substr(0, equals) != name || equals == std::string_view::npos) continue;
    std::string value(pair.substr(equals + 1));
    for (char& c : value) c = c == '+' ? ' ' : c;
    int length = 0;
    char* decoded = curl_easy_unescape(nullptr, value.c_str(), static_cast<int>(value.size()), &length);
    if (!decoded) return std::nullopt;
    const std::unique_ptr<char, TextDeleter> owned(decoded);
    return std::string(decoded, static_cast<std::size_t>(length));
  }
  return std::nullopt;
}

std::optional<std::string> WithQuery(const std::string& url,
                                     const std::vector<std::pair<std::string, std::string>>& params) {
  const UrlHandle handle = Parse(url);
  if (!handle || curl_url_set(handle.get(), CURLUPART_QUERY, nullptr, 0) != CURLUE_OK ||
      curl_url_set(handle.get(), CURLUPART_FRAGMENT, nullptr, 0) != CURLUE_OK) {
    return std::nullopt;
  }
  for (const auto& [name, value] : params) {
    const std::string pair = name + "=" + value;
    if (curl_url_set(handle.get(), CURLUPART_QUERY, pair.c_str(), CURLU_APPENDQUERY | CURLU_URLENCODE) !=
        CURLUE_OK) {
      return std::nullopt;
    }
  }
  return Part(handle.get(), CURLUPART_URL);
}
