// Values built into the library. Its tests link a copy of the library with
// tests/zibbledllz_testbuild.cpp in place of builtin.cpp, which can take
// them from the environment and counts the folders read, so that a test can
// scan in small slices, keep the host's folders out, and see where the scan
// went.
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

// Three pictures give the first call a choice without delaying the first
// picture. Later calls come from the program's worker, which fetches while a
// picture is on the screen: 100 ms of reading a call is not seen, and
// 300,000 pictures in 2,000 warm folders are known after some 20 calls.
inline constexpr ScanPace kLibraryPace{3, static_cast<std::size_t>(-1),
                                       std::chrono::milliseconds(100)};

// Debian's mate-backgrounds and other desktops' packages install here.
inline constexpr const char* kSharedPicturesFolder = "/usr/share/backgrounds";

ScanPace Pace();

// The desktop's shared backgrounds, the last of the default folders.
std::string SharedPicturesFolder();

// Called for each folder the scan reads.
void NoteFolderRead() noexcept;
