// The web sources' disk: $XDG_CACHE_HOME/zibbledllz/ (~/.cache/zibbledllz
// when it is unset, empty or relative).
//
//   pictures/KEY.jpg   a downloaded picture; its modification time is when it
//                      was last shown (by any process), the epoch for never
//   pictures/KEY.txt   what is known of it: its source, its URL, its page,
//                      its length and checksum, a line each
//   sources/KEY.json   a source's state: validators, when it was read, its
//                      back-off, where its listing stands
//   sources/KEY.items  a source's listing: a picture's URL and its page a
//                      line, tab-separated
//   sources/KEY.lock   held by the process that reads the source
//   tmp/KEY.part       a picture being downloaded, locked by its downloader:
//                      the lock that keeps two processes from downloading
//                      the same picture at once
//   tmp/*.part         other files being written, each locked by its writer
//   lock               held while the cache is trimmed to its budget
//
// KEY is a 64-bit FNV-1a hash of the URL in hex; the .txt tells a collision.
//
// Several processes share the cache (screen-saver managers run one per
// monitor). Every file is written under a temporary name, synced, renamed
// into place and its folder synced, so no reader, no process killed
// mid-download and no power cut ever leaves half a file under a final name,
// and a picture appears only after its .txt. A listing is appended to only
// by the process holding the source's lock, a line at a time, and synced; a
// reader takes complete lines only. Locks are flock(2) locks taken without
// waiting: a manager may stop a process with SIGSTOP while it holds one, so
// whoever finds a lock taken skips that work this time. A .part file whose
// lock can be taken belongs to a process that has ended, and is removed.
//
// Only files named as the library names its own are ever removed.
//
// The pictures are the picture store's (picturestore.h), the sources' state,
// listings and locks the sources' files' (sourcefiles.h); both write through
// the temporary files made here.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

// A URL's key: its 64-bit FNV-1a hash in hex.
inline constexpr std::size_t kCacheKeyLength = 16;
std::string CacheKey(std::string_view url);

// The cache folder the XDG rules name; empty when there is no home.
std::string CacheFolder();

// Makes the cache's folders under `root`; false when the cache cannot be
// used.
bool OpenCache(const std::string& root);

// A file that is being written, and its lock.
class TempFile {
 public:
  TempFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  TempFile(TempFile&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }
  TempFile& operator=(TempFile&& other) noexcept;
  ~TempFile() { Remove(); }
  int fd() const noexcept { return fd_; }
  // Syncs it, renames it to `path` and syncs that folder; it is then no
  // longer removed.
  bool MoveTo(const std::string& path);

 private:
  void Remove() noexcept;  // the file, unless it was moved into place

  int fd_;
  std::string path_;
};

// A new file in the cache's tmp/, locked; nothing when none can be made.
std::optional<TempFile> NewTempFile(const std::string& root);

// tmp/KEY.part, empty and locked: the picture of that key is downloaded
// into it. Nothing when another process holds it (it is downloading the same
// picture) or it cannot be made.
std::optional<TempFile> LockedPart(const std::string& root, const std::string& key);

// Removes the .part files of tmp/ that no process holds, whatever their
// size: those of processes that have ended.
void RemoveDeadParts(const std::string& root);

// Makes the folder's entries (a rename into it, a removal) last through a
// power cut.
void SyncFolder(const std::string& path);

// Puts `text` at `path` through a temporary file of the cache under `root`,
// synced as MoveTo syncs.
bool WriteAtomically(const std::string& root, const std::string& path, std::string_view text);
