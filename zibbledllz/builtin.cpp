#include "builtin.h"

ScanPace Pace() {
  using namespace std::chrono_literals;
  // Three pictures give the first call a choice without delaying the first
  // picture. Later calls come from the program's worker, which fetches while
  // a picture is on the screen: 100 ms of reading a call is not seen, and
  // reads a tree of a few hundred thousand warm files within some minutes.
  return {3, static_cast<std::size_t>(-1), 100ms};
}

// Debian's mate-backgrounds and other desktops' packages install here.
std::string SharedPicturesFolder() { return "/usr/share/backgrounds"; }

void NoteFolderRead() noexcept {}
