/*
 * Drives one web source a request at a time. Step takes the source's lock, reloads its state file
 * and listing, and then calls Discover, ReadFeed, SiteInfo or ListCategory according to the kind
 * it has learnt. Each of these asks once through Ask, then either records an outcome or calls Fail
 * to back off. The state is reloaded under the lock before each change and saved after it, so
 * processes sharing the cache take turns; Failed and Found follow the same order from outside a
 * step. ReadListing keeps listed_ and pending_ in step with the listing file, and NewItems hands
 * pending_ out.
 */
#include "sourcereader.h"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>

#include "builtin.h"
#include "cache.h"
#include "feed.h"
#include "htmlpage.h"
#include "wikiapi.h"

namespace {

// A URL in the listing never holds a tab or a line end: the URL parser
// encodes them; this keeps a line a line whatever comes.
bool Clean(const std::string& url) { return url.find_first_of("\t\r\n") == std::string::npos; }

// What a failed request says of its source.
std::pair<SourceOutcome, std::int64_t> FailureOutcome(const HttpResult& result) {
  using Outcome = HttpResult::Outcome;
  // A failed name lookup wins over a TLS failure, and a TLS failure wins over a plain lost
  // connection; answers that are no connection failure (a 200, a 304, one too large or no picture)
  // fall through to kNotAFeed.
  switch (result.outcome) {
    case Outcome::kUnreachable:
      if (result.lookup_error != 0 || result.curl_code == CURLE_COULDNT_RESOLVE_HOST ||
          result.curl_code == CURLE_COULDNT_RESOLVE_PROXY) {
        return {SourceOutcome::kHostNotFound, 0};
      }
      if (result.tls_verify != 0 || result.curl_code == CURLE_PEER_FAILED_VERIFICATION) {
        return {SourceOutcome::kTlsUntrusted, 0};
      }
      return {SourceOutcome::kNoConnection, 0};
    case Outcome::kCutOff:
    case Outcome::kStopped:
      return {SourceOutcome::kNoConnection, 0};
    case Outcome::kRefused:
      // A refusal with a status keeps it as the number, so a 404 becomes kHttpStatus with 404;
      // status 0 means none came back.
      if (result.status != 0) return {SourceOutcome::kHttpStatus, result.status};
      return {SourceOutcome::kNoConnection, 0};
    case Outcome::kOk:
    case Outcome::kNotModified:
    case Outcome::kTooLarge:
    case Outcome::kNotPicture:
      break;
  }
  return {SourceOutcome::kNotAFeed, 0};
}

}  // namespace

SourceReader::SourceReader(std::string url, SourceFiles& files)
    : url_(std::move(url)), key_(CacheKey(url_)), files_(files) {
  // state_ is still default-constructed here, so the retry carried into LoadState is 0.
  LoadState();
}

void SourceReader::LoadState() {
  // A failure this process saw but could not save still counts.
  state_ = LoadSourceState(files_.ReadState(key_).value_or(""), url_, state_.retry);
  // This records what the file now holds, so SaveState logs only an outcome that differs from it.
  saved_outcome_ = {state_.outcome, state_.outcome_number};
}

void SourceReader::SaveState() {
  files_.WriteState(key_, SourceStateText(state_));
  const std::pair outcome{state_.outcome, state_.outcome_number};
  // A source that fails the same way step after step logs one line, not one line per step.
  if (outcome == saved_outcome_) return;
  saved_outcome_ = outcome;
  // One write, so that lines of processes sharing the log never mix.
  const std::string line = "zibbledllz: " + url_ + ": " + OutcomeWords(outcome.first, outcome.second) + "\n";
  // The result of write is discarded; nothing else depends on the log line.
  static_cast<void>(!write(STDERR_FILENO, line.data(), line.size()));
}

void SourceReader::Judge(Time now, SourceOutcome outcome, std::int64_t number) {
  state_.outcome = outcome;
  state_.outcome_number = number;
  state_.outcome_time = Seconds(now);
}

