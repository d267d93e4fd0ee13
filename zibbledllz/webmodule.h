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

#include "builtin.h"
#include "librarysettings.h"
#include "zibbledllz.h"

// The library's built-in values, which the module takes for its own: those of
// whichever library opened it, the tests' copy included.
struct WebBuiltins {
  ScanPace (*pace)();
  WebLimits (*limits)();
  std::chrono::system_clock::time_point (*now)();
};

// The web sources as the library's bag draws on them (web/webpictures.h).
class WebSupply {
 public:
  virtual ~WebSupply() = default;
  virtual void Advance(bool network) = 0;
  virtual std::size_t Size() const noexcept = 0;
  virtual bool Available(std::uint32_t item, bool download) const = 0;
  virtual bool Load(std::uint32_t item, bool download, std::int32_t cookie, TRandomImage* image) = 0;
};

struct WebModule {
  // Whether the text is an http(s) URL, read with the parser the transfers use.
  bool (*is_web_url)(std::string_view text);
  // The settings' web sources; the caller owns them and lets them go before
  // it closes the module.
  std::unique_ptr<WebSupply> (*open)(const LibrarySettings& settings);
};

#define ZIBBLEDLLZ_WEB_MODULE_FILE "zibbledllz-web.so"
#define ZIBBLEDLLZ_WEB_MODULE_ENTRY "zibbledllz_web_module_1"

// The module's only export. The module calls `builtins`' functions from then
// on: the library's, which outlives it.
extern "C" __attribute__((visibility("default"))) const WebModule* zibbledllz_web_module_1(
    const WebBuiltins* builtins);
