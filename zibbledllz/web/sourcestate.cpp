/*
 * Turns a source's state file into a SourceState and back through nlohmann-json, and refuses text
 * that does not fit this source. It also gives the words each outcome is logged with.
 */
#include "sourcestate.h"

#include <algorithm>

using nlohmann::json;

SourceState LoadSourceState(std::string_view text, const std::string& url, std::int64_t retry) {
  const SourceState none{.url = url, .retry = retry};
  // With exceptions off, text that does not parse gives a discarded value, which is no object and
  // so is refused.
  const json saved = json::parse(text, nullptr, false);
  if (!saved.is_object()) return none;
  if (const auto kind = saved.find("kind"); kind != saved.end() && !kind->is_string()) return none;
  SourceState state;
  try {
    saved.get_to(state);
  } catch (const json::exception&) {
    return none;
  }
  // Text written for another URL is ignored, and the source starts afresh.
  if (state.url != url) return none;
  // The later retry wins: a file saying 500 and a caller saying 800 give 800.
  state.retry = std::max(retry, state.retry);
  if ((state.kind == SourceKind::kFeed && state.feed.empty()) ||
      (state.kind == SourceKind::kWiki && state.api.empty())) {
    // The kind falls back to unknown, so the next step discovers the source again.
    state.kind = SourceKind::kUnknown;
  }
  return state;
}

std::string SourceStateText(const SourceState& state) {
  // Invalid UTF-8 from a server is replaced, not thrown over.
  return json(state).dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string OutcomeWords(SourceOutcome outcome, std::int64_t number) {
  switch (outcome) {
    case SourceOutcome::kNone:
      return "not read yet";
    case SourceOutcome::kRead:
      return "read with " + std::to_string(number) + (number == 1 ? " picture" : " pictures");
    case SourceOutcome::kNotModified:
      return "not modified";
    case SourceOutcome::kHostNotFound:
      return "host not found";
    case SourceOutcome::kNoConnection:
      return "connection refused or timed out";
    case SourceOutcome::kTlsUntrusted:
      return "TLS certificate not trusted";
    case SourceOutcome::kHttpStatus:
      return "HTTP status " + std::to_string(number);
    case SourceOutcome::kNotAFeed:
      return "not a feed, nor a page naming one";
    case SourceOutcome::kNoPictures:
      return "a feed without pictures";
    case SourceOutcome::kPicturesUnusable:
      return "pictures too large, or not pictures";
    case SourceOutcome::kPicturesTooSmall:
      return "pictures too small";
    case SourceOutcome::kNotConverted:
      return "pictures could not be converted";
    case SourceOutcome::kMetered:
      return "paused on a metered connection";
  }
  // An outcome outside the enum's names gives no words.
  return "";
}
