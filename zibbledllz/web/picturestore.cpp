/*
 * Keeps each downloaded picture as KEY.jpg beside a KEY.txt sidecar in the pictures folder under
 * the root; the sidecar holds the source, picture and page URLs and, once known, the file's length
 * and XXH3 checksum. Store writes the sidecar before it moves the picture in, and Find and
 * FindWhole reach a URL's entry through its cache key, then check that the sidecar names that same
 * URL. The picture file's modification time records its last showing: Store sets it to the epoch
 * for never, HandOutPicture sets it to now under an flock on the file, and Trim orders removals by
 * it. UpgradeEntry turns three-line sidecars into five-line ones after a full JPEG check.
 */
#include "picturestore.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <utility>

#include "asciitext.h"
#include "builtin.h"
#include "descriptor.h"
#include "item.h"
#include "jpegcheck.h"
#include "textfile.h"

namespace {

// A sidecar holds three URLs, each far shorter than this.
constexpr std::size_t kMaxSidecarBytes = 64 * 1024;
// A sidecar whose picture never came: its writer died between the two
// renames, or gave up. Writers take well under this between them.
constexpr auto kOrphanAge = std::chrono::hours(1);
constexpr std::string_view kChecksumPrefix = "xxh3:";

// True only for exactly kCacheKeyLength lowercase hex digits, so a folder entry's name that passes
// holds no slash or dot when a path is built from it.
bool IsKey(std::string_view text) {
  return text.size() == kCacheKeyLength &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// "KEY.jpg" or "KEY.txt" -> KEY, else empty.
std::string_view KeyOfName(std::string_view name, std::string_view extension) {
  // With ".jpg" the name must be exactly kCacheKeyLength + 4 characters ending in ".jpg", and its
  // front must then pass IsKey; a longer name such as "KEY.jpg.txt" gives empty.
  if (name.size() != kCacheKeyLength + extension.size() || !name.ends_with(extension)) return {};
  const std::string_view key = name.substr(0, kCacheKeyLength);
  return IsKey(key) ? key : std::string_view();
}

// One key's files as Trim gathers them: `bytes` sums both files' sizes, and `sidecar_time` is the
// sidecar's modification time in seconds, used to age a sidecar left without its picture.
struct Listed {
  std::string key;
  std::uint64_t bytes = 0;
  std::int64_t shown = -1;  // -1: no picture; 0: never shown
  bool sidecar = false;
  std::int64_t sidecar_time = 0;
};

struct StateDeleter {
  void operator()(XXH3_state_t* state) const noexcept { XXH3_freeState(state); }
};

// The length and checksum of the open file's bytes, read from its start.
std::optional<Fingerprint> FingerprintFile(int fd) {
  // StateDeleter frees the state on every return below.
  const std::unique_ptr<XXH3_state_t, StateDeleter> state(XXH3_createState());
  if (!state || XXH3_64bits_reset(state.get()) != XXH_OK) return std::nullopt;
  std::uint64_t length = 0;
  char block[65536];
  // pread at the running length leaves the descriptor's own offset alone; the loop ends at the
  // first read of zero bytes, EINTR retries the same block, and any other error gives no
  // fingerprint.
  for (;;) {
    const ssize_t n = pread(fd, block, sizeof block, static_cast<off_t>(length));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    XXH3_64bits_update(state.get(), block, static_cast<std::size_t>(n));
    length += static_cast<std::uint64_t>(n);
  }
  return Fingerprint{length, XXH3_64bits_digest(state.get())};
}

// Always 16 lowercase digits, the lowest nibble written last: 0xab gives "00000000000000ab", the
// fixed width Sidecar demands when it reads the checksum back.
std::string Hex(std::uint64_t value) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text(16, '0');
  for (std::size_t i = 16; i-- > 0; value >>= 4) text[i] = kHex[value & 15];
  return text;
}

// Decimal digits, or lowercase hex when `base` is 16, at most 20 characters. The test before each
// step refuses any value above UINT64_MAX: "18446744073709551615" is accepted, but
// "18446744073709551616" fails at its last digit, since 1844674407370955161 exceeds (UINT64_MAX -
// 6) / 10.
std::optional<std::uint64_t> Number(std::string_view text, int base) {
  if (text.empty() || text.size() > 20) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    int digit = c >= '0' && c <= '9' ? c - '0' : base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0 || value > (UINT64_MAX - static_cast<unsigned>(digit)) / static_cast<unsigned>(base)) return std::nullopt;
    value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
  }
  return value;
}

// The layout Sidecar parses: the source, picture and page URLs, then with a fingerprint its
// decimal length and "xxh3:" with 16 hex digits, one item a line.
std::string SidecarText(const CachedPicture& entry) {
  std::string text = entry.source + "\n" + entry.picture + "\n" + entry.page + "\n";
  if (entry.fingerprint) {
    text += std::to_string(entry.fingerprint->length) + "\n" + std::string(kChecksumPrefix) +
            Hex(entry.fingerprint->checksum) + "\n";
  }
  return text;
}

