#include "webloader.h"

#include <dlfcn.h>

#include <filesystem>
#include <string>

#include "asciitext.h"
#include "builtin.h"
#include "convert.h"
#include "libraryfolder.h"

namespace {

// The module's full path, from the library's own folder. Taken at load.
std::string ModulePath() {
  const std::filesystem::path folder = LibraryFolder();
  return folder.empty() ? std::string() : std::string(folder / ZIBBLEDLLZ_WEB_MODULE_FILE);
}

const std::string module_path = ModulePath();

// Opened at most once a load of the library, under its lock as every call.
struct {
  bool tried = false;
  void* handle = nullptr;
  const WebModule* api = nullptr;
  bool kept = false;  // its thread did not end: never unmapped
} module;

// The library's clock as an offset from the system clock, in whole seconds
// as the tests move it.
std::chrono::seconds ClockOffset() {
  const auto offset = Now() - std::chrono::system_clock::now();
  return std::chrono::round<std::chrono::seconds>(offset);
}

const WebModule* Module() {
  if (module.tried) return module.api;
  module.tried = true;
  if (module_path.empty()) return nullptr;
  // RTLD_NOW: a module that cannot be bound fails here, not inside a call.
  void* handle = dlopen(module_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return nullptr;
  const auto entry = reinterpret_cast<decltype(&zibbledllz_web_module_3)>(dlsym(handle, ZIBBLEDLLZ_WEB_MODULE_ENTRY));
  // The module runs on this library's built-in values, not on values of its
  // own: the tests' copy of the library (tests/zibbledllz_testbuild.cpp) takes
  // them from the environment, and the one module serves that copy and the
  // real library alike.
  const WebBuiltins builtins{Pace(), Limits(), ClockOffset()};
  const WebModule* api = entry ? entry(&builtins) : nullptr;
  if (!api) {
    dlclose(handle);
    return nullptr;
  }
  module.handle = handle;
  module.api = api;
  return api;
}

// What the web sources give when the module is missing or broken: nothing,
// as offline with nothing cached, so the folders fill in.
class NoWebSources final : public WebSupply {
 public:
  void Advance() override {}
  std::size_t Size() const noexcept override { return 0; }
  bool AtHand(std::uint32_t) const override { return false; }
  bool Fetchable(std::uint32_t) const override { return false; }
  HandOutResult HandOut(std::uint32_t, Time, bool, std::int32_t, TRandomImage*) override { return {HandOut::kNotAtHand}; }
  void Want(const std::vector<std::uint32_t>&) override {}
  bool Close() noexcept override { return true; }
};

}  // namespace

bool NamesWebSource(std::string_view line) {
  const std::string start = AsciiLower(line.substr(0, 8));
  if (!start.starts_with("http://") && !start.starts_with("https://")) return false;
  const WebModule* web = Module();
  return !web || web->is_web_url(line);
}

std::unique_ptr<WebSupply> OpenWebSources(const LibrarySettings& settings) {
  if (const WebModule* web = Module()) return web->open(settings, ConvertInBackground);
  return std::make_unique<NoWebSources>();
}

void CloseWebModule() noexcept {
  if (module.handle && !module.kept) dlclose(module.handle);
  module = {};
}

void KeepWebModule() noexcept { module.kept = true; }
