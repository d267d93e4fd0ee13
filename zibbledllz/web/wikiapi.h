// A MediaWiki's API as a category source needs it: where the category's page
// names its title, and the category's pictures (files of the formats the
// web sources list, picturechoice.h) with their description pages, a page
// of files a request, read with nlohmann-json.
//
// Bounds: the caller bounds each answer (WebLimits::text_bytes); an answer
// gives at most kMaxWikiFiles files and kMaxContinue continuation values.
// An answer whose objects and arrays nest deeper than kMaxJsonDepth is
// refused as it is read: each level costs the parser some 80 bytes, so the
// text's bound alone would let 4 MiB of "[" cost 300 MiB.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "picturelink.h"

inline constexpr std::size_t kMaxWikiFiles = 5000;
inline constexpr std::size_t kMaxContinue = 16;
// The API's answers nest some 5 deep.
inline constexpr int kMaxJsonDepth = 64;

// Wikimedia renders only its standard widths (960, 1280, 1920, 3840, ...)
// and answers others with 429. 1920 fills the width of the most common
// screens at their own pixels; 3840 would cost four times the bytes, the
// download time and the cache's room for every picture, for the few screens
// wider than 1920 that the program fills by scaling up either way. A
// picture narrower than this comes at its own size.
inline constexpr int kWikiWidth = 1920;

// The parameters that continue a listing, as the API names them.
struct Continuation : std::vector<std::pair<std::string, std::string>> {
  using vector::vector;
};

// A continuation kept in a source's state (sourcestate.h): an object of the
// names and their values. Read back, a value that is no string is skipped,
// and anything but an object is an empty continuation.
void to_json(nlohmann::json& object, const Continuation& next);
void from_json(const nlohmann::json& object, Continuation& next);

// The API's URL from a page's EditURI link (which asks for action=rsd).
std::optional<std::string> ApiUrl(const std::string& edit_uri);

// The request for the wiki's article path.
std::optional<std::string> SiteInfoRequest(const std::string& api);

// The page's title from its URL: a "title" parameter, else the path after
// the wiki's article path (siteinfo's "articlepath", such as "/wiki/$1").
// Nothing when the answer is not a siteinfo answer or the URL does not fit.
std::optional<std::string> PageTitle(std::string_view siteinfo, const std::string& page_url);

// The request for the next page of the category's files, scaled to
// kWikiWidth, `limit` files a request.
std::optional<std::string> CategoryRequest(const std::string& api, const std::string& title,
                                           unsigned limit, const Continuation& from);

struct CategoryPage {
  // The pictures that came with their URLs: the scaled picture when the wiki
  // renders it as JPEG or PNG, else the original, and the file's
  // description page.
  std::vector<PictureLink> files;
  Continuation next;  // empty when the listing is complete
};

// One answer to CategoryRequest, URLs resolved against `api`. Files whose
// imageinfo is still to come (the API scales 50 a request) are left for the
// answer that continues with them. Nothing for an error answer or anything
// but a query answer.
std::optional<CategoryPage> ParseCategoryPage(std::string_view answer, const std::string& api);