// For example, 1 second and 500'000'000 nanoseconds give 1'500'000'000.
std::int64_t Nanoseconds(const timespec& time) { return std::int64_t{time.tv_sec} * 1'000'000'000 + time.tv_nsec; }

// lstat, so a symbolic link counts as neither; a stat error other than ENOENT also gives false.
bool IsRegularOrMissing(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) != 0 ? errno == ENOENT : S_ISREG(info.st_mode);
}

}  // namespace

// The one-shot XXH3 of the bytes, the same value FingerprintFile gets by streaming a file with
// those bytes, which is what lets HandOutPicture compare bytes it has read with the sidecar.
Fingerprint FingerprintOf(std::string_view bytes) { return {bytes.size(), XXH3_64bits(bytes.data(), bytes.size())}; }

PictureStore::PictureStore(std::string root) : root_(std::move(root)) {}

std::string PictureStore::PicturePath(const std::string& key) const { return root_ + "/pictures/" + key + ".jpg"; }

std::string PictureStore::SidecarPath(const std::string& key) const { return root_ + "/pictures/" + key + ".txt"; }

std::optional<std::string> PictureStore::KeyOfPicture(std::string_view name) {
  const std::string_view key = KeyOfName(name, ".jpg");
  if (key.empty()) return std::nullopt;
  return std::string(key);
}

// A non-key is refused before any path is built. Three lines give an entry without a fingerprint;
// five need a decimal length and "xxh3:" followed by exactly 16 hex digits; anything else counts
// as no sidecar.
std::optional<CachedPicture> PictureStore::Sidecar(const std::string& key) const {
  if (!IsKey(key)) return std::nullopt;
  const std::optional<std::string> text = ReadSmallFile(SidecarPath(key), kMaxSidecarBytes);
  if (!text) return std::nullopt;
  const std::vector<std::string_view> lines = Split(*text, '\n');
  if (lines.size() != 3 && lines.size() != 5) return std::nullopt;
  CachedPicture entry{key, std::string(lines[0]), std::string(lines[1]), std::string(lines[2]), std::nullopt};
  if (lines.size() == 5) {
    const std::optional<std::uint64_t> length = Number(lines[3], 10);
    if (!length || !lines[4].starts_with(kChecksumPrefix)) return std::nullopt;
    const std::string_view hex = lines[4].substr(kChecksumPrefix.size());
    const std::optional<std::uint64_t> checksum = hex.size() == 16 ? Number(hex, 16) : std::nullopt;
    if (!checksum) return std::nullopt;
    entry.fingerprint = Fingerprint{*length, *checksum};
  }
  return entry;
}

// Several URLs can map to one key, so the sidecar's picture URL must equal the one asked for, and
// the picture must be a regular file.
std::optional<CachedPicture> PictureStore::Find(const std::string& picture_url) const {
  std::optional<CachedPicture> entry = Sidecar(CacheKey(picture_url));
  struct stat info;
  if (!entry || entry->picture != picture_url || stat(PicturePath(entry->key).c_str(), &info) != 0 ||
      !S_ISREG(info.st_mode)) {
    return std::nullopt;
  }
  return entry;
}

