// HTML, read with libxml2's HTML parser as a stream of elements without
// building a tree, as real HTML is not XML:
//  - an ordinary web page's links that lead to pictures: the feeds its
//    <link rel="alternate"> elements name, as blogs and galleries carry
//    them, and the EditURI link every MediaWiki page carries, which names
//    the wiki's API;
//  - the pictures of the HTML inside a feed's item: its <img> elements.
// The parser is given UTF-8 (charset.h) and told to ignore what the text
// declares, and writes nothing to standard error (libxml.h).
//
// Bounds: the caller bounds the text (WebLimits::text_bytes); at most
// kMaxPageFeeds feed links are kept, and of an item's HTML the first
// kMaxHtmlImages <img> elements, with at most kMaxSrcsetEntries of each
// srcset, are looked at.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::size_t kMaxPageFeeds = 8;
inline constexpr std::size_t kMaxHtmlImages = 256;
inline constexpr std::size_t kMaxSrcsetEntries = 32;

struct PageLinks {
  std::vector<std::string> feeds;       // RSS and Atom feeds, in the page's order
  std::optional<std::string> edit_uri;  // the first EditURI link
};

// The page's links, resolved against its <base href> when it has one, else
// against `url`; only http(s) URLs are kept. The page's encoding comes from
// its bytes and `content_type` as charset.h says.
PageLinks ReadPageLinks(std::string_view html, std::string_view content_type, const std::string& url);

// What an <img> element says of the picture it shows (its attributes'
// values, empty when absent).
struct ImgElement {
  std::string_view src, srcset, width, height;
};

// Receives a picture's URL, resolved, with the width it is declared with
// (0 when none is).
using TakePicture = std::function<void(std::string url, std::uint32_t width)>;

// The pictures of one <img>: its src with its width attribute, then each
// srcset entry with its "w" width, or its "x" density times the width
// attribute; resolved against `base`, only http(s) URLs. An <img> whose
// width or height attribute is under kMinImgSide (picturechoice.h) gives
// none, and neither does a srcset entry declared under it.
void TakeImgPictures(const ImgElement& img, const std::string& base, const TakePicture& take);

// The pictures of every <img> of an HTML text in UTF-8, in their order.
void TakeHtmlPictures(std::string_view utf8_html, const std::string& base, const TakePicture& take);