void SourceReader::Judge(Time now, const HttpResult& failure) {
  const auto [outcome, number] = FailureOutcome(failure);
  Judge(now, outcome, number);
}

std::size_t SourceReader::ListedCount() {
  ReadListing();
  return listed_.size();
}

bool SourceReader::BackedOff(Time now) const { return Seconds(now) < state_.retry; }

bool SourceReader::Due(Time now) const {
  if (BackedOff(now)) return false;
  // Stale compares the age of the last complete read with WebLimits::reread: with reread at 3600,
  // a read at 1000 and now at 4600, it is stale.
  const bool stale = Seconds(now) - state_.read >= Limits().reread.count();
  switch (state_.kind) {
    case SourceKind::kUnknown:
      return true;
    case SourceKind::kFeed:
      return state_.read == 0 || stale;
    case SourceKind::kWiki:
      // A wiki is due while it lacks a title, while a listing is under way (each step fetches one
      // more page), before its first complete listing, or once that listing is stale.
      return state_.title.empty() || state_.listing || state_.read == 0 || stale;
  }
  return false;
}

std::optional<HttpResult> SourceReader::Step(Net& net, Time now, bool anyway) {
  const std::optional<FileDescriptor> lock = files_.TryLockSource(key_);
  // Another process holds the source, so this step does nothing, just as when it is not due.
  if (!lock) return std::nullopt;
  // Another process may have stepped since this one last looked.
  LoadState();
  ReadListing();
  if (!anyway && !Due(now)) return std::nullopt;
  // Clearing the last answer means the value returned belongs only to this step's request.
  asked_.reset();
  bool done = false;
  switch (state_.kind) {
    case SourceKind::kUnknown:
      done = Discover(net, now);
      break;
    case SourceKind::kFeed:
      done = ReadFeed(net, now);
      break;
    case SourceKind::kWiki:
      // A wiki first learns its category's title from the site info, then lists the category one
      // page per step.
      done = state_.title.empty() ? SiteInfo(net, now) : ListCategory(net, now);
      break;
  }
  // Stopped in the middle: nothing was learnt, and the state stays as it was.
  if (asked_ && asked_->outcome == HttpResult::Outcome::kStopped) return asked_;
  // Success clears the failure count and the back-off; a false result has already set both through
  // Fail.
  if (done) Succeeded();
  SaveState();
  // A step that could not build a request (SiteInfo or ListCategory) returns an empty HttpResult,
  // so the caller still sees that a step was taken.
  return asked_ ? asked_ : std::optional<HttpResult>(HttpResult{});
}

// Step reads the recorded answer after the kind's method returns.
HttpResult SourceReader::Ask(Net& net, const HttpRequest& request) {
  asked_ = net.Get(request);
  return *asked_;
}

void SourceReader::Succeeded() {
  state_.failures = 0;
  state_.retry = 0;
}

void SourceReader::Fail(Time now, const HttpResult& result) {
  // A stopped request says nothing about the source, so neither outcome nor back-off changes.
  if (result.outcome == HttpResult::Outcome::kStopped) return;
  Judge(now, result);
  Fail(now, result.retry_after);
}

void SourceReader::Fail(Time now, std::optional<std::chrono::seconds> retry_after) {
  const WebLimits limits = Limits();
  // Failures are capped at 30; the wait doubles once for each failure past the first: with
  // backoff_first at 60 s and a third failure, the wait goes 60, 120, 240 s, and is then capped by
  // backoff_most.
  state_.failures = std::min(state_.failures + 1, 30);
  auto wait = limits.backoff_first;
  for (int i = 1; i < state_.failures && wait < limits.backoff_most; ++i) wait *= 2;
  wait = std::min(wait, limits.backoff_most);
  // A server's Retry-After can only lengthen the wait, and never beyond retry_after_most.
  if (retry_after) wait = std::max(wait, std::min(*retry_after, limits.retry_after_most));
  state_.retry = Seconds(now) + wait.count();
}

