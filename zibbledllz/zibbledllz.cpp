// The picture library's two entry points: one random picture a call, as JPEG, from
// the picture folders and the web sources the settings name (settings.h), as
// the shuffled bag orders them (bag.h), read into one block (item.h) after a
// look at its beginning (jpegpeek.h). Web pictures come through the cache
// (web/webpictures.h), in a module of their own (webmodule.h).
//
// The folders are scanned on the first call and a slice further at each
// later one (scan.h). Calls hand out only what is on the disk: a web source's
// pictures come from the cache, fetched by the web module's download thread,
// which each call tells what the bag will draw next. Pictures of other
// formats than JPEG are turned into one by the decoder helper (convert.h).
// A show of JPEG folders starts no thread and touches no network.
#include "zibbledllz.h"

#include <chrono>
#include <climits>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

#include "bag.h"
#include "builtin.h"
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

// The pictures a call looks ahead for: the bag's next draws, whose pictures
// the download thread fetches while the current one is on the screen.
constexpr std::size_t kLookAhead = 3;
// A draw passes over at most this many pictures: another show has just shown
// them, or they are gone from the cache.
constexpr int kMostPassedOver = 256;

class Library {
 public:
  Library(const LibrarySettings& settings, std::uint32_t seed)
      : bag_(settings.folders, seed), fill_in_roots_(settings.fill_in) {
    if (!settings.web.empty()) web_ = OpenWebSources(settings);
  }
  ~Library() {
    if (web_ && !web_->Close()) KeepWebModule();
  }

  // kOk, or why nothing was handed out.
  std::int32_t Get(std::int32_t cookie, TRandomImage* image) {
    if (!web_) return Local(bag_, bag_.Next(Everything()), cookie, image);
    web_->Advance();
    bag_.KnowWebItems(web_->Size());
    const std::optional<std::int32_t> result = Draw(cookie, image);
    Want();
    if (result) return *result;
    // Nothing from the web or the named folders: the default folders fill in.
    if (fill_in_roots_.empty()) return kNoPicture;
    if (!fill_in_) fill_in_ = std::make_unique<ShuffledBag>(fill_in_roots_, std::random_device{}());
    return Local(*fill_in_, fill_in_->Next(Everything()), cookie, image);
  }

 private:
  static ShuffledBag::Available Everything() {
    return [](const BagEntry&) { return true; };
  }

  static std::int32_t Local(ShuffledBag& bag, const std::optional<BagEntry>& entry, std::int32_t cookie,
                            TRandomImage* image) {
    if (!entry) return kNoPicture;
    const std::string path = bag.LocalPath(entry->index);
    const std::string name = RecordName(path.substr(path.rfind('/') + 1));
    if (!LoadItem(path, FileUrl(path), name, cookie, image, ConvertToJpeg)) {
      bag.Failed(*entry);
      return kUnreadable;
    }
    bag.HandedOut(*entry);
    return kOk;
  }

  // A picture from the folders or the cache; nothing when none is at hand.
  // A web picture that another show has just shown is passed over; when
  // every one left is, the one shown longest ago comes.
  std::optional<std::int32_t> Draw(std::int32_t cookie, TRandomImage* image) {
    const std::uint64_t first_round = bag_.Rounds();
    std::optional<BagEntry> oldest;
    std::int64_t oldest_shown = INT64_MAX;
    for (int passed = 0; passed < kMostPassedOver && bag_.Rounds() - first_round < 2; ++passed) {
      const std::optional<BagEntry> entry =
          bag_.Next([&](const BagEntry& e) { return !e.web || web_->AtHand(e.index); });
      if (!entry) break;
      if (bag_.Rounds() != round_) {
        round_ = bag_.Rounds();
        round_began_ = Now();
      }
      if (!entry->web) return Local(bag_, entry, cookie, image);
      if (oldest && bag_.WasLast(*entry)) {
        // Nothing else is left but what another show has just shown: of
        // those, the one shown longest ago comes, rather than this again.
        bag_.PutBack(*entry);
        break;
      }
      const WebSupply::HandOutResult result = web_->HandOut(entry->index, round_began_, false, cookie, image);
      switch (result.what) {
        case WebSupply::HandOut::kHandedOut:
          bag_.HandedOut(*entry);
          return kOk;
        case WebSupply::HandOut::kNotAtHand:
          bag_.PutBack(*entry);
          break;
        case WebSupply::HandOut::kShownElsewhere:
          if (result.shown < oldest_shown) {
            oldest = entry;
            oldest_shown = result.shown;
          }
          break;
      }
    }
    if (oldest && web_->HandOut(oldest->index, round_began_, true, cookie, image).what ==
                      WebSupply::HandOut::kHandedOut) {
      bag_.HandedOut(*oldest);
      return kOk;
    }
    return std::nullopt;
  }

  // Tells the web sources what the bag will draw next that is not at hand.
  void Want() {
    std::vector<std::uint32_t> wanted;
    for (const BagEntry& entry : bag_.Ahead(kLookAhead, [&](const BagEntry& e) {
           return !e.web || web_->AtHand(e.index) || web_->Fetchable(e.index);
         })) {
      if (entry.web && !web_->AtHand(entry.index)) wanted.push_back(entry.index);
    }
    web_->Want(wanted);
  }

  ShuffledBag bag_;
  std::vector<std::string> fill_in_roots_;
  std::unique_ptr<ShuffledBag> fill_in_;
  std::unique_ptr<WebSupply> web_;
  std::uint64_t round_ = 1;
  std::chrono::system_clock::time_point round_began_ = Now();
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
