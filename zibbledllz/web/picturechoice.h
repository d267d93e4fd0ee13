// Which picture of a feed's item is handed out, and which formats the web
// sources list at all.
//
// An item may offer a picture several times over: an enclosure, media:content
// at several sizes, <img> elements in its HTML, thumbnails. They are
// candidates in three tiers, and the first tier that holds one decides:
//   1. its enclosures and media:content, inside a media:group or not;
//   2. the <img> elements of its description, content:encoded or Atom
//      content (src and each srcset entry); an <img> declared under
//      kMinImgSide pixels on a side is none (icons, tracking pixels);
//   3. its media:thumbnail elements.
// HTML comes second because it is where feeds put what is shown beside the
// text: Flickr's Atom feed declares its 240-pixel <img> and names the
// 1024-pixel photo in an enclosure without a size, and a WordPress.com feed
// carries the full-size photo as media:content besides its <img> srcset.
// Within a tier the narrowest candidate at least kFullWidth wide wins: it
// fills the common screens pixel for pixel and spares bandwidth, the cache
// and the 64 MiB bound; else the widest declared. Candidates without a
// declared width come after every declared one, the last of them first, as
// feeds that size nothing list a small picture before the full-size one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

inline constexpr std::uint32_t kFullWidth = 1920;
inline constexpr std::uint32_t kMinImgSide = 200;

// Whether the web sources list a picture of this declared type, or of this
// URL's name where no type is declared. The one place that says which
// formats that is: every format the library reads locally (photoformat.h)
// but camera raw files, whose previews are rarely worth their download:
// JPEG, PNG, WebP, AVIF, HEIC and HEIF, GIF, TIFF and JPEG XL, by their
// media types or their names' extensions. Those of other formats than JPEG
// are turned into JPEG once, as they are downloaded (downloader.h).
bool IsListedFormat(std::string_view type, const std::string& url);

// The choice within one tier, made as candidates come, so that an item with
// thousands of <img> elements costs three URLs.
class PictureChoice {
 public:
  // A candidate, its URL resolved; `width` is 0 when none is declared.
  void Offer(std::string url, std::uint32_t width);
  bool Empty() const { return Chosen().empty(); }
  // The chosen URL, empty when nothing was offered.
  const std::string& Chosen() const;

 private:
  struct Candidate {
    std::string url;
    std::uint32_t width = 0;
  };
  Candidate narrowest_full_;  // the narrowest at least kFullWidth wide
  Candidate widest_;          // the widest declared
  std::string last_undeclared_;
};