void SourceReader::Failed(Time now, const HttpResult& result) {
  if (const std::optional<FileDescriptor> lock = files_.TryLockSource(key_)) {
    LoadState();
    Fail(now, result);
    SaveState();
  } else {
    // Without the lock, the back-off lives only in memory; LoadState passes state_.retry on, and
    // LoadSourceState keeps the later of it and the file's.
    Fail(now, result.retry_after);
  }
}

void SourceReader::Found(Time now, SourceOutcome outcome) {
  // Another process reading the source judges it afresh.
  const std::optional<FileDescriptor> lock = files_.TryLockSource(key_);
  // Without the lock the outcome is not recorded.
  if (!lock) return;
  LoadState();
  Judge(now, outcome);
  SaveState();
}


bool SourceReader::Discover(Net& net, Time now) {
  const HttpResult result = Ask(net, {.url = url_});
  if (result.outcome != HttpResult::Outcome::kOk) {
    Fail(now, result);
    return false;
  }
  // Relative links resolve against the URL the answer came from, when Net reports one.
  const std::string& base = result.url.empty() ? url_ : result.url;
  if (const std::optional<std::size_t> pictures = TakeFeed(result, base)) {
    // Zero pictures is still a feed, judged kNoPictures, e.g. 0 gives kNoPictures and 7 gives
    // kRead with 7.
    Judge(now, *pictures ? SourceOutcome::kRead : SourceOutcome::kNoPictures, static_cast<std::int64_t>(*pictures));
    state_.kind = SourceKind::kFeed;
    state_.feed = url_;
    state_.etag = result.etag;
    state_.last_modified = result.last_modified;
    state_.read = Seconds(now);
    return true;
  }
  const PageLinks links = ReadPageLinks(result.body, result.content_type, base);
  // An EditURI link wins over feed links: such a page is taken as a wiki.
  if (links.edit_uri) {
    if (const std::optional<std::string> api = ApiUrl(*links.edit_uri)) {
      state_.kind = SourceKind::kWiki;
      state_.api = *api;
      // No pictures are read yet: with an empty title the wiki is due again, and the next step
      // asks for its site info.
      return true;
    }
  }
  if (!links.feeds.empty()) {
    state_.kind = SourceKind::kFeed;
    state_.feed = links.feeds.front();
    // With read still 0, the named feed is due, and the next step reads it.
    return true;
  }
  Judge(now, SourceOutcome::kNotAFeed);
  // This Fail does not judge, so kNotAFeed stays as the outcome while the source backs off.
  Fail(now, std::nullopt);
  return false;
}

bool SourceReader::ReadFeed(Net& net, Time now) {
  // The validators from the last read make this a conditional request, which the server may answer
  // with a 304.
  const HttpResult result = Ask(net, {.url = state_.feed, .etag = state_.etag, .last_modified = state_.last_modified});
  if (result.outcome == HttpResult::Outcome::kNotModified) {
    state_.read = Seconds(now);
    // The feed is as it was: what was found of its pictures still holds.
    const SourceOutcome before = state_.outcome;
    const bool holds = before == SourceOutcome::kNoPictures || before == SourceOutcome::kPicturesUnusable ||
                       before == SourceOutcome::kPicturesTooSmall || before == SourceOutcome::kNotConverted;
    // Any other earlier outcome becomes kNotModified with 0; for example, kRead with 12 turns into
    // kNotModified.
    Judge(now, holds ? before : SourceOutcome::kNotModified, holds ? state_.outcome_number : 0);
    return true;
  }
  // Only a 200 is parsed; any other answer leaves pictures empty and goes to Fail.
  const std::optional<std::size_t> pictures = result.outcome == HttpResult::Outcome::kOk
                                                  ? TakeFeed(result, result.url.empty() ? state_.feed : result.url)
                                                  : std::nullopt;
  if (pictures) {
    Judge(now, *pictures ? SourceOutcome::kRead : SourceOutcome::kNoPictures, static_cast<std::int64_t>(*pictures));
    state_.etag = result.etag;
    state_.last_modified = result.last_modified;
    state_.read = Seconds(now);
    return true;
  }
  // No feed where one was: the page may name another now.
  if (result.outcome == HttpResult::Outcome::kOk) state_ = SourceState{.url = url_};
  Fail(now, result);
  return false;
}

