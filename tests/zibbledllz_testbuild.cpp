// The built-in values of the test copy of the picture library
// (libzibbledllz_testbuild.so), in place of zibbledllz/builtin.cpp. Unset,
// each is the library's own; the tests set them:
//   ZIBBLEDLLZ_TEST_SLICE   entries a scan slice reads, with no time limit,
//                           so that slices are the same on any machine;
//   ZIBBLEDLLZ_TEST_SHARED  the shared folder of the default folders.
// zibbledllz_test_folders_read() tells how many folders the scan has read.
#include <atomic>
#include <cstdlib>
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

extern "C" __attribute__((visibility("default"))) std::size_t zibbledllz_test_folders_read() {
  return folders_read;
}
