// Walks the picture folders a slice at a time, so that the first pictures
// are shown while a large tree is still being read, and lists the picture
// files it finds by their names (photoformat.h).
//
// Folders are taken in random order, so the first pictures come from
// anywhere in the tree. Each is read to its end before the next is opened
// (one open folder at a time, no recursion, so no depth of tree can exhaust a
// stack), and each real folder once, keyed by device and inode, so a symlink
// loop ends. Folders reached through a symlink wait until every folder
// reachable without one has been read, so a picture keeps its real path where
// it has one. Pseudo-filesystems (proc, sysfs, cgroup and the like) are never
// read, however they are reached.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "descriptor.h"
#include "picturelist.h"

// Where a slice ends: after so many folder entries, at a deadline, or once
// the list holds so many pictures, whichever comes first.
struct ScanSlice {
  std::size_t entries;
  std::chrono::steady_clock::time_point deadline;
  std::size_t pictures;
};

class PictureScan {
 public:
  PictureScan(const std::vector<std::string>& roots, PictureList& list, std::uint32_t seed);

  void Continue(const ScanSlice& slice);
  bool Done() const noexcept { return !folder_ && direct_.empty() && linked_.empty(); }

 private:
  // A folder or file, and whether a symlink lies on the way to it.
  struct Reached {
    std::string path;
    bool through_link;
  };

  void OpenNextFolder();
  void ReadEntry(const dirent& entry);
  void Queue(Reached folder);

  PictureList& list_;
  std::vector<Reached> direct_, linked_;  // waiting to be read
  std::set<FileKey> folders_seen_;
  Reached current_;
  DirStream folder_;
  std::mt19937 random_;
};
