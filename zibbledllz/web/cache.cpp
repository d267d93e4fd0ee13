#include "cache.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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

TempFile::~TempFile() {
  if (fd_ < 0) return;
  unlink(path_.c_str());
  close(fd_);  // and with it the lock
}

bool TempFile::MoveTo(const std::string& path) {
  if (fd_ < 0 || rename(path_.c_str(), path.c_str()) != 0) return false;
  close(fd_);
  fd_ = -1;
  return true;
}

std::optional<TempFile> NewTempFile(const std::string& root) {
  // ".part" is what the trim looks for (picturestore.h).
  constexpr std::string_view kSuffix = ".part";
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string path = root + "/tmp/" + std::to_string(getpid()) + "-XXXXXX" + std::string(kSuffix);
    const int fd = mkostemps(path.data(), static_cast<int>(kSuffix.size()), O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    // Until it is locked, a trim in another process takes the new file for
    // a dead writer's and may remove it: then it is given up for another.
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

bool WriteAtomically(const std::string& root, const std::string& path, std::string_view text) {
  std::optional<TempFile> temp = NewTempFile(root);
  return temp && WriteAll(temp->fd(), text) && temp->MoveTo(path);
}
