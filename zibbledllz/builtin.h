// Values built into the library. Its tests link a copy of the library with
// tests/zibbledllz_testbuild.cpp in place of builtin.cpp, which can take
// them from the environment and counts the folders read, so that a test can
// scan in small slices, keep the host's folders out, see where the scan
// went, bound the network in small sizes and short times, and move the clock.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

// How much of the folder trees one call of the library reads. A slice ends
// after `slice_entries` folder entries or `slice_time`, whichever comes
// first; the first call's slice ends as soon as `first_pictures` are known.
struct ScanPace {
  std::size_t first_pictures;
  std::size_t slice_entries;
  std::chrono::steady_clock::duration slice_time;
};

// Three pictures give the first call a choice without delaying the first
// picture. Later calls come from the program's worker, which fetches while a
// picture is on the screen: 100 ms of reading a call is not seen, and
// 300,000 pictures in 2,000 warm folders are known after some 20 calls.
inline constexpr ScanPace kLibraryPace{3, static_cast<std::size_t>(-1),
                                       std::chrono::milliseconds(100)};

// Debian's mate-backgrounds and other desktops' packages install here.
inline constexpr const char* kSharedPicturesFolder = "/usr/share/backgrounds";

// A picture's least size: its long side and its short side, in pixels.
struct PictureSides {
  std::uint32_t long_side = 0;
  std::uint32_t short_side = 0;
  bool operator==(const PictureSides&) const = default;
};

// The bounds of the web sources. Every wait and every size the network can
// impose on a call is one of these.
struct WebLimits {
  std::chrono::milliseconds connect_time;  // name lookup and connect, TLS included
  std::chrono::milliseconds text_time;     // a whole feed, page or API answer
  std::chrono::milliseconds picture_time;  // a whole picture
  long low_speed_bytes;                    // a transfer slower than this a second...
  std::chrono::seconds low_speed_time;     // ...for this long is cut off
  std::uint64_t text_bytes;                // a feed, page or API answer, decompressed
  std::uint64_t picture_bytes;             // a picture
  unsigned wiki_page;                      // a category's files asked for a request
  std::chrono::seconds reread;             // a source is read again after this
  std::chrono::seconds backoff_first;      // a failed source waits this...
  std::chrono::seconds backoff_most;       // ...doubling with each failure up to this
  std::chrono::seconds retry_after_most;   // a server's Retry-After is honoured up to this
  std::uint64_t cache_bytes;               // the cache's budget unless the settings set one
  std::chrono::milliseconds idle;          // the download thread starts nothing once no call came for this long
  PictureSides min_picture;                // a web picture smaller is passed over, unless the settings say otherwise
  std::chrono::seconds metered_check;      // whether the connection is metered is asked at most this often
};

// - 10 s to connect and 60 s for a feed cover a slow mobile link; a picture
//   of 64 MiB takes 4.5 minutes at 2 Mbit/s, so 5 minutes for one. A link
//   that stays under 1 KB/s for 30 s is cut off before that.
// - Feeds are tens of KB, a wiki's answer for 50 files some 60 KB and its
//   category page some 500 KB: 4 MiB is far above each.
// - Wikimedia's scaled pictures at 1920 px are 0.3 to 3 MB and feeds'
//   pictures rarely pass 20 MB, while some sources serve 50-200 MB scans:
//   64 MiB keeps those out and any one picture under an eighth of the cache.
// - A wiki's API scales at most 50 pictures a request, so a page of 50 files
//   gets all of them scaled at once.
// - Feeds change a few times a day at most; an hour is what feed readers
//   default to. A source that fails waits 1 minute, then 2, 4, ... up to an
//   hour, so a network that is down costs one short try an hour.
// - 512 MiB holds some 500 pictures at 1920 px: over an hour of the show
//   without a repeat while offline.
// - The program asks for a picture every 10 s while it shows: 30 s without a
//   call is a paused show or monitors asleep, which download nothing.
// - A picture under 640 x 480 (VGA, on either side of its turn) is a
//   thumbnail or an icon: scaled up to a screen it is a blur. Feeds of
//   thumbnails only give nothing rather than that.
// - A connection turns metered or not when the user changes networks, some
//   times a day: asked once a minute, a change counts within a minute.
inline constexpr WebLimits kWebLimits{
    std::chrono::seconds(10), std::chrono::seconds(60), std::chrono::minutes(5), 1000,
    std::chrono::seconds(30), std::uint64_t{4} << 20, std::uint64_t{64} << 20, 50,
    std::chrono::hours(1), std::chrono::minutes(1), std::chrono::hours(1), std::chrono::hours(24),
    std::uint64_t{512} << 20, std::chrono::seconds(30), PictureSides{640, 480}, std::chrono::minutes(1)};

// The decoder helper gets this long to turn one picture into a JPEG: a 48-MP
// JPEG XL, the slowest photo it is given, decodes in a few seconds.
inline constexpr std::chrono::seconds kDecoderTime{30};

ScanPace Pace();

// The desktop's shared backgrounds, the last of the default folders.
std::string SharedPicturesFolder();

// Called for each folder the scan reads.
void NoteFolderRead() noexcept;

// The web sources' bounds: kWebLimits, or the tests' own.
WebLimits Limits();

// The wall clock, which the cache's times are kept in.
std::chrono::system_clock::time_point Now();

// The decoder helper to run, by its full path; empty for the library's own
// (convert.cpp).
std::string DecoderPath();

std::chrono::milliseconds DecoderTime();

// A time as the cache keeps it: whole seconds since the epoch.
inline std::int64_t Seconds(std::chrono::system_clock::time_point time) {
  return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}
