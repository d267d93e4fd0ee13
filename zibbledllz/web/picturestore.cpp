#include "picturestore.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

#include "asciitext.h"
#include "builtin.h"
#include "descriptor.h"
#include "textfile.h"

namespace {

// A sidecar holds three URLs, each far shorter than this.
constexpr std::size_t kMaxSidecarBytes = 64 * 1024;
// A sidecar whose picture never came: its writer died between the two
// renames, or gave up. Writers take well under this between them.
constexpr auto kOrphanAge = std::chrono::hours(1);

bool IsKey(std::string_view text) {
  return text.size() == kCacheKeyLength &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// "KEY.jpg" or "KEY.txt" -> KEY, else empty.
std::string_view KeyOfName(std::string_view name, std::string_view extension) {
  if (name.size() != kCacheKeyLength + extension.size() || !name.ends_with(extension)) return {};
  const std::string_view key = name.substr(0, kCacheKeyLength);
  return IsKey(key) ? key : std::string_view();
}

struct Listed {
  std::string key;
  std::uint64_t bytes = 0;
  std::int64_t shown = -1;  // -1: no picture; 0: never shown
  bool sidecar = false;
  std::int64_t sidecar_time = 0;
};

}  // namespace

PictureStore::PictureStore(std::string root) : root_(std::move(root)) {}

std::string PictureStore::PicturePath(const std::string& key) const { return root_ + "/pictures/" + key + ".jpg"; }

std::optional<CachedPicture> PictureStore::Entry(std::string_view name) const {
  const std::string_view key = KeyOfName(name, ".jpg");
  if (key.empty()) return std::nullopt;
  const std::string sidecar = root_ + "/pictures/" + std::string(key) + ".txt";
  const std::optional<std::string> text = ReadSmallFile(sidecar, kMaxSidecarBytes);
  if (!text) return std::nullopt;
  const std::vector<std::string_view> lines = Split(*text, '\n');
  if (lines.size() != 3) return std::nullopt;
  return CachedPicture{std::string(key), std::string(lines[0]), std::string(lines[1]), std::string(lines[2])};
}

std::optional<CachedPicture> PictureStore::Find(const std::string& picture_url) const {
  std::optional<CachedPicture> entry = Entry(CacheKey(picture_url) + ".jpg");
  struct stat info;
  if (!entry || entry->picture != picture_url || stat(PicturePath(entry->key).c_str(), &info) != 0) {
    return std::nullopt;
  }
  return entry;
}

bool PictureStore::Store(TempFile& picture, const CachedPicture& entry) {
  const std::string sidecar = entry.source + "\n" + entry.picture + "\n" + entry.page + "\n";
  const timespec never[2] = {{0, 0}, {0, 0}};
  return WriteAtomically(root_, root_ + "/pictures/" + entry.key + ".txt", sidecar) &&
         futimens(picture.fd(), never) == 0 && picture.MoveTo(PicturePath(entry.key));
}

void PictureStore::MarkShown(const std::string& key) {
  const timespec times[2] = {{0, UTIME_OMIT}, {Seconds(Now()), 0}};
  utimensat(AT_FDCWD, PicturePath(key).c_str(), times, 0);
}

void PictureStore::Trim(std::uint64_t budget, const std::string& keep) {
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
