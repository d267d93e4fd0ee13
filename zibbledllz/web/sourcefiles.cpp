/*
 * Holds each web source's files under the root's sources/ folder, named by the source's key: a
 * JSON state replaced whole, an .items listing of tab-separated picture and page URLs that is
 * appended to or replaced whole, and a .lock file. ReadItems reads the listing a piece at a time,
 * keeping the open descriptor, inode and byte offset in the caller's Position between calls, so
 * each call returns only the lines added since the last one.
 */
#include "sourcefiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "cache.h"
#include "textfile.h"

namespace {

// A state holds a few URLs, validators and a wiki's continuation, all far
// shorter than this.
constexpr std::size_t kMaxStateBytes = 64 * 1024;

}  // namespace

SourceFiles::SourceFiles(std::string root) : root_(std::move(root)) {}

std::optional<std::string> SourceFiles::ReadState(const std::string& source) const {
  return ReadSmallFile(root_ + "/sources/" + source + ".json", kMaxStateBytes);
}

bool SourceFiles::WriteState(const std::string& source, std::string_view state) {
  // Replaced whole, never edited in place.
  return WriteAtomically(root_, root_ + "/sources/" + source + ".json", state);
}

std::string SourceFiles::ItemsPath(const std::string& source) const { return root_ + "/sources/" + source + ".items"; }

bool SourceFiles::AppendItems(const std::string& source, std::string_view lines) {
  const FileDescriptor fd(open(ItemsPath(source).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  // Synced, so that a power cut leaves the lines whole or absent; a line cut
  // short is never read (ReadItems takes whole lines).
  return fd.get() >= 0 && WriteAll(fd.get(), lines) && fdatasync(fd.get()) == 0;
}

bool SourceFiles::ReplaceItems(const std::string& source, std::string_view lines) {
  return WriteAtomically(root_, ItemsPath(source), lines);
}

std::vector<PictureLink> SourceFiles::ReadItems(const std::string& source, Position& position, std::size_t most) const {
  std::vector<PictureLink> items;
  const std::string path = ItemsPath(source);
  struct stat info;
  // Looked at every call: unchanged, it costs one stat.
  const bool held = position.file.get() >= 0;
  // The same inode at the same size as the offset reached means nothing new: no read at all.
  if (stat(path.c_str(), &info) != 0 || (held && info.st_ino == position.inode && info.st_size == position.offset)) {
    return items;
  }
  // A new inode, or the first call, opens the file afresh and restarts at offset 0; the same inode
  // grown shorter than the offset was cut in place, and is also read from its start.
  if (!held || info.st_ino != position.inode) {
    FileDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0 || fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return items;
    position = {std::move(fd), info.st_ino, 0};
  } else if (info.st_size < position.offset) {
    position.offset = 0;
  }
  const int fd = position.file.get();
  std::string text;
  char block[65536];
  off_t at = position.offset;
  // Offset advances only over whole lines, so a last line without its newline is left for a later
  // call; a tail cut off mid-block is kept in `text` and joined with the next block.
  while (items.size() < most) {
    const ssize_t n = pread(fd, block, sizeof block, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    at += n;
    text.append(block, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t end; items.size() < most && (end = text.find('\n', start)) != std::string::npos;
         start = end + 1) {
      const std::string_view line = std::string_view(text).substr(start, end - start);
      // Counted before the tab test, so a line without a tab is skipped for good rather than read
      // again.
      position.offset += static_cast<off_t>(line.size() + 1);
      const std::size_t tab = line.find('\t');
      if (tab == std::string_view::npos) continue;
      // The picture URL is before the first tab and the page URL after it, any further tab
      // included.
      items.push_back({std::string(line.substr(0, tab)), std::string(line.substr(tab + 1))});
    }
    text.erase(0, start);
  }
  return items;
}

// Not waited for; the lock lasts as long as the returned descriptor stays open.
std::optional<FileDescriptor> SourceFiles::TryLockSource(const std::string& source) {
  FileDescriptor fd(open((root_ + "/sources/" + source + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (fd.get() < 0 || flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return std::nullopt;
  return fd;
}
