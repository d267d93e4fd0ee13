// The fuzz targets of the web readers: a first byte "0", "1", ... chooses the
// Content-Type a text comes with from the target's list and is not part of
// the text, so that what HTTP says is reached; any other first byte means no
// Content-Type, and the seeds, which start with "<", are read whole.
#pragma once

#include <span>
#include <string_view>

inline std::string_view TakeContentType(std::string_view& text, std::span<const std::string_view> types) {
  if (text.empty() || text[0] < '0' || static_cast<std::size_t>(text[0] - '0') >= types.size()) return {};
  const std::string_view type = types[static_cast<std::size_t>(text[0] - '0')];
  text.remove_prefix(1);
  return type;
}
