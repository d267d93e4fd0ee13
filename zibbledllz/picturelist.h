// Every picture found so far, each real file once, kept small: a folder's
// path is stored once for all its pictures and each name once in one block
// of names, so a picture costs its name and 8 bytes, and while the scan goes
// on an entry in the index by device and inode.
#pragma once

#include <sys/types.h>

#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct FileKey {
  dev_t device;
  ino_t inode;
  auto operator<=>(const FileKey&) const = default;
};

// The path of a name in a folder: "/" between them unless the folder ends
// in one.
std::string JoinPath(const std::string& folder, std::string_view name);

class PictureList {
 public:
  // The folder whose pictures the next calls of Add name; its path ends in
  // no "/" unless it is the root.
  void EnterFolder(std::string path);

  // Lists a picture of the entered folder unless its real file is listed
  // already; then keeps the better of the two paths: one without a symlink on
  // the way if there is one, else the first in byte order, so the choice does
  // not depend on the order in which folders list their entries.
  void Add(const FileKey& key, std::string_view name, bool through_link);

  // Once every folder has been read: lets go of the index, which only Add
  // needs, and of the room kept for growth.
  void Complete();

  std::size_t Size() const noexcept { return pictures_.size(); }
  std::string Path(std::size_t index) const;

 private:
  struct Picture {
    std::uint32_t folder;
    std::uint32_t name_at : 31;  // in names_
    std::uint32_t through_link : 1;
  };
  struct KeyHash {
    std::size_t operator()(const FileKey& key) const noexcept {
      return std::hash<std::uint64_t>{}(key.inode * 0x9E3779B97F4A7C15u ^ key.device);
    }
  };

  bool Better(std::uint32_t folder, std::string_view name, bool through_link,
              const Picture& listed) const;
  // Where a new name will start; false when the names are full.
  bool StoreName(std::string_view name, std::uint32_t& at);

  std::vector<std::string> folders_;
  bool folder_stored_ = false;  // the entered folder is the last of folders_
  std::string entered_;
  std::string names_;  // each name ends in a NUL
  std::vector<Picture> pictures_;
  std::unordered_map<FileKey, std::uint32_t, KeyHash> index_;
};
