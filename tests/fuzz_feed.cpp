// libFuzzer target: arbitrary bytes as a feed. Whatever comes, the reader
// keeps its bounds and hands out only http(s) URLs.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "feed.h"

namespace {

bool Web(const std::string& url) { return url.starts_with("http://") || url.starts_with("https://"); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto items = ParseFeed(text, "https://feeds.example/dir/feed.xml?x=1");
  if (!items) return 0;
  if (items->size() > kMaxFeedItems) __builtin_trap();
  for (const PictureLink& item : *items) {
    if (!Web(item.picture) || !Web(item.page)) __builtin_trap();
  }
  return 0;
}
