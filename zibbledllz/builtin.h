// Values built into the library. Its tests link a copy of the library with
// tests/zibbledllz_testbuild.cpp in place of builtin.cpp, which takes them
// from the environment and counts the folders read, so that a test can scan
// in small slices, keep the host's folders out, and see where the scan went.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

// How much of the folder trees one call of the library reads. A slice ends
// after `slice_entries` folder entries or `slice_time`, whichever comes
// first; the first call's slice ends as soon as `first_pictures` are known.
struct ScanPace {
  std::size_t first_pictures;
  std::size_t slice_entries;
  std::chrono::steady_clock::duration slice_time;
};

ScanPace Pace();

// The desktop's shared backgrounds, the last of the default folders.
std::string SharedPicturesFolder();

// Called for each folder the scan reads.
void NoteFolderRead() noexcept;