// Reads the whole picture to fingerprint it, so the cost grows with its size; a sidecar without a
// fingerprint never passes.
std::optional<CachedPicture> PictureStore::FindWhole(const std::string& picture_url) const {
  std::optional<CachedPicture> entry = Find(picture_url);
  if (!entry || !entry->fingerprint) return std::nullopt;
  // O_NOFOLLOW refuses a symbolic link in the picture's place, and O_NONBLOCK keeps the open from
  // waiting on a FIFO there.
  const FileDescriptor picture(open(PicturePath(entry->key).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
  if (picture.get() < 0 || FingerprintFile(picture.get()) != entry->fingerprint) return std::nullopt;
  return entry;
}

// The fingerprint comes from the temporary file before anything under the key changes; an
// unreadable file stores nothing.
bool PictureStore::Store(TempFile& picture, CachedPicture entry) {
  entry.fingerprint = FingerprintFile(picture.fd());
  const std::string path = PicturePath(entry.key);
  // A picture left under the key (one found damaged) goes before the new
  // sidecar comes, so that no reader pairs the two; a folder or the like in
  // its place is not the library's to remove.
  if (!entry.fingerprint || !IsRegularOrMissing(path) || (unlink(path.c_str()) != 0 && errno != ENOENT)) return false;
  // Both times set to the epoch: a modification time of 0 is what Trim and HandOutPicture read as
  // never shown.
  const timespec never[2] = {{0, 0}, {0, 0}};
  // Sidecar, then times, then the move: until the picture is in place, Find sees nothing, and a
  // process that dies before the move leaves a lone sidecar, which Trim removes once it is older
  // than kOrphanAge.
  return WriteAtomically(root_, SidecarPath(entry.key), SidecarText(entry)) && futimens(picture.fd(), never) == 0 &&
         picture.MoveTo(path);
}

// Counts a length of UINT64_MAX, the longest decimal length at 20 digits, so the estimate is never
// below what Store writes; the checksum always takes 16 digits whatever its value.
std::uint64_t PictureStore::StoredBytes(const CachedPicture& entry, std::uint64_t picture_bytes) {
  CachedPicture stored = entry;
  stored.fingerprint = Fingerprint{UINT64_MAX, 0};
  return picture_bytes + SidecarText(stored).size();
}

// Lists by picture files, so an old sidecar without its picture is never returned.
std::vector<std::string> PictureStore::OldEntries() const {
  std::vector<std::string> keys;
  const DirStream folder{opendir(PicturesFolder().c_str())};
  if (!folder) return keys;
  while (const dirent* entry = readdir(folder.get())) {
    const std::optional<std::string> key = KeyOfPicture(entry->d_name);
    if (!key) continue;
    const std::optional<CachedPicture> sidecar = Sidecar(*key);
    if (sidecar && !sidecar->fingerprint) keys.push_back(*key);
  }
  return keys;
}

PictureStore::Upgrade PictureStore::UpgradeEntry(const std::string& key, const std::atomic<bool>& stop) {
  // Read again, since another process may have changed the entry after OldEntries listed it.
  std::optional<CachedPicture> entry = Sidecar(key);
  // Upgraded, removed or replaced since it was listed.
  if (!entry || entry->fingerprint) return entry ? Upgrade::kWhole : Upgrade::kRemoved;
  const FileDescriptor picture(open(PicturePath(key).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
  struct stat info;
  // A missing or non-regular picture is reported as removed, though nothing is deleted here.
  if (picture.get() < 0 || fstat(picture.get(), &info) != 0 || !S_ISREG(info.st_mode)) return Upgrade::kRemoved;
  // When `stop` cuts the check short nothing is changed, and the entry stays old for a later pass.
  switch (CheckJpegToTheEnd(picture.get(), stop)) {
    case JpegCheck::kStopped:
      return Upgrade::kStopped;
    case JpegCheck::kBroken:
      Remove(key);
      return Upgrade::kRemoved;
    case JpegCheck::kWhole:
      break;
  }
  // FingerprintFile reads with pread from offset 0, so wherever the JPEG check left the
  // descriptor's offset does not matter.
  entry->fingerprint = FingerprintFile(picture.get());
  // A failed fingerprint or write leaves the three-line sidecar in place and reports kRemoved.
  if (!entry->fingerprint || !WriteAtomically(root_, SidecarPath(key), SidecarText(*entry))) return Upgrade::kRemoved;
  return Upgrade::kWhole;
}

void PictureStore::Remove(const std::string& key) {
  // The picture first: a sidecar left alone is an orphan the trim removes.
  unlink(PicturePath(key).c_str());
  unlink(SidecarPath(key).c_str());
  SyncFolder(PicturesFolder());
}

// A picture is read, checked against its fingerprint, handed out and marked while this call holds
// an exclusive flock on its file, which is released when the descriptor closes on return.
PictureStore::HandOutResult PictureStore::HandOutPicture(const CachedPicture& entry, const std::string& url,
                                                         const std::function<bool(std::int64_t)>& elsewhere,
                                                         std::int32_t cookie, TRandomImage* image) {
  const std::string path = PicturePath(entry.key);
  const FileDescriptor picture(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
  struct stat info;
  // An entry without a fingerprint cannot be checked, and so counts as gone.
  if (picture.get() < 0 || fstat(picture.get(), &info) != 0 || !S_ISREG(info.st_mode) || !entry.fingerprint) {
    return {HandOut::kGone};
  }
  // Held until it is marked, so that two shows never take the same picture
  // at the same moment.
  if (flock(picture.get(), LOCK_EX | LOCK_NB) != 0) return {HandOut::kShownElsewhere, Nanoseconds(info.st_mtim)};
  // Read again under the lock: another process may have marked it between the first fstat and the
  // flock.
  if (fstat(picture.get(), &info) != 0) return {HandOut::kGone};
  const std::int64_t shown = Nanoseconds(info.st_mtim);
  // `shown` is 0 for a picture never shown, as Store set its time to the epoch.
  if (elsewhere(shown)) return {HandOut::kShownElsewhere, shown};
  std::optional<PictureBlock> block = ReadPicture(picture.get(), url, entry.key + ".jpg", cookie);
  // Length and checksum must both match what the sidecar recorded.
  if (!block || FingerprintOf(block->data()) != *entry.fingerprint) {
    // Cut short or damaged since it was stored. Only this file goes: the
    // name may have been given to a new download meanwhile.
    struct stat named;
    // Removed only when the name still leads to this file's inode and device; a different one is a
    // newer picture that Store has moved in.
    if (stat(path.c_str(), &named) == 0 && named.st_ino == info.st_ino && named.st_dev == info.st_dev) {
      Remove(entry.key);
    }
    return {HandOut::kGone, shown};
  }
  const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(Now().time_since_epoch()).count();
  // The access time is left alone and the modification time set to now: 5'250'000'000 ns gives {5,
  // 250'000'000}.
  const timespec times[2] = {{0, UTIME_OMIT}, {now / 1'000'000'000, now % 1'000'000'000}};
  std::int64_t marked = 0;
  // Read back from the file, so `marked` is the value the next stat returns; if marking fails it
  // stays 0, and the picture is handed out all the same.
  if (futimens(picture.get(), times) == 0 && fstat(picture.get(), &info) == 0) marked = Nanoseconds(info.st_mtim);
  std::move(*block).HandOut(image);
  return {HandOut::kHandedOut, shown, marked};
}

bool PictureStore::Trim(std::uint64_t budget, const std::string& keep) {
  const FileDescriptor lock(open((root_ + "/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  // Only one process trims at a time; another holding the lock makes this call return false at
  // once.
  if (lock.get() < 0 || flock(lock.get(), LOCK_EX | LOCK_NB) != 0) return false;

  RemoveDeadParts(root_);

  std::vector<Listed> listed;
  std::uint64_t total = 0;
  const std::string pictures = PicturesFolder();
  const DirStream folder{opendir(pictures.c_str())};
  // No pictures folder leaves nothing to trim, which counts as done.
  if (!folder) return true;
  std::vector<std::pair<std::string, bool>> names;  // key, is the picture
  while (const dirent* entry = readdir(folder.get())) {
    const std::string_view name = entry->d_name;
    if (const std::string_view key = KeyOfName(name, ".jpg"); !key.empty()) names.emplace_back(key, true);
    if (const std::string_view key = KeyOfName(name, ".txt"); !key.empty()) names.emplace_back(key, false);
  }
  // Sorting puts each key's two names side by side, the sidecar (false) before the picture (true),
  // so one Listed per key is built by looking only at the last one.
  std::sort(names.begin(), names.end());
  for (const auto& [key, is_picture] : names) {
    struct stat info;
    // Checked through the open folder without following links; anything but a regular file adds no
    // bytes and lists nothing.
    if (fstatat(dirfd(folder.get()), (key + (is_picture ? ".jpg" : ".txt")).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode)) {
      continue;
    }
    if (listed.empty() || listed.back().key != key) listed.push_back({key});
    Listed& item = listed.back();
    item.bytes += static_cast<std::uint64_t>(info.st_size);
    total += static_cast<std::uint64_t>(info.st_size);
    if (is_picture) {
      // Whole seconds only; Store's epoch gives 0.
      item.shown = info.st_mtim.tv_sec;
    } else {
      item.sidecar = true;
      item.sidecar_time = info.st_mtim.tv_sec;
    }
  }
  const std::int64_t now = Seconds(Now());
  // Unlinks both names, ignoring failures, and takes the key's counted bytes off the total.
  const auto remove = [&](const Listed& item) {
    unlinkat(dirfd(folder.get()), (item.key + ".jpg").c_str(), 0);
    unlinkat(dirfd(folder.get()), (item.key + ".txt").c_str(), 0);
    total -= item.bytes;
  };
  for (const Listed& item : listed) {
    // A sidecar without a picture goes once it is older than kOrphanAge, whatever the budget: 3601
    // seconds old is removed, 3600 is not.
    if (item.shown < 0 && now - item.sidecar_time > std::chrono::seconds(kOrphanAge).count()) remove(item);
  }
  // Never shown last; then the least recently shown first.
  std::vector<const Listed*> order;
  for (const Listed& item : listed) {
    // Lone sidecars (shown < 0) and `keep` are never in the removal order.
    if (item.shown >= 0 && item.key != keep) order.push_back(&item);
  }
  std::sort(order.begin(), order.end(), [](const Listed* a, const Listed* b) {
    // Ordered by (never shown, time): shown at 500 and 900 and never shown (0) come as 500, 900,
    // 0.
    return std::make_pair(a->shown == 0, a->shown) < std::make_pair(b->shown == 0, b->shown);
  });
  for (const Listed* item : order) {
    // Stops at the first point within budget; if removing every ranked entry is not enough, the
    // call still returns true.
    if (total <= budget) break;
    remove(*item);
  }
  return true;
}
