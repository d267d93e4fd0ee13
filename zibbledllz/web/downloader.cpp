#include "downloader.h"

#include <algorithm>
#include <random>

#include "builtin.h"
#include "jpegpeek.h"

namespace {

// While nothing at all can be shown, the pictures a step has just listed
// that are fetched without waiting for the next call.
constexpr std::size_t kExtraPictures = 3;

}  // namespace

Downloader::Downloader(const LibrarySettings& settings, const std::string& root)
    : settings_(settings),
      root_(root),
      store_(root),
      files_(root),
      retry_(std::make_unique<std::atomic<std::int64_t>[]>(settings.web.size())),
      net_(NetSettings{settings.ca_file, settings.proxy}) {
  for (std::uint32_t s = 0; s < settings.web.size(); ++s) {
    sources_.push_back(std::make_unique<SourceReader>(settings.web[s], files_));
    Publish(s);
  }
  thread_ = std::thread([this] { Run(); });
}

Downloader::~Downloader() {
  if (thread_.joinable()) {
    Stop(std::chrono::milliseconds(0));
    if (thread_.joinable()) thread_.join();
  }
}

bool Downloader::Stop(std::chrono::milliseconds within) noexcept {
  stop_ = true;
  net_.Stop();
  std::unique_lock lock(lock_);
  wake_.notify_all();
  if (!wake_.wait_for(lock, within, [&] { return ended_; })) {
    if (within.count() == 0) return false;
    thread_.detach();
    return false;
  }
  lock.unlock();
  thread_.join();
  return true;
}

void Downloader::Called(std::vector<WantedPicture> wanted, bool starved) {
  {
    const std::lock_guard lock(lock_);
    ++calls_;
    called_ = Clock::now();
    wanted_ = std::move(wanted);
    starved_ = starved;
    step_granted_ = true;
  }
  wake_.notify_all();
}

DownloadNews Downloader::TakeNews() {
  const std::lock_guard lock(lock_);
  DownloadNews news = std::move(news_);
  news_ = DownloadNews{};
  return news;
}

void Downloader::Publish(std::uint32_t source) { retry_[source] = sources_[source]->retry(); }

void Downloader::Run() {
  // What processes that have ended left half written.
  RemoveDeadParts(root_);
  std::uint64_t seen = 0;
  while (!stop_) {
    {
      std::unique_lock lock(lock_);
      wake_.wait(lock, [&] { return stop_ || calls_ != seen; });
      if (stop_) break;
      seen = calls_;
    }
    tried_.clear();
    while (!stop_ && WorkOnce()) {
    }
  }
  {
    const std::lock_guard lock(lock_);
    ended_ = true;
  }
  wake_.notify_all();
}

bool Downloader::WorkOnce() {
  std::vector<WantedPicture> wanted;
  bool starved = false, granted = false;
  {
    const std::lock_guard lock(lock_);
    if (Clock::now() - called_ > Limits().idle) return false;
    wanted = wanted_;
    starved = starved_;
    granted = step_granted_;
  }
  if (!starved) extra_.clear();
  return UpgradeOldEntry() || FetchWanted(wanted) || StepSource(granted) || FetchWanted(extra_);
}

bool Downloader::UpgradeOldEntry() {
  if (!old_entries_) old_entries_ = store_.OldEntries();
  while (!old_entries_->empty() && !stop_) {
    const std::string key = std::move(old_entries_->back());
    old_entries_->pop_back();
    // Taken: another process checks it.
    const std::optional<TempFile> lock = store_.LockPicture(key);
    if (!lock) continue;
    const PictureStore::Upgrade upgrade = store_.UpgradeEntry(key, stop_);
    const std::lock_guard news(lock_);
    if (upgrade == PictureStore::Upgrade::kWhole) news_.stored.push_back(key);
    if (upgrade == PictureStore::Upgrade::kRemoved) news_.gone.push_back(key);
    return true;
  }
  return false;
}

