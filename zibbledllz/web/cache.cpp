#include "cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <random>

#include "asciitext.h"
#include "builtin.h"
#include "textfile.h"
#include "xdg.h"

namespace {

constexpr std::size_t kKeyLength = 16;
// A sidecar whose picture never came: its writer died between the two
// renames, or gave up. Writers take well under this between them.
constexpr auto kOrphanAge = std::chrono::hours(1);

bool IsKey(std::string_view text) {
  return text.size() == kKeyLength &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// "KEY.jpg" or "KEY.txt" -> KEY, else empty.
std::string_view KeyOfName(std::string_view name, std::string_view extension) {
  if (name.size() != kKeyLength + extension.size() || !name.ends_with(extension)) return {};
  const std::string_view key = name.substr(0, kKeyLength);
  return IsKey(key) ? key : std::string_view();
}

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

struct Listed {
  std::string key;
  std::uint64_t bytes = 0;
  std::int64_t shown = -1;  // -1: no picture; 0: never shown
  bool sidecar = false;
  std::int64_t sidecar_time = 0;
};

}  // namespace

std::string CacheKey(std::string_view url) {
  std::uint64_t hash = 0xcbf29ce484222325u;
  for (const char c : url) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3u;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key(kKeyLength, '0');
  for (std::size_t i = kKeyLength; i-- > 0; hash >>= 4) key[i] = kHex[hash & 15];
  return key;
}

std::string CacheFolder() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  if (cache && cache[0] == '/') return std::string(cache) + "/zibbledllz";
  const std::string home = HomeFolder();
  return home.empty() ? std::string() : home + "/.cache/zibbledllz";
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

Cache::Cache(std::string root) : root_(std::move(root)) {}

bool Cache::Open() {
  if (root_.empty() || root_.front() != '/') return false;
  for (const char* folder : {"", "/pictures", "/sources", "/tmp"}) {
    if (!MakeFolders(root_ + folder)) return false;
  }
  return true;
}

std::string Cache::PicturePath(const std::string& key) const { return root_ + "/pictures/" + key + ".jpg"; }

std::optional<CachedPicture> Cache::Entry(std::string_view name) const {
  const std::string_view key = KeyOfName(name, ".jpg");
  if (key.empty()) return std::nullopt;
  const std::optional<std::string> text = ReadSmallFile(root_ + "/pictures/" + std::string(key) + ".txt");
  if (!text) return std::nullopt;
  const std::vector<std::string_view> lines = Split(*text, '\n');
  if (lines.size() != 3) return std::nullopt;
  return CachedPicture{std::string(key), std::string(lines[0]), std::string(lines[1]), std::string(lines[2])};
}

std::optional<CachedPicture> Cache::Find(const std::string& picture_url) const {
  std::optional<CachedPicture> entry = Entry(CacheKey(picture_url) + ".jpg");
  struct stat info;
  if (!entry || entry->picture != picture_url || stat(PicturePath(entry->key).c_str(), &info) != 0) {
    return std::nullopt;
  }
  return entry;
}

std::optional<TempFile> Cache::NewTemp() {
  static std::mt19937_64 random{std::random_device{}()};
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::string path = root_ + "/tmp/" + std::to_string(getpid()) + "-" + std::to_string(random()) + ".part";
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return std::nullopt;
    }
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

bool Cache::WriteAtomically(const std::string& path, std::string_view text) {
  std::optional<TempFile> temp = NewTemp();
  return temp && WriteAll(temp->fd(), text) && temp->MoveTo(path);
}

bool Cache::Store(TempFile& picture, const CachedPicture& entry) {
  const std::string sidecar = entry.source + "\n" + entry.picture + "\n" + entry.page + "\n";
  const timespec never[2] = {{0, 0}, {0, 0}};
  return WriteAtomically(root_ + "/pictures/" + entry.key + ".txt", sidecar) &&
         futimens(picture.fd(), never) == 0 && picture.MoveTo(PicturePath(entry.key));
}

void Cache::MarkShown(const std::string& key) {
  const timespec times[2] = {{0, UTIME_OMIT}, {Seconds(Now()), 0}};
  utimensat(AT_FDCWD, PicturePath(key).c_str(), times, 0);
}

void Cache::Trim(std::uint64_t budget, const std::string& keep) {
  const FileDescriptor lock(open((root_ + "/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (lock.get() < 0 || flock(lock.get(), LOCK_EX | LOCK_NB) != 0) return;

  const std::string tmp = root_ + "/tmp";
  if (const DirStream folder{opendir(tmp.c_str())}) {
    while (const dirent* entry = readdir(folder.get())) {
      const std::string_view name = entry->d_name;
      if (!name.ends_with(".part")) continue;
      const FileDescriptor part(openat(dirfd(folder.get()), entry->d_name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
      if (part.get() >= 0 && flock(part.get(), LOCK_EX | LOCK_NB) == 0) unlinkat(dirfd(folder.get()), entry->d_name, 0);
    }
  }

  std::vector<Listed> listed;
  std::uint64_t total = 0;
  const std::string pictures = PicturesFolder();
  const DirStream folder{opendir(pictures.c_str())};
  if (!folder) return;
  std::vector<std::pair<std::string, bool>> names;  // key, is the picture
  while (const dirent* entry = readdir(folder.get())) {
    const std::string_view name = entry->d_name;
    if (const std::string_view key = KeyOfName(name, ".jpg"); !key.empty()) names.emplace_back(key, true);
    if (const std::string_view key = KeyOfName(name, ".txt"); !key.empty()) names.emplace_back(key, false);
  }
  std::sort(names.begin(), names.end());
  for (const auto& [key, is_picture] : names) {
    struct stat info;
    if (fstatat(dirfd(folder.get()), (key + (is_picture ? ".jpg" : ".txt")).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode)) {
      continue;
    }
    if (listed.empty() || listed.back().key != key) listed.push_back({key});
    Listed& item = listed.back();
    item.bytes += static_cast<std::uint64_t>(info.st_size);
    total += static_cast<std::uint64_t>(info.st_size);
    if (is_picture) {
      item.shown = info.st_mtim.tv_sec;
    } else {
      item.sidecar = true;
      item.sidecar_time = info.st_mtim.tv_sec;
    }
  }
  const std::int64_t now = Seconds(Now());
  const auto remove = [&](const Listed& item) {
    unlinkat(dirfd(folder.get()), (item.key + ".jpg").c_str(), 0);
    unlinkat(dirfd(folder.get()), (item.key + ".txt").c_str(), 0);
    total -= item.bytes;
  };
  for (const Listed& item : listed) {
    if (item.shown < 0 && now - item.sidecar_time > std::chrono::seconds(kOrphanAge).count()) remove(item);
  }
  // Never shown last; then the least recently shown first.
  std::vector<const Listed*> order;
  for (const Listed& item : listed) {
    if (item.shown >= 0 && item.key != keep) order.push_back(&item);
  }
  std::sort(order.begin(), order.end(), [](const Listed* a, const Listed* b) {
    return std::make_pair(a->shown == 0, a->shown) < std::make_pair(b->shown == 0, b->shown);
  });
  for (const Listed* item : order) {
    if (total <= budget) break;
    remove(*item);
  }
}

std::optional<std::string> Cache::ReadState(const std::string& source) const {
  return ReadSmallFile(root_ + "/sources/" + source + ".json");
}

bool Cache::WriteState(const std::string& source, std::string_view state) {
  return WriteAtomically(root_ + "/sources/" + source + ".json", state);
}

std::string Cache::ItemsPath(const std::string& source) const { return root_ + "/sources/" + source + ".items"; }

bool Cache::AppendItems(const std::string& source, std::string_view lines) {
  const FileDescriptor fd(open(ItemsPath(source).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  return fd.get() >= 0 && WriteAll(fd.get(), lines);
}

bool Cache::ReplaceItems(const std::string& source, std::string_view lines) {
  return WriteAtomically(ItemsPath(source), lines);
}

std::vector<PictureLink> Cache::ReadItems(const std::string& source, Position& position, std::size_t most) const {
  std::vector<PictureLink> items;
  const std::string path = ItemsPath(source);
  struct stat info;
  // Looked at every call: unchanged, it costs one stat.
  const bool held = position.file.get() >= 0;
  if (stat(path.c_str(), &info) != 0 || (held && info.st_ino == position.inode && info.st_size == position.offset)) {
    return items;
  }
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
      position.offset += static_cast<off_t>(line.size() + 1);
      const std::size_t tab = line.find('\t');
      if (tab == std::string_view::npos) continue;
      items.push_back({std::string(line.substr(0, tab)), std::string(line.substr(tab + 1))});
    }
    text.erase(0, start);
  }
  return items;
}

std::optional<FileDescriptor> Cache::TryLockSource(const std::string& source) {
  FileDescriptor fd(open((root_ + "/sources/" + source + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (fd.get() < 0 || flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return std::nullopt;
  return fd;
}
