// libFuzzer target: arbitrary bytes as a feed, with a Content-Type its first
// byte may choose (fuzz_content_type.h). Whatever comes, the reader keeps its
// bounds, hands out only http(s) URLs, and gives pictures only for a feed's
// items.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "feed.h"
#include "fuzz_content_type.h"

namespace {

constexpr std::string_view kContentTypes[] = {
    "application/rss+xml",          "text/xml; charset=koi8-r",  "application/atom+xml; charset=utf-16",
    "text/xml; charset=shift_jis",  "text/html; charset=euc-kr", "application/xml; charset=\"gbk\"",
    "application/rdf+xml; charset=windows-1252", "text/plain; charset=utf-8",
};

bool Web(const std::string& url) { return url.starts_with("http://") || url.starts_with("https://"); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string_view content_type = TakeContentType(text, kContentTypes);
  const FeedRead read = ParseFeed(text, content_type, "https://feeds.example/dir/feed.xml?x=1");
  if (read.kind != FeedRead::Kind::kFeed && (read.items > 0 || !read.pictures.empty())) __builtin_trap();
  if (read.pictures.size() > kMaxFeedItems || read.pictures.size() > read.items) __builtin_trap();
  for (const PictureLink& item : read.pictures) {
    if (!Web(item.picture) || !Web(item.page)) __builtin_trap();
  }
  return 0;
}
