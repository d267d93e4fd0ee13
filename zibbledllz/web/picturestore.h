// The downloaded pictures in the cache's pictures/ (cache.h): each stored
// once with its sidecar, found by its URL, handed out only when whole, marked
// when shown, and trimmed, the least recently shown first, to the cache's
// budget.
//
// A picture's sidecar records its length and an XXH3 checksum of its bytes,
// and a picture is handed out only when the bytes read match both: a file
// cut short or damaged on the disk is removed instead, to be fetched again.
// Sidecars written before the cache kept checksums (three lines) are checked
// once by decoding the picture (jpegcheck.h), then rewritten or removed.
//
// Handing a picture out takes a lock on its file, reads when it was last
// shown and marks it shown now, so that shows sharing the cache can tell what
// another has just shown (webpictures.h says what they make of it).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cache.h"
#include "zibbledllz.h"

struct Fingerprint {
  std::uint64_t length = 0;
  std::uint64_t checksum = 0;  // XXH3, 64 bits
  bool operator==(const Fingerprint&) const = default;
};

Fingerprint FingerprintOf(std::string_view bytes);

// What a picture's sidecar knows of it, and its key.
struct CachedPicture {
  std::string key;
  std::string source, picture, page;
  std::optional<Fingerprint> fingerprint;  // none in a sidecar from before checksums
};

class PictureStore {
 public:
  // The cache at `root`, opened (OpenCache).
  explicit PictureStore(std::string root);

  const std::string& root() const noexcept { return root_; }
  std::string PicturePath(const std::string& key) const;
  std::string PicturesFolder() const { return root_ + "/pictures"; }
  // "KEY.jpg" -> KEY; nothing for any other name.
  static std::optional<std::string> KeyOfPicture(std::string_view name);
  // The sidecar of the key; nothing when there is none or it is not one of
  // the library's.
  std::optional<CachedPicture> Sidecar(const std::string& key) const;
  // The entry's sidecar when the picture is there; nothing otherwise or when
  // the sidecar names another URL (a hash collision).
  std::optional<CachedPicture> Find(const std::string& picture_url) const;
  // Find, and the picture reads back as its sidecar records it.
  std::optional<CachedPicture> FindWhole(const std::string& picture_url) const;

  // tmp/KEY.part, locked: the picture's lock while it is downloaded or
  // checked (LockedPart).
  std::optional<TempFile> LockPicture(const std::string& key) { return LockedPart(root_, key); }
  // Puts a downloaded, checked picture in place with its sidecar, which
  // records the file's length and checksum, marked as never shown. False
  // when the cache cannot take it (a full disk, a folder in its place).
  bool Store(TempFile& picture, CachedPicture entry);
  // What the picture and its sidecar take on the disk.
  static std::uint64_t StoredBytes(const CachedPicture& entry, std::uint64_t picture_bytes);
  // The keys whose sidecars are from before checksums.
  std::vector<std::string> OldEntries() const;
  // Checks an entry from before checksums (under its lock, LockPicture) and
  // rewrites its sidecar, or removes it when broken. kWhole when it may be
  // handed out now.
  enum class Upgrade { kWhole, kRemoved, kStopped };
  Upgrade UpgradeEntry(const std::string& key, const std::atomic<bool>& stop);
  void Remove(const std::string& key);
  // Removes pictures, the least recently shown first and the never shown
  // last, until the library's pictures take at most `budget` bytes; never
  // `keep`. Also removes what dead processes left behind. False when
  // another process was trimming, and this one did not.
  bool Trim(std::uint64_t budget, const std::string& keep);

  // What handing a picture out came to. `shown` is when it had last been
  // shown (nanoseconds since the epoch, 0 for never).
  enum class HandOut { kHandedOut, kShownElsewhere, kGone };
  struct HandOutResult {
    HandOut what;
    std::int64_t shown = 0;
    std::int64_t marked = 0;  // when handed out: the time now recorded as its showing
  };
  // Reads the entry's picture and fills the record with it, with `url` as
  // its URL, then marks it shown, all under the picture's lock. kShownElsewhere,
  // with nothing read, when another process is handing it out this moment
  // or `elsewhere` says its last showing was another show's; kGone when the
  // picture is missing or not what its sidecar records, in which case a
  // broken one is removed.
  HandOutResult HandOutPicture(const CachedPicture& entry, const std::string& url,
                               const std::function<bool(std::int64_t shown)>& elsewhere, std::int32_t cookie,
                               TRandomImage* image);

 private:
  std::string SidecarPath(const std::string& key) const;

  std::string root_;
};
