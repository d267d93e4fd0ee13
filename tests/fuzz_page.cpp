// libFuzzer target: arbitrary bytes as a web page whose links may name a feed
// or a wiki's API. A first byte "0" to "3" chooses the Content-Type the page
// comes with and is not part of it; any other comes without one. Whatever
// comes, the reader keeps its bounds and hands out only http(s) URLs.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "htmlpage.h"

namespace {

constexpr std::string_view kContentTypes[] = {
    "text/html", "text/html; charset=shift_jis", "text/html; charset=utf-16", "text/html; charset=windows-1251",
};

bool Web(const std::string& url) { return url.starts_with("http://") || url.starts_with("https://"); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view html(reinterpret_cast<const char*>(data), size);
  std::string_view content_type;
  if (!html.empty() && html[0] >= '0' && html[0] < '0' + static_cast<int>(std::size(kContentTypes))) {
    content_type = kContentTypes[html[0] - '0'];
    html.remove_prefix(1);
  }
  const PageLinks links = ReadPageLinks(html, content_type, "https://wiki.example/wiki/Category:Pictures");
  if (links.feeds.size() > kMaxPageFeeds) __builtin_trap();
  for (const std::string& feed : links.feeds) {
    if (!Web(feed)) __builtin_trap();
  }
  if (links.edit_uri && !Web(*links.edit_uri)) __builtin_trap();
  return 0;
}
