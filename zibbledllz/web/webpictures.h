// The pictures of the settings' web sources, as one more supply of the
// shuffled bag: their items (a picture's URL, its page, its source), known
// from the cache and from the sources' listings (sourcereader.h), and
// fetched into the cache when drawn.
//
// A call's work is bounded: a slice of the cache's pictures folder, the
// listings' new lines, one source's step (a few while nothing at all can be
// shown), and one download. Nothing here waits on another process.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "descriptor.h"
#include "librarysettings.h"
#include "net.h"
#include "picturestore.h"
#include "sourcefiles.h"
#include "sourcereader.h"
#include "webmodule.h"
#include "zibbledllz.h"

class WebPictures final : public WebSupply {
 public:
  explicit WebPictures(const LibrarySettings& settings);
  WebPictures(const WebPictures&) = delete;
  WebPictures& operator=(const WebPictures&) = delete;

  // Reads on: the cache's pictures, a slice a call (the first call's ends as
  // soon as a few are found); with `network`, also the listings and a step of
  // the source most due.
  void Advance(bool network) override;

  std::size_t Size() const noexcept override { return items_.size(); }
  // Whether the item can be handed out: it is cached, or (with `download`) it
  // may be downloaded now.
  bool Available(std::uint32_t item, bool download) const override;
  bool AnyAvailable(bool download) const;
  // Fills the record with the item from the cache, downloading it first when
  // it is not there and `download` allows. The record's URL is the item's
  // page. False when it cannot be had now.
  bool Load(std::uint32_t item, bool download, std::int32_t cookie, TRandomImage* image) override;

 private:
  struct Item {
    std::uint32_t source;
    std::string picture, page;
    bool cached = false;
    bool failed = false;  // its download failed: not tried again in this process
  };

  void ScanCache(bool first);
  void TakeListings();
  void Add(std::uint32_t source, std::string picture, std::string page, bool cached);
  // The one way a web picture is handed out: from its file in the store,
  // marked as shown. The item is no longer cached when the file is gone.
  bool HandOut(Item& item, std::int32_t cookie, TRandomImage* image);
  // Downloads the item into the store; what was stored, or nothing.
  std::optional<CachedPicture> Download(Item& item);
  Net& Network();

  LibrarySettings settings_;
  std::string cache_root_;
  PictureStore store_;
  SourceFiles source_files_;
  bool usable_ = false;
  std::vector<std::unique_ptr<SourceReader>> sources_;
  std::unordered_map<std::string, std::uint32_t> source_of_url_;
  std::vector<Item> items_;
  std::unordered_map<std::string, std::uint32_t> item_of_picture_;
  DirStream cache_scan_;
  bool cache_scanned_ = false;
  std::size_t next_source_ = 0;
  std::unique_ptr<Net> net_;
};
