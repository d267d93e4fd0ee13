#include "sourcestate.h"

#include <algorithm>

using nlohmann::json;

SourceState LoadSourceState(std::string_view text, const std::string& url, std::int64_t retry) {
  const SourceState none{.url = url, .retry = retry};
  const json saved = json::parse(text, nullptr, false);
  if (!saved.is_object()) return none;
  if (const auto kind = saved.find("kind"); kind != saved.end() && !kind->is_string()) return none;
  SourceState state;
  try {
    saved.get_to(state);
  } catch (const json::exception&) {
    return none;
  }
  if (state.url != url) return none;
  state.retry = std::max(retry, state.retry);
  if ((state.kind == SourceKind::kFeed && state.feed.empty()) ||
      (state.kind == SourceKind::kWiki && state.api.empty())) {
    state.kind = SourceKind::kUnknown;
  }
  return state;
}

std::string SourceStateText(const SourceState& state) {
  // Invalid UTF-8 from a server is replaced, not thrown over.
  return json(state).dump(-1, ' ', false, json::error_handler_t::replace);
}
