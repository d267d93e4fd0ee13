// The pictures of a feed: RSS 2.0 with <enclosure>, Media RSS (media:content,
// and from a media:group the largest picture) and Atom (<link
// rel="enclosure">), read with expat.
//
// Bounds: the caller bounds the text (WebLimits::text_bytes); a feed gives at
// most kMaxFeedItems pictures and a page link of at most kMaxLinkText bytes.
// A document whose elements nest deeper than kMaxFeedDepth is refused as it
// is read: expat keeps some 150 bytes an open element, so the text's bound
// alone would let 4 MiB of "<a>" cost 200 MiB. Entity declarations are
// refused outright, so neither an external entity nor an entity expansion
// (billion laughs) is ever read or expanded; expat's own amplification
// limits stay on behind that.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "picturelink.h"

inline constexpr std::size_t kMaxFeedItems = 1000;
inline constexpr std::size_t kMaxLinkText = 8192;
// libxml2's default bound on the depth of XML, which feeds are written for;
// a feed's items sit 3 deep, their media 5.
inline constexpr int kMaxFeedDepth = 256;

// The items of an RSS or Atom document that carry a JPEG picture (by its
// type, or by a .jpg, .jpeg, .jpe or .jfif name where no type is given), with
// every URL resolved against `base` and only http(s) URLs kept. An item's
// page is its link, else the feed's, else the picture. Nothing when
// the text is not a well-formed RSS or Atom document or declares an entity.
// Besides the encodings expat reads itself (UTF-8, UTF-16, ISO-8859-1,
// US-ASCII), a text may be in any single-byte encoding the system's iconv
// knows, such as windows-1252; multi-byte ones such as Shift_JIS are refused.
std::optional<std::vector<PictureLink>> ParseFeed(std::string_view text, const std::string& base);

// Whether a picture's declared type, or its URL's name where the type is
// empty, says JPEG.
bool SaysJpeg(std::string_view type, const std::string& url);
