/*
 * Reproduces libcurl's choice of proxy so the result is known before a request is made.
 * ChooseProxy takes the settings' proxy or the environment's for the scheme, drops it when
 * NoProxyNames matches the host, and parses the proxy URL with libcurl's own URL parser to find
 * its host, port and whether the server's name is looked up locally. NoProxyNames matches names by
 * equality or a dot-bounded suffix, and numeric hosts by address or CIDR range through InRange.
 */
#include "proxy.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <optional>

#include "asciitext.h"

namespace {

// An unset variable and an empty one both read as empty.
std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The proxy libcurl takes from the environment for the scheme. For http only
// the lower-case name counts: HTTP_PROXY may be set by a request's header in
// CGI programs.
std::string ProxyFromEnvironment(std::string_view scheme) {
  // Any scheme other than "https" reads http_proxy.
  std::string proxy = scheme == "https" ? Variable("https_proxy") : Variable("http_proxy");
  if (proxy.empty() && scheme == "https") proxy = Variable("HTTPS_PROXY");
  if (proxy.empty()) proxy = Variable("all_proxy");
  if (proxy.empty()) proxy = Variable("ALL_PROXY");
  return proxy;
}

struct UrlDeleter {
  void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};
struct TextDeleter {
  void operator()(char* text) const noexcept { curl_free(text); }
};

// The host is asked for in punycode, so an internationalized name comes back in ASCII; the text is
// copied before `owned` frees libcurl's buffer.
std::optional<std::string> Part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, part == CURLUPART_HOST ? CURLU_PUNYCODE : 0) != CURLUE_OK) return std::nullopt;
  const std::unique_ptr<char, TextDeleter> owned(text);
  return std::string(text);
}

// An address in network order, and how many bytes it has; nothing when the
// text is no numeric address of that family.
std::optional<std::string> Address(int family, const std::string& text) {
  unsigned char bytes[16];
  if (inet_pton(family, text.c_str(), bytes) != 1) return std::nullopt;
  // inet_pton writes 4 bytes for AF_INET and 16 for AF_INET6, so the result's length matches the
  // family and InRange's indexing stays inside it.
  return std::string(reinterpret_cast<const char*>(bytes), family == AF_INET ? 4 : 16);
}

bool InRange(int family, const std::string& host, std::string_view token) {
  const std::size_t slash = token.find('/');
  const std::optional<std::string> range = Address(family, std::string(token.substr(0, slash)));
  const std::optional<std::string> address = Address(family, host);
  if (!range || !address) return false;
  const int most = family == AF_INET ? 32 : 128;
  int bits = most;
  if (slash != std::string_view::npos) {
    const std::string count(token.substr(slash + 1));
    char* end = nullptr;
    bits = static_cast<int>(std::strtol(count.c_str(), &end, 10));
    if (count.empty() || *end || bits < 0 || bits > most) return false;
  }
  for (int bit = 0; bit < bits; ++bit) {
    // Bits counted from the high end of each byte: bit 9 is in byte 1 under mask 0x40.
    const int mask = 0x80 >> (bit % 8);
    if (((*range)[bit / 8] & mask) != ((*address)[bit / 8] & mask)) return false;
  }
  return true;
}

}  // namespace

bool NoProxyNames(std::string_view list, std::string_view host) {
  // "*" counts only when the list is nothing else.
  if (Trimmed(list) == "*") return true;
  std::string name = AsciiLower(host);
  int family = 0;
  // "[::1]" becomes "::1" compared as IPv6, a dotted IPv4 address stays as written, and a name
  // loses a trailing dot, so "example.com." matches as "example.com".
  if (name.size() > 2 && name.front() == '[' && name.back() == ']') {
    name = name.substr(1, name.size() - 2);
    family = AF_INET6;
  } else if (Address(AF_INET, name)) {
    family = AF_INET;
  } else if (!name.empty() && name.back() == '.') {
    name.pop_back();
  }
  std::size_t at = 0;
  while (at < list.size()) {
    // Commas, spaces and tabs separate tokens; runs of them give empty tokens, which are skipped.
    const std::size_t end = list.find_first_of(", \t", at);
    std::string token = AsciiLower(list.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    at = end == std::string_view::npos ? list.size() : end + 1;
    if (token.empty()) continue;
    // A numeric host is compared only with addresses and ranges; name tokens never match it.
    if (family != 0) {
      if (token.size() > 2 && token.front() == '[') token = token.substr(1, token.find(']') - 1);
      if (InRange(family, name, token)) return true;
      continue;
    }
    if (token.back() == '.') token.pop_back();
    if (!token.empty() && token.front() == '.') token.erase(0, 1);
    if (token.empty()) continue;
    if (name == token) return true;
    if (name.size() > token.size() && name.ends_with(token) && name[name.size() - token.size() - 1] == '.') return true;
  }
  return false;
}

ProxyChoice ChooseProxy(const std::string& setting, std::string_view scheme, std::string_view host) {
  ProxyChoice choice;
  // A non-empty setting replaces the environment outright, but no_proxy still applies to it.
  const std::string proxy = setting.empty() ? ProxyFromEnvironment(scheme) : setting;
  if (proxy.empty()) return choice;
  std::string no_proxy = Variable("no_proxy");
  if (no_proxy.empty()) no_proxy = Variable("NO_PROXY");
  if (NoProxyNames(no_proxy, host)) return choice;

  const std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  // CURLU_GUESS_SCHEME lets a bare "host:port" parse, and CURLU_NON_SUPPORT_SCHEME accepts schemes
  // the libcurl build lacks.
  if (!url || curl_url_set(url.get(), CURLUPART_URL, proxy.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_GUESS_SCHEME) !=
                  CURLUE_OK) {
    // libcurl would refuse it too: the request fails rather than bypass it.
    choice.proxy = proxy;
    return choice;
  }
  const std::string proxy_scheme = AsciiLower(Part(url.get(), CURLUPART_SCHEME).value_or("http"));
  choice.proxy = proxy;
  choice.host = Part(url.get(), CURLUPART_HOST).value_or("");
  const std::optional<std::string> port = Part(url.get(), CURLUPART_PORT);
  // Without a port, an https proxy defaults to 443 and every other scheme to 1080.
  choice.port = port ? std::strtol(port->c_str(), nullptr, 10) : proxy_scheme == "https" ? 443 : 1080;
  // Only these two names the server locally; "socks4a" and "socks5h" leave the lookup to the
  // proxy.
  choice.names_server = proxy_scheme == "socks4" || proxy_scheme == "socks5";
  return choice;
}
