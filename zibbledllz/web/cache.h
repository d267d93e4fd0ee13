// The web sources' disk: $XDG_CACHE_HOME/zibbledllz/ (~/.cache/zibbledllz
// when it is unset, empty or relative).
//
//   pictures/KEY.jpg   a downloaded picture; its modification time is when it
//                      was last shown, the epoch for never
//   pictures/KEY.txt   what is known of it: its source, its URL and its page,
//                      a line each
//   sources/KEY.json   a source's state: validators, when it was read, its
//                      back-off, where its listing stands
//   sources/KEY.items  a source's listing: a picture's URL and its page a
//                      line, tab-separated
//   sources/KEY.lock   held by the process that reads the source
//   tmp/*.part         files being written, each locked by its writer
//   lock               held while the cache is trimmed to its budget
//
// KEY is a 64-bit FNV-1a hash of the URL in hex; the .txt tells a collision.
//
// Several processes share the cache (screen-saver managers run one per
// monitor). Every file is written under a temporary name and renamed into
// place, so no reader, and no process killed mid-download, ever sees half a
// file, and a picture appears only after its .txt. A listing is appended to
// only by the process holding the source's lock, a line at a time; a reader
// takes complete lines only. Locks are flock(2) locks taken without waiting:
// a manager may stop a process with SIGSTOP while it holds one, so whoever
// finds a lock taken skips that work this time. A .part file whose lock can
// be taken belongs to a process that died, and is removed.
//
// Only files named as the library names its own are ever removed.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "descriptor.h"
#include "picturelink.h"

std::string CacheKey(std::string_view url);

// The cache folder the XDG rules name; empty when there is no home.
std::string CacheFolder();

// A file that is being written, and its lock.
class TempFile {
 public:
  TempFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  TempFile(TempFile&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }
  TempFile& operator=(TempFile&&) = delete;
  ~TempFile();  // removes the file unless it was moved into place
  int fd() const noexcept { return fd_; }
  // Renames it to `path`; it is then no longer removed.
  bool MoveTo(const std::string& path);

 private:
  int fd_;
  std::string path_;
};

struct CachedPicture {
  std::string key;
  std::string source, picture, page;
};

class Cache {
 public:
  explicit Cache(std::string root);

  // Makes the folders; false when the cache cannot be used.
  bool Open();

  std::string PicturePath(const std::string& key) const;
  // The entry's sidecar when the picture is there; nothing otherwise or when
  // the sidecar names another URL (a hash collision).
  std::optional<CachedPicture> Find(const std::string& picture_url) const;
  // Reads the sidecar of a pictures/ entry named `name`: nothing unless it is
  // a picture of the library's with its sidecar.
  std::optional<CachedPicture> Entry(std::string_view name) const;
  std::string PicturesFolder() const { return root_ + "/pictures"; }

  std::optional<TempFile> NewTemp();
  // Puts a downloaded, checked picture in place with its sidecar, marked as
  // never shown.
  bool Store(TempFile& picture, const CachedPicture& entry);
  void MarkShown(const std::string& key);
  // Removes pictures, the least recently shown first and the never shown
  // last, until the library's pictures take at most `budget` bytes; never
  // `keep`. Also removes what dead processes left behind.
  void Trim(std::uint64_t budget, const std::string& keep);

  // A source's files, by the source's key.
  std::optional<std::string> ReadState(const std::string& source) const;
  bool WriteState(const std::string& source, std::string_view state);
  std::string ItemsPath(const std::string& source) const;
  bool AppendItems(const std::string& source, std::string_view lines);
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
  bool ReplaceItems(const std::string& source, std::string_view lines);
  // The source's lock, when no other process holds it.
  std::optional<FileDescriptor> TryLockSource(const std::string& source);

 private:
  bool WriteAtomically(const std::string& path, std::string_view text);

  std::string root_;
};
