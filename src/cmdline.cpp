#include "cmdline.h"

#include <cstring>

namespace {
constexpr std::size_t kMaxArgument = 4096;
}

bool ShouldRunScreenSaver(int argc, const char* const* argv) {
  // An empty argument is an empty quoted pair, which the command-line parser
  // skips like a blank; an overlong argument is cut into pieces.
  int count = 0;
  const char* first = nullptr;
  std::size_t first_length = 0;
  for (int i = 1; i < argc; ++i) {
    const std::size_t length = std::strlen(argv[i]);
    if (length == 0) continue;
    if (count == 0) {
      first = argv[i];
      first_length = length < kMaxArgument ? length : kMaxArgument;
    }
    count += static_cast<int>((length + kMaxArgument - 1) / kMaxArgument);
  }
  return count == 1 && first_length == 2 && std::memcmp(first, "/s", 2) == 0;
}
