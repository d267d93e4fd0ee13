// What the picture library and its web module (web/, built as
// zibbledllz-web.so) say to each other. The module holds the web sources and
// all that links libcurl and libxml2, which bring some twenty more
// libraries into a process; the library opens it only when its settings name
// a web source (webloader.h), so a show of folders maps none of them.
//
// Both sides are built from this tree together and share the C++ runtime, so
// the interface is C++. The entry point's name carries the interface's
// version: a module left from another build is not taken for this one.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "builtin.h"
#include "convert.h"
#include "librarysettings.h"
#include "zibbledllz.h"

// The library's built-in values, which the module takes for its own: those of
// whichever library opened it, the tests' copy included. Values, not the
// library's functions, so that the module's download thread never runs the
// library's code, which is unmapped first when the library is unloaded.
struct WebBuiltins {
  ScanPace pace;
  WebLimits limits;
  std::chrono::seconds clock_offset;  // the library's clock (Now) less the system clock
};

// The one function of the library's that the download thread runs: the
// converter (ConvertInBackground) of the library that opened the web
// sources, through which a web picture of another format becomes a JPEG, so
// that one decoder helper runs at a time in the process (launcher.h). The
// thread enters it only while its Stop() has not begun, and Stop(), which
// the library's Close() runs before the library can be unloaded, ends a
// conversion under way at once and returns only once the thread is out of
// it (downloader.h).
using WebConverter = Converted (*)(int fd, PhotoFormat format, int cancel);

// The web sources as the library's bag draws on them (web/webpictures.h).
// Their pictures come only from the cache: every network request runs on the
// module's download thread, which fetches what the calls tell it the bag
// will draw next.
class WebSupply {
 public:
  using Time = std::chrono::system_clock::time_point;

  virtual ~WebSupply() = default;
  // Takes in what the download thread has brought since, the listings' new
  // lines and, on the first call, the cache's pictures.
  virtual void Advance() = 0;
  virtual std::size_t Size() const noexcept = 0;
  // Whether the item can be handed out now: its picture is in the cache (or
  // downloaded and waiting, when the cache could not take it).
  virtual bool AtHand(std::uint32_t item) const = 0;
  // Whether the download thread may fetch the item: it is not at hand, and
  // its source is not waiting out a failure.
  virtual bool Fetchable(std::uint32_t item) const = 0;

  enum class HandOut {
    kHandedOut,
    kShownElsewhere,  // another show has just shown it, or shows it now: taken from the round unshown
    kNotAtHand,       // no longer at hand (removed, found damaged): left in the round
  };
  struct HandOutResult {
    HandOut what;
    std::int64_t shown = 0;  // when it was last shown, in nanoseconds since the epoch
  };
  // Hands the item out when it is at hand, unless another show has shown it
  // since `round_began` or just now; `anyway` hands it out all the same.
  virtual HandOutResult HandOut(std::uint32_t item, Time round_began, bool anyway, std::int32_t cookie,
                                TRandomImage* image) = 0;

  // After each call: the items not at hand that the bag will draw next, in
  // that order. Wakes the download thread.
  virtual void Want(const std::vector<std::uint32_t>& items) = 0;

  // Stops the download thread, within a second. False when it did not end
  // in time: the module must then stay loaded, as it still runs there.
  virtual bool Close() noexcept = 0;
};

struct WebModule {
  // Whether the text is an http(s) URL, read with the parser the transfers use.
  bool (*is_web_url)(std::string_view text);
  // The settings' web sources, converting through `convert`; the caller owns
  // them and lets them go before it closes the module.
  std::unique_ptr<WebSupply> (*open)(const LibrarySettings& settings, WebConverter convert);
};

#define ZIBBLEDLLZ_WEB_MODULE_FILE "zibbledllz-web.so"
#define ZIBBLEDLLZ_WEB_MODULE_ENTRY "zibbledllz_web_module_3"

// The module's only export. The module takes `builtins` for its own.
extern "C" __attribute__((visibility("default"))) const WebModule* zibbledllz_web_module_3(
    const WebBuiltins* builtins);
