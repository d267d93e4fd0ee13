// libFuzzer target: arbitrary bytes as a web page whose links may name a feed
// or a wiki's API, with a Content-Type its first byte may choose
// (fuzz_content_type.h). Whatever comes, the reader keeps its bounds and
// hands out only http(s) URLs.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_content_type.h"
#include "htmlpage.h"

namespace {

constexpr std::string_view kContentTypes[] = {
    "text/html", "text/html; charset=shift_jis", "text/html; charset=utf-16", "text/html; charset=windows-1251",
};

bool Web(const std::string& url) { return url.starts_with("http://") || url.starts_with("https://"); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view html(reinterpret_cast<const char*>(data), size);
  const std::string_view content_type = TakeContentType(html, kContentTypes);
  const PageLinks links = ReadPageLinks(html, content_type, "https://wiki.example/wiki/Category:Pictures");
  if (links.feeds.size() > kMaxPageFeeds) __builtin_trap();
  for (const std::string& feed : links.feeds) {
    if (!Web(feed)) __builtin_trap();
  }
  if (links.edit_uri && !Web(*links.edit_uri)) __builtin_trap();
  return 0;
}
