#include "downloader.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <random>

#include "builtin.h"
#include "jpegpeek.h"

namespace {

// While nothing at all can be shown, the pictures a step has just listed
// that are fetched without waiting for the next call.
constexpr std::size_t kExtraPictures = 3;

// A picture whose conversion a call's own conversion ended this many times
// (launcher.h) is passed over: one that takes the helper long, while the
// show converts the folders' pictures, must not take it again and again.
constexpr int kMostYields = 3;

// Copies the file `from` into `to` from their starts, `to` cut to it; its
// length, or nothing on an error.
std::optional<std::uint64_t> CopyFile(int from, int to) {
  if (ftruncate(to, 0) != 0) return std::nullopt;
  char block[65536];
  std::uint64_t copied = 0;
  for (;;) {
    const ssize_t n = pread(from, block, sizeof block, static_cast<off_t>(copied));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return copied;
    for (ssize_t written = 0; written < n;) {
      const ssize_t w = pwrite(to, block + written, static_cast<std::size_t>(n - written),
                               static_cast<off_t>(copied) + written);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return std::nullopt;
      written += w;
    }
    copied += static_cast<std::uint64_t>(n);
  }
}

// A process that ends with exit() (a host other than the program, which
// ends with _exit) runs the exit handlers of OpenSSL and the static
// destructors of what the thread uses: every thread is stopped first. The
// handler is registered after those it must come before, and with the
// module, so that unloading the module takes it along.
// Plain data, which no exit handler destroys before the last downloader is
// gone; one library rarely makes more than one.
std::mutex live_lock;
std::array<Downloader*, 16> live{};  // guarded by live_lock

struct StopAtExit {
  ~StopAtExit() {
    const std::lock_guard lock(live_lock);
    for (Downloader* downloader : live) {
      if (downloader) downloader->Stop(std::chrono::seconds(1));
    }
  }
};

}  // namespace

Downloader::Downloader(const LibrarySettings& settings, const std::string& root, WebConverter convert)
    : settings_(settings),
      root_(root),
      store_(root),
      files_(root),
      retry_(std::make_unique<std::atomic<std::int64_t>[]>(settings.web.size())),
      unusable_(settings.web.size()),
      usable_(settings.web.size()),
      net_(NetSettings{settings.ca_file, settings.proxy}),
      convert_(convert),
      cancel_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      metered_(Limits().metered_check) {
  for (std::uint32_t s = 0; s < settings.web.size(); ++s) {
    sources_.push_back(std::make_unique<SourceReader>(settings.web[s], files_));
    Publish(s);
  }
  static StopAtExit stop_at_exit;
  thread_ = std::thread([this] { Run(); });
  const std::lock_guard lock(live_lock);
  if (const auto free = std::find(live.begin(), live.end(), nullptr); free != live.end()) *free = this;
}

Downloader::~Downloader() {
  {
    const std::lock_guard lock(live_lock);
    std::replace(live.begin(), live.end(), this, static_cast<Downloader*>(nullptr));
  }
  if (thread_.joinable() && !Stop(std::chrono::milliseconds(0))) thread_.join();
}

bool Downloader::Stop(std::chrono::milliseconds within) noexcept {
  {
    // Under the lock, so that the thread, which looks at the flag under it
    // before it enters the library's converter, enters it no more.
    const std::lock_guard lock(lock_);
    stop_ = true;
  }
  net_.Stop();
  SignalEvent(cancel_.get());
  std::unique_lock lock(lock_);
  wake_.notify_all();
  const bool ended = wake_.wait_for(lock, within, [&] { return ended_; });
  // A conversion ends at once when cancelled: the helper is killed and
  // reaped. Until then the thread runs the library's code.
  wake_.wait(lock, [&] { return !in_library_; });
  lock.unlock();
  if (!thread_.joinable()) return ended;
  if (ended) {
    thread_.join();
  } else if (within.count() > 0) {
    thread_.detach();
  }
  return ended;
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
  if (trim_due_) trim_due_ = !store_.Trim(settings_.cache_bytes.value_or(Limits().cache_bytes), "");
  if (UpgradeOldEntry()) return true;
  if (Paused()) return false;
  return FetchWanted(wanted) || StepSource(granted) || FetchWanted(extra_);
}

bool Downloader::Paused() {
  const bool paused = !settings_.metered_allowed && metered_.Metered(Clock::now());
  // Each source says so once a pause begins; its next read says otherwise.
  if (paused && !paused_metered_) {
    for (const auto& source : sources_) source->Found(Now(), SourceOutcome::kMetered);
  }
  paused_metered_ = paused;
  return paused;
}

namespace {

// What a source says once every picture it lists was passed over so.
SourceOutcome OutcomeOf(PassedOver why) {
  switch (why) {
    case PassedOver::kTooSmall:
      return SourceOutcome::kPicturesTooSmall;
    case PassedOver::kNotConverted:
      return SourceOutcome::kNotConverted;
    case PassedOver::kNoPicture:
    case PassedOver::kStalled:
      break;
  }
  return SourceOutcome::kPicturesUnusable;
}

}  // namespace

