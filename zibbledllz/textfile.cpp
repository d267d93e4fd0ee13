/*
 * Reads a whole small file into a string with repeated reads, refusing anything but a regular file
 * within the caller's bound.
 */
#include "textfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "descriptor.h"

std::optional<std::string> ReadSmallFile(const std::string& path, std::size_t max_bytes) {
  const FileDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  struct stat info;
  // A FIFO or device opened without blocking fails the S_ISREG check before any read.
  if (fd.get() < 0 || fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  // Reads one byte past the budget to tell a full file from a longer one.
  std::string text(max_bytes + 1, '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = read(fd.get(), text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  // With max_bytes 10, an 11-byte file fills the whole 11-byte buffer, so got is 11 and the file
  // is refused.
  if (got > max_bytes) return std::nullopt;
  text.resize(got);
  return text;
}
