// libFuzzer target: arbitrary bytes as a wiki API's answers (a page of a
// category's files, the site's article path). Whatever comes, the reader
// keeps its bounds, hands out only http(s) URLs, and the continuation it
// gives makes the next request.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "wikiapi.h"

namespace {

bool Web(const std::string& url) { return url.starts_with("http://") || url.starts_with("https://"); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view answer(reinterpret_cast<const char*>(data), size);
  const std::string api = "https://wiki.example/w/api.php";
  PageTitle(answer, "https://wiki.example/wiki/Category:Pictures");
  const auto page = ParseCategoryPage(answer, api);
  if (!page) return 0;
  if (page->files.size() > kMaxWikiFiles || page->next.size() > kMaxContinue) __builtin_trap();
  for (const PictureLink& file : page->files) {
    if (!Web(file.picture) || !Web(file.page)) __builtin_trap();
  }
  if (!CategoryRequest(api, "Category:Pictures", 50, page->next)) __builtin_trap();
  return 0;
}
