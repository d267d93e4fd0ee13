// A web source's files in the cache's sources/ (cache.h), by the source's
// key: its state, its listing and its lock.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "descriptor.h"
#include "picturelink.h"

class SourceFiles {
 public:
  // The cache at `root`, opened (OpenCache).
  explicit SourceFiles(std::string root);

  std::optional<std::string> ReadState(const std::string& source) const;
  bool WriteState(const std::string& source, std::string_view state);

  bool AppendItems(const std::string& source, std::string_view lines);
  bool ReplaceItems(const std::string& source, std::string_view lines);
  // The listing's lines added since `position`, which moves past them; from
  // the start when the file was replaced. At most `most` lines a read.
  struct Position {
    // The listing last read, held open: no file that replaces it can then
    // take its inode number, which is how a replacement is told apart (ext4
    // hands a freed inode number out again at once).
    FileDescriptor file{-1};
    ino_t inode = 0;
    off_t offset = 0;
  };
  std::vector<PictureLink> ReadItems(const std::string& source, Position& position, std::size_t most) const;

  // The source's lock, when no other process holds it.
  std::optional<FileDescriptor> TryLockSource(const std::string& source);

 private:
  std::string ItemsPath(const std::string& source) const;

  std::string root_;
};
