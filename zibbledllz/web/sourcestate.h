// What a web source knows between processes, kept in its state file
// (sourcefiles.h): what kind of source it is and the feed or wiki it leads
// to, the validators of its last read, its back-off, and where a category's
// listing stands, and what its last read came to. Read and written by
// nlohmann-json from the members themselves: each member's name is its key
// in the file, the kind and the outcome strings, a continuation an object of
// the API's names and values. A member a file lacks (one an older version
// wrote) takes its default.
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

// What a source's last read, or the downloads of its pictures, came to; the
// words a user reads for each are OutcomeWords'. The last three are set by
// the picture conversion and the metered-connection check.
enum class SourceOutcome {
  kNone,              // not read yet
  kRead,              // a feed or a category read, with `number` pictures
  kNotModified,       // a feed asked again with its validators: 304
  kHostNotFound,      // the name lookup failed
  kNoConnection,      // refused, timed out, cut off, or TLS failed otherwise
  kTlsUntrusted,      // a certificate no trusted CA signed
  kHttpStatus,        // an answer other than 200 or 304: status `number`
  kNotAFeed,          // 200, but no feed, nor a page naming a feed or a wiki
  kNoPictures,        // a feed or category without pictures
  kPicturesUnusable,  // every picture tried was too large, or no picture
  kPicturesTooSmall,
  kNotConverted,
  kMetered,
};

NLOHMANN_JSON_SERIALIZE_ENUM(SourceOutcome, {{SourceOutcome::kNone, ""},
                                             {SourceOutcome::kRead, "read"},
                                             {SourceOutcome::kNotModified, "not-modified"},
                                             {SourceOutcome::kHostNotFound, "host-not-found"},
                                             {SourceOutcome::kNoConnection, "no-connection"},
                                             {SourceOutcome::kTlsUntrusted, "tls-untrusted"},
                                             {SourceOutcome::kHttpStatus, "http-status"},
                                             {SourceOutcome::kNotAFeed, "not-a-feed"},
                                             {SourceOutcome::kNoPictures, "no-pictures"},
                                             {SourceOutcome::kPicturesUnusable, "pictures-unusable"},
                                             {SourceOutcome::kPicturesTooSmall, "pictures-too-small"},
                                             {SourceOutcome::kNotConverted, "not-converted"},
                                             {SourceOutcome::kMetered, "metered"}})

// The outcome as a user reads it: "read with 12 pictures", "HTTP status 404".
std::string OutcomeWords(SourceOutcome outcome, std::int64_t number);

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
  SourceOutcome outcome = SourceOutcome::kNone;
  std::int64_t outcome_number = 0;  // the pictures read, or the HTTP status
  std::int64_t outcome_time = 0;    // when, in seconds since the epoch

  bool operator==(const SourceState&) const = default;
  NLOHMANN_DEFINE_TYPE_INTRUSIVE_WITH_DEFAULT(SourceState, url, kind, feed, etag, last_modified, read, retry,
                                              failures, api, title, listing, next, outcome,
                                              outcome_number, outcome_time)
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
