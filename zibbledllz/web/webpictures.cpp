#include "webpictures.h"

#include <dirent.h>

#include "builtin.h"
#include "item.h"
#include "jpegpeek.h"

namespace {

// While nothing at all can be shown, a call may step this often, so that a
// category's first picture (its page, the wiki's title, a page of files)
// comes in one call.
constexpr int kStepsWhileEmpty = 3;

}  // namespace

WebPictures::WebPictures(const LibrarySettings& settings)
    : settings_(settings), cache_root_(CacheFolder()), store_(cache_root_), source_files_(cache_root_) {
  usable_ = OpenCache(cache_root_);
  if (!usable_) return;
  for (const std::string& url : settings.web) {
    source_of_url_.emplace(url, static_cast<std::uint32_t>(sources_.size()));
    sources_.push_back(std::make_unique<SourceReader>(url, source_files_));
  }
  cache_scan_.reset(opendir(store_.PicturesFolder().c_str()));
}

Net& WebPictures::Network() {
  if (!net_) net_ = std::make_unique<Net>(NetSettings{settings_.ca_file, settings_.proxy});
  return *net_;
}

void WebPictures::Add(std::uint32_t source, std::string picture, std::string page, bool cached) {
  const auto [it, added] = item_of_picture_.emplace(picture, static_cast<std::uint32_t>(items_.size()));
  if (!added) {
    items_[it->second].cached |= cached;
    return;
  }
  items_.push_back({source, std::move(picture), std::move(page), cached});
}

// The cache's pictures of the named sources, read like a folder: a slice a
// call, the first ending as soon as a few are found.
void WebPictures::ScanCache(bool first) {
  if (cache_scanned_ || !cache_scan_) return;
  const ScanPace pace = Pace();
  const auto deadline = std::chrono::steady_clock::now() + pace.slice_time;
  std::size_t found = 0;
  for (std::size_t entries = 0;; ++entries) {
    if ((first && found >= pace.first_pictures) || entries >= pace.slice_entries ||
        std::chrono::steady_clock::now() >= deadline) {
      return;
    }
    const dirent* entry = readdir(cache_scan_.get());
    if (!entry) break;
    const std::optional<CachedPicture> cached = store_.Entry(entry->d_name);
    if (!cached || CacheKey(cached->picture) != cached->key) continue;
    const auto source = source_of_url_.find(cached->source);
    if (source == source_of_url_.end()) continue;
    Add(source->second, cached->picture, cached->page, true);
    ++found;
  }
  cache_scanned_ = true;
  cache_scan_.reset();
}

void WebPictures::TakeListings() {
  for (std::uint32_t s = 0; s < sources_.size(); ++s) {
    for (auto& [picture, page] : sources_[s]->TakeNewItems()) Add(s, std::move(picture), std::move(page), false);
  }
}

void WebPictures::Advance(bool network) {
  if (!usable_) return;
  ScanCache(!network);
  if (!network) return;
  TakeListings();
  const auto now = Now();
  for (int steps = 0; steps < kStepsWhileEmpty; ++steps) {
    bool stepped = false;
    for (std::size_t i = 0; i < sources_.size() && !stepped; ++i) {
      SourceReader& source = *sources_[(next_source_ + i) % sources_.size()];
      if (!source.Due(now)) continue;
      stepped = source.Step(Network(), now);
      if (stepped) next_source_ = (next_source_ + i + 1) % sources_.size();
    }
    TakeListings();
    if (!stepped || AnyAvailable(true)) break;
  }
}

bool WebPictures::Available(std::uint32_t item, bool download) const {
  const Item& it = items_[item];
  if (it.cached) return true;
  return download && !it.failed && !sources_[it.source]->BackedOff(Now());
}

bool WebPictures::AnyAvailable(bool download) const {
  for (std::uint32_t i = 0; i < items_.size(); ++i) {
    if (Available(i, download)) return true;
  }
  return false;
}

bool WebPictures::Load(std::uint32_t index, bool download, std::int32_t cookie, TRandomImage* image) {
  Item& item = items_[index];
  // Known to be cached, with its notes read when it was: straight from the
  // file, unless another process has evicted it since.
  if (item.cached && HandOut(item, cookie, image)) return true;
  // Another process may have cached it since; else it is downloaded now.
  std::optional<CachedPicture> cached = store_.Find(item.picture);
  if (!cached && download && Available(index, true)) cached = Download(item);
  item.cached = cached.has_value();
  if (!cached) return false;
  if (item.page.empty()) item.page = cached->page;
  return HandOut(item, cookie, image);
}

bool WebPictures::HandOut(Item& item, std::int32_t cookie, TRandomImage* image) {
  const std::string key = CacheKey(item.picture);
  if (!LoadItem(store_.PicturePath(key), item.page, key + ".jpg", cookie, image)) {
    item.cached = false;
    return false;
  }
  store_.MarkShown(key);
  return true;
}

std::optional<CachedPicture> WebPictures::Download(Item& item) {
  std::optional<TempFile> temp = store_.NewTemp();
  if (!temp) return std::nullopt;
  SourceReader& source = *sources_[item.source];
  const HttpResult result = Network().Get({.url = item.picture, .picture = true, .file = temp->fd()});
  using Outcome = HttpResult::Outcome;
  if (result.outcome == Outcome::kUnreachable || result.status == 429 || result.status == 503) {
    source.Failed(Now(), result.retry_after);
    return std::nullopt;
  }
  // The same look as a local file gets, before anything is kept.
  if (result.outcome != Outcome::kOk || !WorthReading(temp->fd(), result.bytes)) {
    item.failed = true;
    return std::nullopt;
  }
  CachedPicture stored{CacheKey(item.picture), source.url(), item.picture, item.page};
  // A cache that cannot take it (a full disk) would take the next try no
  // better.
  if (!store_.Store(*temp, stored)) {
    item.failed = true;
    return std::nullopt;
  }
  store_.Trim(settings_.cache_bytes.value_or(Limits().cache_bytes), stored.key);
  return stored;
}
