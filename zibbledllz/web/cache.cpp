#include "cache.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <cerrno>
#include <cstdlib>

#include "descriptor.h"
#include "xdg.h"

namespace {

bool MakeFolder(const std::string& path) { return mkdir(path.c_str(), 0700) == 0 || errno == EEXIST; }

// Every folder of an absolute path, made where missing, private to the user
// as the XDG rules ask.
bool MakeFolders(const std::string& path) {
  for (std::size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
    if (!MakeFolder(path.substr(0, at))) return false;
  }
  struct stat info;
  return MakeFolder(path) && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

std::string CacheKey(std::string_view url) {
  std::uint64_t hash = 0xcbf29ce484222325u;
  for (const char c : url) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3u;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key(kCacheKeyLength, '0');
  for (std::size_t i = kCacheKeyLength; i-- > 0; hash >>= 4) key[i] = kHex[hash & 15];
  return key;
}

std::string CacheFolder() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  if (cache && cache[0] == '/') return std::string(cache) + "/zibbledllz";
  const std::string home = HomeFolder();
  return home.empty() ? std::string() : home + "/.cache/zibbledllz";
}

bool OpenCache(const std::string& root) {
  if (root.empty() || root.front() != '/') return false;
  for (const char* folder : {"", "/pictures", "/sources", "/tmp"}) {
    if (!MakeFolders(root + folder)) return false;
  }
  return true;
}

void TempFile::Remove() noexcept {
  if (fd_ < 0) return;
  unlink(path_.c_str());
  close(fd_);  // and with it the lock
  fd_ = -1;
}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    Remove();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

void SyncFolder(const std::string& path) {
  const FileDescriptor folder(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() >= 0) fsync(folder.get());
}

bool TempFile::MoveTo(const std::string& path) {
  if (fd_ < 0 || fsync(fd_) != 0 || rename(path_.c_str(), path.c_str()) != 0) return false;
  close(fd_);
  fd_ = -1;
  SyncFolder(path.substr(0, path.rfind('/')));
  return true;
}

namespace {

// Opens (making it) and locks the file at `path`: nothing when another
// process holds it. Until it is locked, another process clearing dead files
// may take it for a dead writer's and remove it: then it is opened afresh.
std::optional<FileDescriptor> OpenLocked(const std::string& path, int flags) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    FileDescriptor fd(open(path.c_str(), flags | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0) return std::nullopt;
    if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return std::nullopt;
    struct stat held, named;
    if (fstat(fd.get(), &held) == 0 && held.st_nlink > 0 && stat(path.c_str(), &named) == 0 &&
        named.st_ino == held.st_ino && named.st_dev == held.st_dev) {
      return fd;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<TempFile> NewTempFile(const std::string& root) {
  // ".part" is what RemoveDeadParts looks for.
  constexpr std::string_view kSuffix = ".part";
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string path = root + "/tmp/" + std::to_string(getpid()) + "-XXXXXX" + std::string(kSuffix);
    const int fd = mkostemps(path.data(), static_cast<int>(kSuffix.size()), O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    // Until it is locked, RemoveDeadParts in another process takes the new
    // file for a dead writer's and may remove it: then it is given up for
    // another.
    struct stat info;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || fstat(fd, &info) != 0 || info.st_nlink == 0) {
      unlink(path.c_str());
      close(fd);
      continue;
    }
    return TempFile(fd, path);
  }
  return std::nullopt;
}

std::optional<TempFile> LockedPart(const std::string& root, const std::string& key) {
  const std::string path = root + "/tmp/" + key + ".part";
  std::optional<FileDescriptor> fd = OpenLocked(path, O_CREAT);
  // What a process that ended left in it.
  if (!fd || ftruncate(fd->get(), 0) != 0) return std::nullopt;
  return TempFile(fd->release(), path);
}

void RemoveDeadParts(const std::string& root) {
  const std::string tmp = root + "/tmp";
  const DirStream folder{opendir(tmp.c_str())};
  if (!folder) return;
  while (const dirent* entry = readdir(folder.get())) {
    const std::string_view name = entry->d_name;
    if (!name.ends_with(".part")) continue;
    const FileDescriptor part(openat(dirfd(folder.get()), entry->d_name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat info;
    if (part.get() >= 0 && fstat(part.get(), &info) == 0 && S_ISREG(info.st_mode) &&
        flock(part.get(), LOCK_EX | LOCK_NB) == 0) {
      unlinkat(dirfd(folder.get()), entry->d_name, 0);
    }
  }
}

bool WriteAtomically(const std::string& root, const std::string& path, std::string_view text) {
  std::optional<TempFile> temp = NewTempFile(root);
  return temp && WriteAll(temp->fd(), text) && temp->MoveTo(path);
}
