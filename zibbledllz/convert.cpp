#include "convert.h"

#include <sys/mman.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <tuple>

#include "builtin.h"
#include "jpegpeek.h"
#include "launcher.h"
#include "libraryfolder.h"

namespace {

// The helper's full path, never found through a search path or the
// environment: beside the library when it is there (the build tree), else
// where the package installs it.
std::string FindHelper() {
  if (const std::filesystem::path folder = LibraryFolder(); !folder.empty()) {
    const std::filesystem::path beside = folder / ZIBBLEZ_DECODER_FILE;
    if (access(beside.c_str(), X_OK) == 0) return beside;
  }
  return ZIBBLEZ_DECODER_INSTALLED;
}

// Taken at load, as the web module's path is (webloader.cpp).
const std::string helper_path = FindHelper();

struct FailedFile {
  dev_t device;
  ino_t inode;
  off_t size;
  std::int64_t seconds;
  long nanoseconds;
  auto operator<=>(const FailedFile&) const = default;
};

std::mutex failed_lock;
std::set<FailedFile> failed;  // guarded by failed_lock

FailedFile KeyOf(const struct stat& info) {
  return {info.st_dev, info.st_ino, info.st_size, info.st_mtim.tv_sec, info.st_mtim.tv_nsec};
}

}  // namespace

namespace {

// The JPEG the helper made of the picture, in a memory file.
Converted Convert(int fd, PhotoFormat format, int cancel, bool yields) {
  FileDescriptor jpeg(memfd_create("zibbledllz-jpeg", MFD_CLOEXEC));
  if (jpeg.get() < 0) return {Converted::Outcome::kFailed};
  const std::string path = DecoderPath();
  const int status = RunHelper({.path = path.empty() ? helper_path : path,
                                .argument = FormatName(format),
                                .input = fd,
                                .output = jpeg.get(),
                                .deadline = DecoderTime(),
                                .cancel = cancel,
                                .yields = yields});
  if (status == kHelperInterrupted) return {Converted::Outcome::kInterrupted};
  struct stat written;
  if (status == 0 && fstat(jpeg.get(), &written) == 0 &&
      WorthReading(jpeg.get(), static_cast<std::uint64_t>(written.st_size))) {
    return {Converted::Outcome::kDone, std::move(jpeg)};
  }
  return {Converted::Outcome::kFailed};
}

}  // namespace

FileDescriptor ConvertToJpeg(int fd, const struct stat& info, PhotoFormat format) {
  const FailedFile key = KeyOf(info);
  {
    const std::lock_guard lock(failed_lock);
    if (failed.contains(key)) return FileDescriptor(-1);
  }
  Converted converted = Convert(fd, format, -1, false);
  if (converted.outcome == Converted::Outcome::kDone) return std::move(converted.jpeg);
  const std::lock_guard lock(failed_lock);
  failed.insert(key);
  return FileDescriptor(-1);
}

Converted ConvertInBackground(int fd, PhotoFormat format, int cancel) { return Convert(fd, format, cancel, true); }