void Downloader::PassOver(const WantedPicture& wanted, PassedOver why) {
  failed_.insert(wanted.key);
  // Once every picture the source lists has been passed over, and none
  // came, the source says why (the last picture's reason). A stall is the
  // network's, already on the source.
  if (why != PassedOver::kStalled && ++unusable_[wanted.source] >= sources_[wanted.source]->ListedCount() &&
      !usable_[wanted.source]) {
    sources_[wanted.source]->Found(Now(), OutcomeOf(why));
  }
  const std::lock_guard lock(lock_);
  news_.failed.push_back(wanted.key);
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
  const auto stored_news = [&] {
    const std::lock_guard lock(lock_);
    news_.stored.push_back(wanted.key);
  };
  // Another process may have stored it since the call looked; one the call
  // found damaged or unreadable is fetched anew.
  if (store_.FindWhole(wanted.picture)) {
    usable_[wanted.source] = true;
    return stored_news();
  }

  const HttpResult result = net_.Get({.url = wanted.picture, .picture = true, .file = part->fd()});
  using Outcome = HttpResult::Outcome;
  if (result.outcome == Outcome::kStopped) return;
  const bool network = result.outcome == Outcome::kUnreachable || result.outcome == Outcome::kCutOff;
  if (network || result.status == 429 || result.status == 503) {
    source.Failed(Now(), result);
    Publish(wanted.source);
    // A picture cut off twice (a server that stalls on it alone) is not
    // asked for again, so that it does not hold up the source's others.
    if (result.outcome == Outcome::kCutOff && !cut_off_.insert(wanted.key).second) {
      PassOver(wanted, PassedOver::kStalled);
    }
    return;
  }
  if (result.outcome != Outcome::kOk || !result.format) return PassOver(wanted, PassedOver::kNoPicture);
  std::uint64_t bytes = result.bytes;
  if (*result.format != PhotoFormat::kJpeg) {
    switch (ConvertPart(*part, *result.format, bytes)) {
      case Conversion::kStopped:
        return;
      case Conversion::kFailed:
        return PassOver(wanted, PassedOver::kNotConverted);
      case Conversion::kDone:
        break;
    }
  }
  // The same look as a local file gets, before anything is kept.
  const std::optional<JpegSize> size = WorthReadingSize(part->fd(), bytes);
  if (!size) return PassOver(wanted, PassedOver::kNoPicture);
  if (!LargeEnough(*size)) return PassOver(wanted, PassedOver::kTooSmall);
  usable_[wanted.source] = true;
  const CachedPicture stored{wanted.key, source.url(), wanted.picture, wanted.page, std::nullopt};
  const std::uint64_t budget = settings_.cache_bytes.value_or(Limits().cache_bytes);
  if (PictureStore::StoredBytes(stored, bytes) <= budget && store_.Store(*part, stored)) {
    // Another process trimming may have listed the folder before this
    // picture came: trimmed again after the next call then.
    trim_due_ = !store_.Trim(budget, wanted.key);
    return stored_news();
  }
  // Larger than the budget, or a cache that cannot take it: shown once
  // from where it is.
  const std::lock_guard lock(lock_);
  news_.uncached = std::move(part);
  news_.uncached_key = wanted.key;
}

Downloader::Conversion Downloader::ConvertPart(TempFile& part, PhotoFormat format, std::uint64_t& bytes) {
  // The helper gets the picture read-only.
  const FileDescriptor input(open(("/proc/self/fd/" + std::to_string(part.fd())).c_str(), O_RDONLY | O_CLOEXEC));
  if (input.get() < 0 || !convert_) return Conversion::kFailed;
  for (int yielded = 0; yielded < kMostYields;) {
    {
      const std::lock_guard lock(lock_);
      if (stop_) return Conversion::kStopped;
      in_library_ = true;
    }
    Converted converted = convert_(input.get(), format, cancel_.get());
    {
      const std::lock_guard lock(lock_);
      in_library_ = false;
    }
    wake_.notify_all();
    if (stop_) return Conversion::kStopped;
    switch (converted.outcome) {
      case Converted::Outcome::kDone:
        if (const std::optional<std::uint64_t> copied = CopyFile(converted.jpeg.get(), part.fd())) {
          bytes = *copied;
          return Conversion::kDone;
        }
        return Conversion::kFailed;
      case Converted::Outcome::kFailed:
        return Conversion::kFailed;
      case Converted::Outcome::kInterrupted:
        ++yielded;
        break;
    }
  }
  return Conversion::kFailed;
}

bool Downloader::LargeEnough(const JpegSize& size) const {
  const PictureSides least = settings_.min_size.value_or(Limits().min_picture);
  return std::max(size.width, size.height) >= least.long_side && std::min(size.width, size.height) >= least.short_side;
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
