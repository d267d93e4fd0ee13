/*
 * Gathers the items of the web sources from three streams: names in the pictures folder, read a
 * slice at a time; new lines of each source's listing; and what the download thread reports as
 * stored, gone or failed. Advance takes them in that order. Items are only ever appended to items_
 * and found by key through item_of_key_, so an index keeps naming the same item. HandOut reads a
 * sidecar only when its item is drawn and fills in the source and URLs from it; Want passes the
 * drawn items that may be fetched to the downloader.
 */
#include "webpictures.h"

#include <dirent.h>

#include <system_error>

#include "builtin.h"
#include "item.h"
#include "sourcereader.h"

namespace {

// The download thread is given this long to end when the library is
// unloaded.
constexpr auto kStopWithin = std::chrono::seconds(1);

std::int64_t Nanoseconds(std::chrono::system_clock::time_point time) {
  // Nanoseconds since the epoch, the unit HandOut's lambda compares showing times in.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

}  // namespace

WebPictures::WebPictures(const LibrarySettings& settings, WebConverter convert)
    : settings_(settings), cache_root_(CacheFolder()), store_(cache_root_), source_files_(cache_root_) {
  usable_ = OpenCache(cache_root_);
  // With no usable cache there are no items, and Advance does nothing.
  if (!usable_) return;
  for (const std::string& url : settings.web) {
    // A source's index is its position in settings.web, which is also its place in source_keys_,
    // listings_ and listed_.
    source_of_url_.emplace(url, static_cast<std::uint32_t>(source_keys_.size()));
    source_keys_.push_back(CacheKey(url));
  }
  listings_.resize(source_keys_.size());
  listed_.resize(source_keys_.size());
  // If the folder cannot be opened, cache_scan_ is null and ScanCache returns at once.
  cache_scan_.reset(opendir(store_.PicturesFolder().c_str()));
  try {
    downloader_ = std::make_unique<Downloader>(settings, cache_root_, convert);
  } catch (const std::system_error&) {
    // No thread to be had: the cache's pictures are shown, and nothing more.
  }
}

WebPictures::~WebPictures() { Close(); }

bool WebPictures::Close() noexcept {
  if (!downloader_) return true;
  // Stop reports whether the thread ended within kStopWithin.
  if (downloader_->Stop(kStopWithin)) {
    downloader_.reset();
    return true;
  }
  // Still running: it and all it uses stay.
  static_cast<void>(downloader_.release());
  return false;
}

WebPictures::Item& WebPictures::Add(const std::string& key) {
  // A new key gets the next index and an empty item; a known key returns its existing item.
  const auto [it, added] = item_of_key_.emplace(key, static_cast<std::uint32_t>(items_.size()));
  if (added) items_.push_back(Item{.key = key});
  return items_[it->second];
}

// The cache's pictures, by name only: a slice a call, which on the first call
// reads some tens of thousands of names, so that the first picture is drawn
// from all of them.
void WebPictures::ScanCache() {
  if (!cache_scan_) return;
  const auto deadline = std::chrono::steady_clock::now() + Pace().slice_time;
  while (std::chrono::steady_clock::now() < deadline) {
    const dirent* entry = readdir(cache_scan_.get());
    if (!entry) {
      cache_scan_.reset();
      return;
    }
    if (const std::optional<std::string> key = PictureStore::KeyOfPicture(entry->d_name)) Add(*key).cached = true;
  }
}

void WebPictures::TakeListings() {
  for (std::uint32_t s = 0; s < source_keys_.size(); ++s) {
    // Each source's cap counts only the items it was first to list.
    if (listed_[s] >= kMaxSourceItems) continue;
    for (PictureLink& link : source_files_.ReadItems(source_keys_[s], listings_[s], kMaxSourceItems - listed_[s])) {
      Item& item = Add(CacheKey(link.picture));
      // A picture that another source listed first, or whose sidecar already named its source,
      // stays with that source.
      if (item.source >= 0) continue;
      item.source = static_cast<std::int32_t>(s);
      item.picture = std::move(link.picture);
      item.page = std::move(link.page);
      ++listed_[s];
    }
  }
}

void WebPictures::TakeNews() {
  DownloadNews news = downloader_->TakeNews();
  for (const std::string& key : news.stored) {
    Item& item = Add(key);
    item.cached = true;
    // A stored picture has been through the thread's check, so it is no longer old.
    item.old = false;
  }
  for (const std::string& key : news.gone) {
    Item& item = Add(key);
    item.cached = false;
    item.old = false;
  }
  for (const std::string& key : news.failed) Add(key).dead = true;
  if (news.uncached) {
    // Add makes sure the key has an item; a newer uncached picture replaces the one before.
    uncached_item_ = item_of_key_.at(Add(news.uncached_key).key);
    uncached_ = std::move(news.uncached);
  }
}

void WebPictures::Advance() {
  if (!usable_) return;
  if (downloader_) TakeNews();
  ScanCache();
  TakeListings();
}

bool WebPictures::AtHand(std::uint32_t index) const {
  const Item& item = items_[index];
  if (item.dead || item.old) return false;
  return item.cached || (uncached_ && uncached_item_ == index);
}

bool WebPictures::Fetchable(std::uint32_t index) const {
  const Item& item = items_[index];
  if (item.dead || item.old || item.source < 0 || item.picture.empty() || !downloader_ || AtHand(index)) return false;
  // The downloader keeps each source's back-off, in seconds since the epoch.
  return Seconds(Now()) >= downloader_->Retry(static_cast<std::uint32_t>(item.source));
}

WebSupply::HandOutResult WebPictures::HandOut(std::uint32_t index, Time round_began, bool anyway, std::int32_t cookie,
                                              TRandomImage* image) {
  Item& item = items_[index];
  if (uncached_ && uncached_item_ == index) {
    std::optional<PictureBlock> block = ReadPicture(uncached_->fd(), item.page, item.key + ".jpg", cookie);
    // The temporary file is dropped after one read, whether or not that read gave a picture.
    uncached_.reset();
    if (!block) return {HandOut::kNotAtHand};
    std::move(*block).HandOut(image);
    return {HandOut::kHandedOut};
  }
  if (!AtHand(index)) return {HandOut::kNotAtHand};
  const std::optional<CachedPicture> sidecar = store_.Sidecar(item.key);
  if (!sidecar) {
    // The sidecar is gone, so the picture is not shown; a later scan or news report can mark it
    // cached again.
    item.cached = false;
    return {HandOut::kNotAtHand};
  }
  const auto source = source_of_url_.find(sidecar->source);
  if (source == source_of_url_.end()) {
    // A picture of a source the settings no longer name.
    item.dead = true;
    return {HandOut::kNotAtHand};
  }
  if (!item.picture.empty() && item.picture != sidecar->picture) {
    // Another URL of the same key (a hash collision) is cached.
    item.cached = false;
    return {HandOut::kNotAtHand};
  }
  if (item.source < 0) {
    item.source = static_cast<std::int32_t>(source->second);
    item.picture = sidecar->picture;
  }
  if (item.page.empty()) item.page = sidecar->page;
  if (!sidecar->fingerprint) {
    item.old = true;
    return {HandOut::kNotAtHand};
  }

  const auto own = own_showings_.find(item.key);
  const std::int64_t began = Nanoseconds(round_began);
  const std::int64_t recently = Nanoseconds(Now() - kShownRecently);
  // A showing counts as elsewhere unless anyway is set, the picture was never shown, or the mark
  // is this process's own; otherwise it counts when made since the round began or within
  // kShownRecently. For example, a mark 30 s old counts even from a previous round.
  const auto elsewhere = [&](std::int64_t shown) {
    if (anyway || shown == 0 || (own != own_showings_.end() && own->second == shown)) return false;
    return shown >= began || shown >= recently;
  };
  const PictureStore::HandOutResult result = store_.HandOutPicture(*sidecar, item.page, elsewhere, cookie, image);
  switch (result.what) {
    case PictureStore::HandOut::kHandedOut:
      // Recording the mark stops this show's own showing from later counting as another show's.
      own_showings_[item.key] = result.marked;
      return {HandOut::kHandedOut, result.shown};
    case PictureStore::HandOut::kShownElsewhere:
      return {HandOut::kShownElsewhere, result.shown};
    case PictureStore::HandOut::kGone:
      break;
  }
  // The store found the picture gone, so the item is no longer cached.
  item.cached = false;
  return {HandOut::kNotAtHand};
}

void WebPictures::Want(const std::vector<std::uint32_t>& items) {
  if (!downloader_) return;
  std::vector<WantedPicture> wanted;
  for (const std::uint32_t index : items) {
    const Item& item = items_[index];
    if (Fetchable(index)) {
      wanted.push_back({item.key, item.picture, item.page, static_cast<std::uint32_t>(item.source)});
    }
  }
  bool starved = true;
  // Starved means no item at all is at hand; the loop stops at the first one that is.
  for (std::uint32_t index = 0; index < items_.size() && starved; ++index) starved = !AtHand(index);
  downloader_->Called(std::move(wanted), starved);
}
