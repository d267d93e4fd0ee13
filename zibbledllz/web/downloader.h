// The web module's download thread: every network request of the web
// sources (feeds, pages, a wiki's API, pictures) runs here, one at a time, so
// that no call of the library ever waits on the network; the calls hand out
// what the cache holds (webpictures.h).
//
// The thread is driven by the calls. Each call tells it which pictures not
// yet downloaded the bag will draw next (at most a few), and wakes it; it
// then checks the cache's old entries once, fetches those pictures in that
// order, and steps the sources that are due: one step a call for a source
// that lists a picture already, every step that is due for one that does not
// yet, so that the first pictures come soon. While nothing at all can be
// shown it also fetches a few of the pictures a step has just listed. Then it
// sleeps until the next call; once no call has come for WebLimits::idle (a
// paused show, monitors asleep) it starts nothing.
//
// A picture of another format than JPEG is turned into one as it comes, by
// the library's converter (its decoder helper, WebBuiltins), before it is
// stored: the cache holds JPEGs only, and a call converts nothing. A picture
// whose conversion fails, and one under the least size (the settings'
// min-size, else WebLimits::min_picture, on its long and its short side), is
// passed over and not asked for again in this process.
//
// On a metered connection (metered.h) the thread fetches nothing at all,
// pictures, feeds and conditional requests alike, unless the settings allow
// it; the calls hand out what the cache holds meanwhile.
//
// A source whose request or picture cannot be had for want of the network
// (no connection, a transfer cut off or stalled, 429 or 503) waits out its
// back-off before the thread asks it again; a picture whose answer is no
// picture, or whose transfer was cut off twice, is not asked for again in
// this process; once every picture a source lists has answered no picture
// (refused, too large, not a JPEG) in this process, and none came whole, the
// source's outcome says so (sourcereader.h). A picture too large for the cache's budget, or that the
// cache cannot take, is handed to the calls in its temporary file, to be
// shown once.
//
// Two processes sharing the cache never download the same picture at once:
// the download holds the picture's lock (its tmp/KEY.part, cache.h), and a
// process that finds it taken leaves that picture to the other.
//
// Stop() ends the thread within a second whatever it does: a transfer is
// woken at once (net.h), a name lookup is left to glibc (hostlookup.h), a
// picture's check looks at the flag between rows, a conversion is ended
// (the helper killed) through an event the thread's stop sets. The thread
// runs only the module's code and the libraries it links, and the library's
// converter, which it enters only while no stop has begun; Stop() returns
// only once the thread is out of it, so that the library may be unmapped.
// It loads nothing to look a name up or to speak TLS (libcurl's set-up,
// OpenSSL's included, is done where the thread is made); the one load left
// to it is the system's converter for a feed in an uncommon encoding (iconv),
// and should that meet an unload holding the loader's lock, the second runs
// out and the module stays mapped (WebSupply::Close).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "cache.h"
#include "descriptor.h"
#include "jpegpeek.h"
#include "librarysettings.h"
#include "metered.h"
#include "net.h"
#include "picturestore.h"
#include "sourcefiles.h"
#include "sourcereader.h"
#include "webmodule.h"


// A picture the bag will draw, as the thread fetches it.
struct WantedPicture {
  std::string key, picture, page;
  std::uint32_t source;
};

// Why the thread passed a picture over for good (in this process): each is
// an outcome its source reports.
enum class PassedOver {
  kNoPicture,     // the answer was no picture (refused, of no format read, damaged)
  kStalled,       // cut off twice: a server that stalls on this picture alone
  kTooSmall,      // under the least size (min-size)
  kNotConverted,  // of another format than JPEG, and the helper could not convert it
};

// What the thread has done since the calls last looked.
struct DownloadNews {
  std::vector<std::string> stored;  // keys now in the cache, checked
  std::vector<std::string> failed;  // keys passed over for good; their sources say why
  std::vector<std::string> gone;    // keys removed from the cache, found broken
  // A picture the cache could not take, in its temporary file: shown once.
  std::optional<TempFile> uncached;
  std::string uncached_key;
};

class Downloader {
 public:
  // Starts the thread on the cache at `root` (opened) and the settings' web
  // sources, in their order.
  // `convert` is the library's converter (webmodule.h); null converts nothing.
  Downloader(const LibrarySettings& settings, const std::string& root, WebConverter convert);
  // Stops the thread (Stop) and joins it.
  ~Downloader();
  Downloader(const Downloader&) = delete;
  Downloader& operator=(const Downloader&) = delete;

  // A call came: the pictures the bag will draw next, in order; `starved`
  // when no web picture at all is at hand. Wakes the thread.
  void Called(std::vector<WantedPicture> wanted, bool starved);
  DownloadNews TakeNews();
  // When the source may be asked again, in seconds since the epoch.
  std::int64_t Retry(std::uint32_t source) const { return retry_[source].load(); }

  // Asks the thread to end and waits up to `within` for it; false when it has
  // not ended, and is then left to run on: this object must then never be
  // destroyed. A process that ends with exit() stops it too.
  bool Stop(std::chrono::milliseconds within) noexcept;

 private:
  using Clock = std::chrono::steady_clock;

  void Run();
  // One piece of work: true when it did any.
  bool WorkOnce();
  bool UpgradeOldEntry();
  bool FetchWanted(const std::vector<WantedPicture>& wanted);
  void Fetch(const WantedPicture& wanted);
  bool StepSource(bool granted);
  void Publish(std::uint32_t source);
  // Whether the thread is to fetch nothing: a metered connection.
  bool Paused();
  enum class Conversion { kDone, kFailed, kStopped };
  // Puts the JPEG the converter makes of the picture in `part` in its place;
  // `bytes` becomes its length.
  Conversion ConvertPart(TempFile& part, PhotoFormat format, std::uint64_t& bytes);
  bool LargeEnough(const JpegSize& size) const;
  // Passes the picture over for good, and tells the calls why.
  void PassOver(const WantedPicture& wanted, PassedOver why);

  LibrarySettings settings_;
  std::string root_;
  PictureStore store_;
  SourceFiles files_;
  std::vector<std::unique_ptr<SourceReader>> sources_;
  std::unique_ptr<std::atomic<std::int64_t>[]> retry_;
  // The thread's own, a source each: its pictures this process found refused
  // or no picture, and whether any of them came whole.
  std::vector<std::size_t> unusable_;
  std::vector<bool> usable_;
  Net net_;
  WebConverter convert_;
  FileDescriptor cancel_;  // an eventfd, readable once Stop() has begun: ends a conversion
  MeteredConnection metered_;
  bool paused_metered_ = false;  // as the thread last asked; the thread's own

  // The thread's own.
  std::optional<std::vector<std::string>> old_entries_;  // checked once, on the first call
  std::unordered_set<std::string> tried_;  // since the last call
  std::unordered_set<std::string> cut_off_;  // pictures whose transfer was cut off once
  std::unordered_set<std::string> failed_;   // pictures not asked for again
  std::vector<WantedPicture> extra_;       // listed by a step while nothing can be shown
  std::size_t next_source_ = 0;
  bool trim_due_ = false;  // the last trim was another process's, under way

  std::atomic<bool> stop_{false};
  mutable std::mutex lock_;  // guards what follows
  std::condition_variable wake_;
  std::uint64_t calls_ = 0;
  Clock::time_point called_{};
  std::vector<WantedPicture> wanted_;
  bool starved_ = false;
  bool step_granted_ = false;
  DownloadNews news_;
  bool ended_ = false;
  bool in_library_ = false;  // in the library's converter

  std::thread thread_;  // last: started once everything above is
};
