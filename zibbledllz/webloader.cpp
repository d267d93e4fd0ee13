#include "webloader.h"

#include <dlfcn.h>

#include <filesystem>
#include <string>

#include "asciitext.h"
#include "builtin.h"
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
} module;

constexpr WebBuiltins kBuiltins{Pace, Limits, Now};

const WebModule* Module() {
  if (module.tried) return module.api;
  module.tried = true;
  if (module_path.empty()) return nullptr;
  // RTLD_NOW: a module that cannot be bound fails here, not inside a call.
  void* handle = dlopen(module_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return nullptr;
  const auto entry = reinterpret_cast<decltype(&zibbledllz_web_module_1)>(dlsym(handle, ZIBBLEDLLZ_WEB_MODULE_ENTRY));
  // The module runs on this library's built-in values, not on values of its
  // own: the tests' copy of the library (tests/zibbledllz_testbuild.cpp) takes
  // them from the environment, and the one module serves that copy and the
  // real library alike.
  const WebModule* api = entry ? entry(&kBuiltins) : nullptr;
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
  void Advance(bool) override {}
  std::size_t Size() const noexcept override { return 0; }
  bool Available(std::uint32_t, bool) const override { return false; }
  bool Load(std::uint32_t, bool, std::int32_t, TRandomImage*) override { return false; }
};

}  // namespace

bool NamesWebSource(std::string_view line) {
  const std::string start = AsciiLower(line.substr(0, 8));
  if (!start.starts_with("http://") && !start.starts_with("https://")) return false;
  const WebModule* web = Module();
  return !web || web->is_web_url(line);
}

std::unique_ptr<WebSupply> OpenWebSources(const LibrarySettings& settings) {
  if (const WebModule* web = Module()) return web->open(settings);
  return std::make_unique<NoWebSources>();
}

void CloseWebModule() noexcept {
  if (module.handle) dlclose(module.handle);
  module = {};
}
