// The picture library's two entry points: one random JPEG file a call from
// the picture folders (settings.h), as the shuffled bag orders them
// (bag.h), read into one block (item.h) after a look at its beginning
// (jpegpeek.h).
//
// The folders are scanned on the first call and a slice further at each
// later one (scan.h); the library starts no thread, so between calls it
// costs nothing.
#include "zibbledllz.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

#include "bag.h"
#include "item.h"
#include "settings.h"

namespace {

constexpr auto kFailurePause = std::chrono::milliseconds(100);

// Destroyed when the library is unloaded. The program ends with _exit while
// its worker may be inside a call, so no destructor runs under that call.
std::mutex state_lock;  // guards bag and next_cookie
std::unique_ptr<ShuffledBag> bag;
std::int32_t next_cookie = 0;

int32_t GetRandomImage(TRandomImage* image) {
  try {
    const std::lock_guard lock(state_lock);
    // The folders are read from the settings once, on the first call.
    if (!bag) bag = std::make_unique<ShuffledBag>(PictureFolders(), std::random_device{}());
    const std::optional<std::string> path = bag->Next();
    if (!path) return 1;
    if (++next_cookie == 0) ++next_cookie;
    return LoadItem(*path, next_cookie, image) ? 0 : 2;
  } catch (...) {
    // Out of memory or no random source: nothing to hand out this time.
    return 3;
  }
}

}  // namespace

extern "C" int32_t zibblezdll_get_random_image(TRandomImage* image) {
  if (!image) return 1;
  const int32_t result = GetRandomImage(image);
  // Callers ask again at once after a failure; with no pictures at all that
  // would spin a core, so a failure takes a moment.
  if (result != 0) std::this_thread::sleep_for(kFailurePause);
  return result;
}

// Accepts only a record as the matching get left it, so freeing the same
// record twice is refused rather than freeing the block twice.
extern "C" int32_t zibblezdll_free_image(TRandomImage* image) {
  return image && FreeItem(image) ? 0 : 1;
}
