// Which proxy a request goes through, worked out as libcurl would, so that
// the download thread can look up the proxy's name (and the server's where
// the request goes straight to it) before libcurl needs it (hostlookup.h):
// the settings' proxy, else the environment's for the URL's scheme
// (http_proxy for http, https_proxy or HTTPS_PROXY for https, then
// all_proxy or ALL_PROXY), unless no_proxy (or NO_PROXY) names the host.
// libcurl is then told the choice, and no_proxy no longer applies there.
#pragma once

#include <string>
#include <string_view>

struct ProxyChoice {
  std::string proxy;       // empty: straight to the server
  std::string host;        // the proxy's host name, when there is a proxy
  long port = 0;           // the proxy's port
  bool names_server = false;  // the server's name is looked up here, not by the proxy (SOCKS4, SOCKS5)
};

// `setting` is the settings file's proxy, empty when none; `scheme` and
// `host` are the request URL's.
ProxyChoice ChooseProxy(const std::string& setting, std::string_view scheme, std::string_view host);

// Whether a no_proxy list names `host`, as libcurl reads the list: "*" alone
// names every host; otherwise names separated by commas or blanks, each also
// naming its subdomains (a leading dot changes nothing), and for a numeric
// host, addresses or CIDR ranges.
bool NoProxyNames(std::string_view list, std::string_view host);
