// The downloaded pictures in the cache's pictures/ (cache.h): each stored
// once with its sidecar, found by its URL, marked when shown, and trimmed,
// the least recently shown first, to the cache's budget.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cache.h"

// What a picture's sidecar knows of it, and its key.
struct CachedPicture {
  std::string key;
  std::string source, picture, page;
};

class PictureStore {
 public:
  // The cache at `root`, opened (OpenCache).
  explicit PictureStore(std::string root);

  std::string PicturePath(const std::string& key) const;
  std::string PicturesFolder() const { return root_ + "/pictures"; }
  // The entry's sidecar when the picture is there; nothing otherwise or when
  // the sidecar names another URL (a hash collision).
  std::optional<CachedPicture> Find(const std::string& picture_url) const;
  // Reads the sidecar of a pictures/ entry named `name`: nothing unless it is
  // a picture of the library's with its sidecar.
  std::optional<CachedPicture> Entry(std::string_view name) const;

  // A file to download a picture into.
  std::optional<TempFile> NewTemp() { return NewTempFile(root_); }
  // Puts a downloaded, checked picture in place with its sidecar, marked as
  // never shown.
  bool Store(TempFile& picture, const CachedPicture& entry);
  void MarkShown(const std::string& key);
  // Removes pictures, the least recently shown first and the never shown
  // last, until the library's pictures take at most `budget` bytes; never
  // `keep`. Also removes what dead processes left behind.
  void Trim(std::uint64_t budget, const std::string& keep);

 private:
  std::string root_;
};
