// The web module's entry point (webmodule.h): the web sources and the URL
// check handed to the library, the library's built-in values taken for the
// module's own, and libcurl's and libxml2's global state undone when the
// library closes the module.
#include "libxml.h"
#include "net.h"
#include "webmodule.h"
#include "webpictures.h"
#include "weburl.h"

namespace {

WebBuiltins builtins{};

std::unique_ptr<WebSupply> Open(const LibrarySettings& settings, WebConverter convert) {
  return std::make_unique<WebPictures>(settings, convert);
}

constexpr WebModule kModule{IsWebUrl, Open};

struct Unload {
  ~Unload() {
    NetUnload();
    LibxmlUnload();
  }
} unload;

}  // namespace

ScanPace Pace() { return builtins.pace; }

WebLimits Limits() { return builtins.limits; }

std::chrono::system_clock::time_point Now() { return std::chrono::system_clock::now() + builtins.clock_offset; }

extern "C" const WebModule* zibbledllz_web_module_3(const WebBuiltins* library_builtins) {
  builtins = *library_builtins;
  return &kModule;
}