bool Downloader::FetchWanted(const std::vector<WantedPicture>& wanted) {
  const auto now = Now();
  for (const WantedPicture& picture : wanted) {
    if (picture.source >= sources_.size() || sources_[picture.source]->BackedOff(now)) continue;
    if (failed_.contains(picture.key) || !tried_.insert(picture.key).second) continue;
    Fetch(picture);
    return true;
  }
  return false;
}

void Downloader::Fetch(const WantedPicture& wanted) {
  SourceReader& source = *sources_[wanted.source];
  std::optional<TempFile> part = store_.LockPicture(wanted.key);
  if (!part) return;  // another process downloads it
  const auto note = [&](std::vector<std::string> DownloadNews::*list) {
    if (list == &DownloadNews::failed) failed_.insert(wanted.key);
    const std::lock_guard lock(lock_);
    (news_.*list).push_back(wanted.key);
  };
  // Another process may have stored it since the call looked; one the call
  // found damaged or unreadable is fetched anew.
  if (store_.FindWhole(wanted.picture)) return note(&DownloadNews::stored);

  const HttpResult result = net_.Get({.url = wanted.picture, .picture = true, .file = part->fd()});
  using Outcome = HttpResult::Outcome;
  if (result.outcome == Outcome::kStopped) return;
  const bool network = result.outcome == Outcome::kUnreachable || result.outcome == Outcome::kCutOff;
  if (network || result.status == 429 || result.status == 503) {
    source.Failed(Now(), result.retry_after);
    Publish(wanted.source);
    // A picture cut off twice (a server that stalls on it alone) is not
    // asked for again, so that it does not hold up the source's others.
    if (result.outcome == Outcome::kCutOff && !cut_off_.insert(wanted.key).second) note(&DownloadNews::failed);
    return;
  }
  // The same look as a local file gets, before anything is kept.
  if (result.outcome != Outcome::kOk || !WorthReading(part->fd(), result.bytes)) return note(&DownloadNews::failed);
  const CachedPicture stored{wanted.key, source.url(), wanted.picture, wanted.page, std::nullopt};
  const std::uint64_t budget = settings_.cache_bytes.value_or(Limits().cache_bytes);
  if (PictureStore::StoredBytes(stored, result.bytes) <= budget && store_.Store(*part, stored)) {
    store_.Trim(budget, wanted.key);
    return note(&DownloadNews::stored);
  }
  // Larger than the budget, or a cache that cannot take it: shown once
  // from where it is.
  const std::lock_guard lock(lock_);
  news_.uncached = std::move(part);
  news_.uncached_key = wanted.key;
}

bool Downloader::StepSource(bool granted) {
  const auto now = Now();
  for (std::size_t i = 0; i < sources_.size(); ++i) {
    const std::size_t index = (next_source_ + i) % sources_.size();
    SourceReader& source = *sources_[index];
    const bool listed = source.Listed();
    if (!source.Due(now) || (listed && !granted)) continue;
    const std::optional<HttpResult> asked = source.Step(net_, now);
    Publish(static_cast<std::uint32_t>(index));
    std::vector<PictureLink> listed_now = source.NewItems();
    if (!asked) continue;
    next_source_ = (index + 1) % sources_.size();
    bool starved = false;
    {
      const std::lock_guard lock(lock_);
      if (listed) step_granted_ = false;
      starved = starved_;
    }
    if (starved && extra_.size() < kExtraPictures && !listed_now.empty()) {
      std::shuffle(listed_now.begin(), listed_now.end(), std::minstd_rand(std::random_device{}()));
      for (PictureLink& link : listed_now) {
        if (extra_.size() >= kExtraPictures) break;
        extra_.push_back({CacheKey(link.picture), std::move(link.picture), std::move(link.page),
                          static_cast<std::uint32_t>(index)});
      }
    }
    return true;
  }
  return false;
}
