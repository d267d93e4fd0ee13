// One web source of the settings: a feed, a web page whose links name a feed,
// or a wiki's category page. It lists its pictures one request a step, and
// keeps its state and its listing in the cache, so that the next process (a
// screen saver lives for one activation) reads on where this one stopped and
// asks again only when a reread is due.
//
// The first step reads the URL itself: a feed is a feed; a page with an
// EditURI link is a wiki, whose API then gives the page's title and lists
// the category's files a page a step, following every continuation; a page
// whose links name a feed stands for that feed. A feed is read again after
// WebLimits::reread with its ETag and Last-Modified, a category once its
// listing has been complete that long. A failed step backs off, doubling
// from WebLimits::backoff_first, or as long as a 429 or 503 asks.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "net.h"
#include "picturelink.h"
#include "sourcefiles.h"
#include "sourcestate.h"

// A source keeps at most this many pictures listed: some 12 MB of URLs.
inline constexpr std::size_t kMaxSourceItems = 50'000;

class SourceReader {
 public:
  using Time = std::chrono::system_clock::time_point;

  SourceReader(std::string url, SourceFiles& files);

  const std::string& url() const noexcept { return url_; }

  // Whether a step would ask the network now.
  bool Due(Time now) const;
  // Whether the source is waiting out a failure.
  bool BackedOff(Time now) const;
  // Not asked before this, in seconds since the epoch.
  std::int64_t retry() const noexcept { return state_.retry; }
  // Whether its listing holds any picture.
  bool Listed() const noexcept { return !listed_.empty(); }
  // Does one step when it is due (or `anyway`, due or not) and no other
  // process is doing one; the answer to the request it made, nothing when it
  // made none.
  std::optional<HttpResult> Step(Net& net, Time now, bool anyway = false);
  // A picture of the source could not be had for want of the network, or
  // the server asked to wait: `result` says why.
  void Failed(Time now, const HttpResult& result);
  // An outcome found away from a read of the source: every picture of the
  // listing tried by this process and passed over (and why), or downloads
  // paused on a metered connection.
  void Found(Time now, SourceOutcome outcome);
  // The state as last loaded or saved.
  const SourceState& state() const noexcept { return state_; }
  // The pictures its listing holds.
  std::size_t ListedCount();
  // The listing's pictures this reader has not seen yet, by this process or
  // another.
  std::vector<PictureLink> NewItems();

 private:
  void LoadState();
  void SaveState();
  void Succeeded();
  void Fail(Time now, const HttpResult& result);
  void Fail(Time now, std::optional<std::chrono::seconds> retry_after);
  void Judge(Time now, SourceOutcome outcome, std::int64_t number = 0);
  void Judge(Time now, const HttpResult& failure);
  bool Discover(Net& net, Time now);
  bool ReadFeed(Net& net, Time now);
  bool SiteInfo(Net& net, Time now);
  bool ListCategory(Net& net, Time now);
  HttpResult Ask(Net& net, const HttpRequest& request);
  // The feed's pictures, listed; nothing when the answer is no feed.
  std::optional<std::size_t> TakeFeed(const HttpResult& result, const std::string& url);
  static std::string Line(const PictureLink& item);
  void ReadListing();

  std::string url_, key_;
  SourceFiles& files_;
  SourceState state_;
  std::pair<SourceOutcome, std::int64_t> saved_outcome_{};  // as the state file holds it
  SourceFiles::Position position_;
  std::unordered_set<std::string> listed_;  // pictures of the listing, by URL
  std::vector<PictureLink> pending_;        // read, not yet taken
  std::optional<HttpResult> asked_;         // the answer of this step's request
};
