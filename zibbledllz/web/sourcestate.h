// What a web source knows between processes, kept in its state file
// (sourcefiles.h): what kind of source it is and the feed or wiki it leads
// to, the validators of its last read, its back-off, and where a category's
// listing stands. Read and written by nlohmann-json from the members
// themselves: each member's name is its key in the file, the kind a string,
// a continuation an object of the API's names and values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "wikiapi.h"

enum class SourceKind { kUnknown, kFeed, kWiki };

// A string it does not know reads as kUnknown, the first entry, and so would
// a value of any other type: LoadSourceState refuses those.
NLOHMANN_JSON_SERIALIZE_ENUM(SourceKind, {{SourceKind::kUnknown, ""},
                                          {SourceKind::kFeed, "feed"},
                                          {SourceKind::kWiki, "wiki"}})

struct SourceState {
  std::string url{};  // the source's, whose state this is
  SourceKind kind = SourceKind::kUnknown;
  std::string feed{};  // a feed's URL: the source's, or the one its page names
  std::string etag{}, last_modified{};
  std::int64_t read = 0;   // when a read or a listing was last complete
  std::int64_t retry = 0;  // not asked before this
  int failures = 0;
  std::string api{}, title{};  // a wiki's
  bool listing = false;        // a category's listing is under way
  Continuation next{};

  bool operator==(const SourceState&) const = default;
  NLOHMANN_DEFINE_TYPE_INTRUSIVE_WITH_DEFAULT(SourceState, url, kind, feed, etag, last_modified, read, retry,
                                              failures, api, title, listing, next)
};

// The state of the source at `url` from its state file's text, waiting at
// least until `retry` (a failure this process saw but could not save). A
// state that knows nothing else when the text is no state, is another
// source's, or holds a value of another type than the one written here: the
// source is then read afresh rather than failing every call. A kind that
// leads nowhere (a feed without its URL, a wiki without its API) is unknown.
SourceState LoadSourceState(std::string_view text, const std::string& url, std::int64_t retry);

// The state file's text.
std::string SourceStateText(const SourceState& state);
