// The pictures of a feed: RSS 0.9x, 1.0 (RDF) and 2.0, Atom 0.3 and 1.0,
// with Media RSS; for each item one picture, chosen as picturechoice.h says,
// with the item's page.
//
// The text is made UTF-8 first, from the encoding RFC 7303 names (charset.h),
// and read with libxml2's SAX2 parser as a stream, never a tree, keeping
// xml:base on a stack of the open elements' bases. libxml2 recovers from
// markup faults (a stray "&", an unclosed or mismatched tag, an unquoted
// attribute), so the items before and after a fault are read.
//
// Bounds: the caller bounds the text (WebLimits::text_bytes); a feed gives at
// most kMaxFeedItems pictures and page links and xml:base values of at most
// kMaxLinkText bytes; of each HTML text of an item the first kMaxItemHtml
// bytes are read. A document whose elements nest deeper than kMaxFeedDepth
// is refused as it is read: libxml2 and this reader keep some 100 bytes an
// open element, so the text's bound alone would let 4 MiB of "<a>" cost
// 140 MB. A document
// is refused at its first entity declaration, so no entity, external or
// internal (billion laughs), is ever read or expanded; no external DTD is
// loaded, and the parser asks the network for nothing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "picturelink.h"

inline constexpr std::size_t kMaxFeedItems = 1000;
inline constexpr std::size_t kMaxLinkText = 8192;
inline constexpr std::size_t kMaxItemHtml = 1 << 20;
// libxml2's own bound on the depth of XML, which feeds are written for; a
// feed's items sit 3 deep, their media 5.
inline constexpr int kMaxFeedDepth = 256;

// What a text gave, and what it was.
struct FeedRead {
  enum class Kind {
    kNotFeed,  // no RSS, RDF or Atom document: a web page, JSON, noise
    kRefused,  // refused as it was read: an entity declaration, nesting deeper than the bound
    kFeed,     // a feed, read as far as it goes
  };
  Kind kind = Kind::kNotFeed;
  std::size_t items = 0;              // the feed's items and entries, with a picture or without
  std::vector<PictureLink> pictures;  // one for each item that offers one, in the feed's order
};

// The feed `body` as it came with its HTTP Content-Type from `url` (after
// redirects), against which relative URLs resolve. Only pictures of a listed
// format (picturechoice.h) are candidates, and only http(s) URLs are kept.
// An item's page is its link (RSS's <link>, Atom's alternate link), else its
// <guid> when that is a permalink (isPermaLink="true", or no isPermaLink and
// an absolute http(s) URL), else the feed's link, else the picture.
FeedRead ParseFeed(std::string_view body, std::string_view content_type, const std::string& url);
