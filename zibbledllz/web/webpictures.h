// The pictures of the settings' web sources, as one more supply of the
// shuffled bag: their items (a picture's URL, its page, its source), known
// from the cache and from the sources' listings, handed out from the cache
// only. The download thread (downloader.h) fetches what the calls tell it
// the bag will draw next; a call never waits on the network.
//
// A call's work is bounded: a slice of the cache's pictures folder (names
// only; a picture's sidecar is read when it is drawn), the listings' new
// lines, and one picture read from the cache.
//
// Shows sharing the cache (one per monitor) go by what it records as shown:
// a picture that another show has shown since this show's round began, or
// in the last kShownRecently, is taken from the round unshown, so that shows
// start on different pictures and never trail each other; when every picture
// left is such a one, the one shown longest ago comes.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "descriptor.h"
#include "downloader.h"
#include "librarysettings.h"
#include "picturestore.h"
#include "sourcefiles.h"
#include "webmodule.h"
#include "zibbledllz.h"

// Some six pictures of a show: what another show has shown this recently
// is not shown here next.
inline constexpr auto kShownRecently = std::chrono::seconds(60);

class WebPictures final : public WebSupply {
 public:
  // `convert` is the library's converter, for the download thread.
  WebPictures(const LibrarySettings& settings, WebConverter convert);
  ~WebPictures() override;
  WebPictures(const WebPictures&) = delete;
  WebPictures& operator=(const WebPictures&) = delete;

  void Advance() override;
  std::size_t Size() const noexcept override { return items_.size(); }
  bool AtHand(std::uint32_t item) const override;
  bool Fetchable(std::uint32_t item) const override;
  HandOutResult HandOut(std::uint32_t item, Time round_began, bool anyway, std::int32_t cookie,
                        TRandomImage* image) override;
  void Want(const std::vector<std::uint32_t>& items) override;
  bool Close() noexcept override;

 private:
  struct Item {
    std::string key{}, picture{}, page{};  // picture and page empty until a listing or the sidecar names them
    std::int32_t source = -1;        // -1: not known yet (a picture of the cache, its sidecar unread)
    bool cached = false;             // its picture is in the cache, as far as this process knows
    bool old = false;                // its sidecar is from before checksums: the thread checks it first
    bool dead = false;               // of no source of the settings, or its answer was no picture
  };

  void ScanCache();
  void TakeListings();
  void TakeNews();
  Item& Add(const std::string& key);

  LibrarySettings settings_;
  std::string cache_root_;
  PictureStore store_;
  SourceFiles source_files_;
  bool usable_ = false;
  std::vector<std::string> source_keys_;
  std::unordered_map<std::string, std::uint32_t> source_of_url_;
  std::vector<SourceFiles::Position> listings_;
  std::vector<std::size_t> listed_;  // items each source has listed
  std::vector<Item> items_;
  std::unordered_map<std::string, std::uint32_t> item_of_key_;
  DirStream cache_scan_;
  // When this process marked each picture shown, as the cache recorded it.
  std::unordered_map<std::string, std::int64_t> own_showings_;
  // A picture the cache could not take, and its item.
  std::optional<TempFile> uncached_;
  std::uint32_t uncached_item_ = 0;
  std::unique_ptr<Downloader> downloader_;
};
