// The links of an ordinary web page that lead to pictures: the feeds its
// <link rel="alternate"> elements name, as blogs and galleries carry them,
// and the EditURI link every MediaWiki page carries, which names the wiki's
// API. Real HTML is not XML, so it is read with libxml2's HTML parser, as a
// stream of elements without building a tree.
//
// Bounds: the caller bounds the text (WebLimits::text_bytes); at most
// kMaxPageFeeds feed links are kept.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::size_t kMaxPageFeeds = 8;

struct PageLinks {
  std::vector<std::string> feeds;       // RSS and Atom feeds, in the page's order
  std::optional<std::string> edit_uri;  // the first EditURI link
};

// The page's links, resolved against its <base href> when it has one, else
// against `url`; only http(s) URLs are kept.
PageLinks ReadPageLinks(std::string_view html, const std::string& url);

// Undoes libxml2's global set-up when the library is unloaded.
void PageReaderUnload() noexcept;
