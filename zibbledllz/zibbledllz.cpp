// The picture library's two entry points: one random JPEG picture a call, from
// the picture folders and the web sources the settings name (settings.h), as
// the shuffled bag orders them (bag.h), read into one block (item.h) after a
// look at its beginning (jpegpeek.h). Web pictures come through the cache
// (web/webpictures.h), in a module of their own (webmodule.h).
//
// The folders are scanned on the first call and a slice further at each
// later one (scan.h); the web sources step the same way. The library starts
// no thread, so between calls it costs nothing, and it touches the network
// only when the settings name a web source.
#include "zibbledllz.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

#include "bag.h"
#include "convert.h"
#include "fileurl.h"
#include "item.h"
#include "jpegname.h"
#include "settings.h"
#include "webloader.h"

namespace {

// What the two functions return. The program tells only 0 from the rest; the
// rest say why, to whoever debugs a call.
constexpr std::int32_t kOk = 0;
constexpr std::int32_t kNoPicture = 1;     // nothing to hand out, or no record to fill
constexpr std::int32_t kUnreadable = 2;    // the picture drawn could not be read
constexpr std::int32_t kNoResources = 3;   // out of memory, or no random source
constexpr std::int32_t kNotHandedOut = 1;  // free: not a record as a get left it

constexpr auto kFailurePause = std::chrono::milliseconds(100);

class Library {
 public:
  Library(const LibrarySettings& settings, std::uint32_t seed)
      : bag_(settings.folders, seed), fill_in_roots_(settings.fill_in) {
    if (!settings.web.empty()) web_ = OpenWebSources(settings);
  }

  // kOk, or why nothing was handed out.
  std::int32_t Get(std::int32_t cookie, TRandomImage* image) {
    const bool first = first_call_;
    first_call_ = false;
    if (!web_) return LoadLocal(bag_, bag_.Next(Everything()), cookie, image);
    // The first call shows what the disk has before it asks the network, so
    // the show starts at once when the network is slow or gone; the calls
    // after it come while a picture is on the screen.
    if (first) {
      web_->Advance(false);
      if (const std::optional<std::int32_t> result = Draw(false, cookie, image)) return *result;
    }
    web_->Advance(true);
    if (const std::optional<std::int32_t> result = Draw(true, cookie, image)) return *result;
    // Nothing from the web or the named folders: the default folders fill in.
    if (fill_in_roots_.empty()) return kNoPicture;
    if (!fill_in_) fill_in_ = std::make_unique<ShuffledBag>(fill_in_roots_, std::random_device{}());
    return LoadLocal(*fill_in_, fill_in_->Next(Everything()), cookie, image);
  }

 private:
  static ShuffledBag::Available Everything() {
    return [](const BagEntry&) { return true; };
  }

  static std::int32_t LoadLocal(ShuffledBag& bag, const std::optional<BagEntry>& entry, std::int32_t cookie,
                                TRandomImage* image) {
    if (!entry) return kNoPicture;
    const std::string path = bag.LocalPath(entry->index);
    const std::string name = RecordName(path.substr(path.rfind('/') + 1));
    return LoadItem(path, FileUrl(path), name, cookie, image, ConvertToJpeg) ? kOk : kUnreadable;
  }

  // A picture from the folders or the web: at most one download a call; a
  // web picture that cannot be had gives way to another in the same call.
  // Nothing when no picture could be had.
  std::optional<std::int32_t> Draw(bool network, std::int32_t cookie, TRandomImage* image) {
    bool download = network;
    while (true) {
      bag_.KnowWebItems(web_->Size());
      const std::optional<BagEntry> entry =
          bag_.Next([&](const BagEntry& e) { return !e.web || web_->Available(e.index, download); });
      if (!entry) return std::nullopt;
      if (!entry->web) return LoadLocal(bag_, entry, cookie, image);
      const bool was_cached = web_->Available(entry->index, false);
      if (web_->Load(entry->index, download, cookie, image)) return kOk;
      if (!was_cached) download = false;
      bag_.PutBack(*entry);
    }
  }

  ShuffledBag bag_;
  std::vector<std::string> fill_in_roots_;
  std::unique_ptr<ShuffledBag> fill_in_;
  std::unique_ptr<WebSupply> web_;
  bool first_call_ = true;
};

// The web module, closed when the library is unloaded, after `library` below
// (destroyed first, being declared later); closing it undoes libcurl's and
// libxml2's global state.
struct Unload {
  ~Unload() { CloseWebModule(); }
} unload;

// Destroyed when the library is unloaded. The program ends with _exit while
// its worker may be inside a call, so no destructor runs under that call.
std::mutex state_lock;  // guards library and next_cookie
std::unique_ptr<Library> library;
std::int32_t next_cookie = 0;

int32_t GetRandomImage(TRandomImage* image) {
  try {
    const std::lock_guard lock(state_lock);
    // The sources are read from the settings once, on the first call.
    if (!library) library = std::make_unique<Library>(ReadSettings(), std::random_device{}());
    if (++next_cookie == 0) ++next_cookie;
    return library->Get(next_cookie, image);
  } catch (...) {
    // Out of memory or no random source: nothing to hand out this time.
    return kNoResources;
  }
}

}  // namespace

extern "C" int32_t zibblezdll_get_random_image(TRandomImage* image) {
  if (!image) return kNoPicture;
  const int32_t result = GetRandomImage(image);
  // Callers ask again at once after a failure; with no pictures at all that
  // would spin a core, so a failure takes a moment.
  if (result != kOk) std::this_thread::sleep_for(kFailurePause);
  return result;
}

// Accepts only a record as the matching get left it, so freeing the same
// record twice is refused rather than freeing the block twice.
extern "C" int32_t zibblezdll_free_image(TRandomImage* image) {
  return image && FreeItem(image) ? kOk : kNotHandedOut;
}
