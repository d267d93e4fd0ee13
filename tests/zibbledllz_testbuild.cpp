// The built-in values of the test copy of the picture library
// (libzibbledllz_testbuild.so), in place of zibbledllz/builtin.cpp. Unset,
// each is the library's own; the tests set them:
//   ZIBBLEDLLZ_TEST_SLICE   entries a scan slice reads, with no time limit,
//                           so that slices are the same on any machine;
//   ZIBBLEDLLZ_TEST_SHARED  the shared folder of the default folders;
//   ZIBBLEDLLZ_TEST_WEB     web limits, "name=value" separated by blanks,
//                           with the names of WebLimits' members; times in
//                           milliseconds for the *_time ones, else seconds;
//   ZIBBLEDLLZ_TEST_CLOCK   seconds added to the wall clock;
//   ZIBBLEDLLZ_TEST_DECODER the decoder helper's full path (a test build that
//                           crashes or hangs), and
//   ZIBBLEDLLZ_TEST_DECODER_TIME  its deadline in milliseconds.
// zibbledllz_test_folders_read() tells how many folders the scan has read.
#include <atomic>
#include <cstdlib>
#include <sstream>
#include <string>

#include "builtin.h"

namespace {

std::atomic<std::size_t> folders_read{0};

}  // namespace

ScanPace Pace() {
  ScanPace pace = kLibraryPace;
  if (const char* slice = std::getenv("ZIBBLEDLLZ_TEST_SLICE")) {
    pace.slice_entries = std::strtoul(slice, nullptr, 10);
    pace.slice_time = std::chrono::hours(24);
  }
  return pace;
}

std::string SharedPicturesFolder() {
  const char* shared = std::getenv("ZIBBLEDLLZ_TEST_SHARED");
  return shared ? shared : kSharedPicturesFolder;
}

void NoteFolderRead() noexcept { ++folders_read; }

WebLimits Limits() {
  WebLimits limits = kWebLimits;
  const char* setting = std::getenv("ZIBBLEDLLZ_TEST_WEB");
  std::istringstream words(setting ? setting : "");
  for (std::string word; words >> word;) {
    const std::size_t equals = word.find('=');
    const std::string name = word.substr(0, equals);
    const long long value = std::strtoll(word.c_str() + equals + 1, nullptr, 10);
    using std::chrono::milliseconds, std::chrono::seconds;
    if (name == "connect_time") limits.connect_time = milliseconds(value);
    if (name == "text_time") limits.text_time = milliseconds(value);
    if (name == "picture_time") limits.picture_time = milliseconds(value);
    if (name == "low_speed_bytes") limits.low_speed_bytes = static_cast<long>(value);
    if (name == "low_speed_time") limits.low_speed_time = seconds(value);
    if (name == "text_bytes") limits.text_bytes = static_cast<std::uint64_t>(value);
    if (name == "picture_bytes") limits.picture_bytes = static_cast<std::uint64_t>(value);
    if (name == "wiki_page") limits.wiki_page = static_cast<unsigned>(value);
    if (name == "reread") limits.reread = seconds(value);
    if (name == "backoff_first") limits.backoff_first = seconds(value);
    if (name == "backoff_most") limits.backoff_most = seconds(value);
    if (name == "retry_after_most") limits.retry_after_most = seconds(value);
    if (name == "cache_bytes") limits.cache_bytes = static_cast<std::uint64_t>(value);
    if (name == "idle_time") limits.idle = milliseconds(value);
    if (name == "min_long") limits.min_picture.long_side = static_cast<std::uint32_t>(value);
    if (name == "min_short") limits.min_picture.short_side = static_cast<std::uint32_t>(value);
    if (name == "metered_check") limits.metered_check = seconds(value);
  }
  return limits;
}

std::chrono::system_clock::time_point Now() {
  const char* offset = std::getenv("ZIBBLEDLLZ_TEST_CLOCK");
  return std::chrono::system_clock::now() + std::chrono::seconds(offset ? std::strtoll(offset, nullptr, 10) : 0);
}

std::string DecoderPath() {
  const char* path = std::getenv("ZIBBLEDLLZ_TEST_DECODER");
  return path ? path : "";
}

std::chrono::milliseconds DecoderTime() {
  const char* time = std::getenv("ZIBBLEDLLZ_TEST_DECODER_TIME");
  return time ? std::chrono::milliseconds(std::strtoll(time, nullptr, 10)) : kDecoderTime;
}

extern "C" __attribute__((visibility("default"))) std::size_t zibbledllz_test_folders_read() {
  return folders_read;
}
