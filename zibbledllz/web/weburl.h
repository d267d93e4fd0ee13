// Web addresses, read with libcurl's URL parser: the one the transfers use,
// so a URL the library resolves is the URL it fetches.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Whether the text is an absolute http:// or https:// URL (the scheme in any
// letter case) that the parser accepts.
bool IsWebUrl(std::string_view text);

// `ref` resolved against the absolute URL `base`, as a browser resolves a
// link: relative, protocol-relative ("//host/path") or absolute. Blanks
// around `ref` are dropped and non-ASCII bytes percent-encoded. Nothing when
// `ref` is empty or cannot be parsed, or when the result is no http(s) URL.
std::optional<std::string> ResolveUrl(const std::string& base, std::string_view ref);

// The URL's path, percent-decoded; nothing when it cannot be parsed.
std::optional<std::string> UrlPath(const std::string& url);

// The value of the query's first `name` parameter, decoded ("+" is a blank);
// nothing when the URL has none.
std::optional<std::string> QueryValue(const std::string& url, std::string_view name);

// The URL with its query and fragment replaced by the parameters, each
// percent-encoded.
std::optional<std::string> WithQuery(const std::string& url,
                                     const std::vector<std::pair<std::string, std::string>>& params);