std::optional<std::size_t> SourceReader::TakeFeed(const HttpResult& result, const std::string& url) {
  const FeedRead feed = ParseFeed(result.body, result.content_type, url);
  if (feed.kind != FeedRead::Kind::kFeed) return std::nullopt;
  std::string lines;
  std::size_t pictures = 0;
  for (const PictureLink& item : feed.pictures) {
    // A picture whose URL or page holds a tab or line end is skipped and not counted.
    if (Clean(item.picture) && Clean(item.page)) {
      lines += Line(item);
      ++pictures;
    }
  }
  // The listing is the feed as it is now; pictures that left it stay in the
  // cache, with their pages, until they are evicted.
  files_.ReplaceItems(key_, lines);
  return pictures;
}

bool SourceReader::SiteInfo(Net& net, Time now) {
  const std::optional<std::string> request = SiteInfoRequest(state_.api);
  const HttpResult result = request ? Ask(net, {.url = *request}) : HttpResult{};
  const std::optional<std::string> title =
      result.outcome == HttpResult::Outcome::kOk ? PageTitle(result.body, url_) : std::nullopt;
  if (!title) {
    Fail(now, result);
    return false;
  }
  state_.title = *title;
  return true;
}

bool SourceReader::ListCategory(Net& net, Time now) {
  // Starting a listing drops any continuation left from an earlier one.
  if (!state_.listing) {
    state_.listing = true;
    state_.next.clear();
  }
  const std::optional<std::string> request = CategoryRequest(state_.api, state_.title, Limits().wiki_page, state_.next);
  const HttpResult result = request ? Ask(net, {.url = *request}) : HttpResult{};
  const std::optional<CategoryPage> page =
      result.outcome == HttpResult::Outcome::kOk ? ParseCategoryPage(result.body, state_.api) : std::nullopt;
  if (!page) {
    Fail(now, result);
    return false;
  }
  std::string lines;
  // Counting from what the listing already holds makes the cap of kMaxSourceItems hold across
  // pages, and listed_ skips pictures already listed.
  std::size_t listed = listed_.size();
  for (const PictureLink& file : page->files) {
    if (listed >= kMaxSourceItems || !Clean(file.picture) || !Clean(file.page) || listed_.contains(file.picture)) continue;
    lines += Line(file);
    ++listed;
  }
  if (!lines.empty()) files_.AppendItems(key_, lines);
  state_.next = page->next;
  // The listing is complete at the last page or at the cap; it is then judged by the total listed,
  // not by this page alone.
  if (state_.next.empty() || listed >= kMaxSourceItems) {
    Judge(now, listed ? SourceOutcome::kRead : SourceOutcome::kNoPictures, static_cast<std::int64_t>(listed));
    state_.listing = false;
    state_.next.clear();
    state_.read = Seconds(now);
  }
  // A page read counts as success, so the back-off clears after each page.
  return true;
}

// One listing line: the picture's URL, a tab, the page's URL, and a line end; Clean keeps both
// fields free of those separators.
std::string SourceReader::Line(const PictureLink& item) { return item.picture + "\t" + item.page + "\n"; }

void SourceReader::ReadListing() {
  // position_ carries the file's inode and read position between calls, so each call reads only
  // lines added since the last one.
  const ino_t before = position_.inode;
  std::vector<PictureLink> items = files_.ReadItems(key_, position_, kMaxSourceItems);
  // A replaced listing starts afresh.
  if (position_.inode != before) listed_.clear();
  for (auto& item : items) {
    if (listed_.size() >= kMaxSourceItems) break;
    // A picture already listed fails to insert and is not queued a second time.
    if (listed_.insert(item.picture).second) pending_.push_back(std::move(item));
  }
}

std::vector<PictureLink> SourceReader::NewItems() {
  ReadListing();
  std::vector<PictureLink> taken;
  // Swapping empties pending_, so NewItems returns each item only once.
  taken.swap(pending_);
  return taken;
}
