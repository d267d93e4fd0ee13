// The prefetch worker against the scripted fake library. A get that finds the
// fake's script used up waits until the test adds an entry, which makes a
// fetch as slow as the test wants without timing.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fakezibbledllz.h"
#include "jpeg.h"
#include "jpeg_encode.h"
#include "layout.h"
#include "supply_testjpeg.h"
#include "updatethread.h"
#include "wait.h"

namespace {

// Generous: a loaded two-core machine under ThreadSanitizer must not fail a
// bound that a correct worker meets in microseconds or within 500 ms. The
// worker's state is looked at every millisecond, so that a short gap in it
// is seen.
constexpr auto kPatience = std::chrono::seconds(10);

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = kPatience) {
  return WaitFor(done, limit, std::chrono::milliseconds(1));
}

void AddPicture(const char* url) {
  const Bytes jpeg = EncodeTestJpeg(16, 8, 10, 200, 10);
  fake_zibbledllz_add_item("p.jpg", url, jpeg.data(), jpeg.size(),
                           static_cast<std::int32_t>(jpeg.size()), 0);
}

class UpdaterThreadTest : public testing::Test {
 protected:
  void SetUp() override { fake_zibbledllz_reset(); }

  void TearDown() override { Stop(); }

  // The worker is never joined; it may only be destroyed once its body has
  // finished. One that does not finish is left running rather than freed
  // under its own feet.
  void Stop() {
    if (!worker_) return;
    worker_->Terminate();
    fake_zibbledllz_close();
    if (WaitUntil([&] { return worker_->Finished(); })) {
      worker_.reset();
    } else {
      ADD_FAILURE() << "the worker did not end";
      worker_.release();
    }
  }

  TUpdaterThread& Start(TPictureTarget target = {}) {
    worker_ = std::make_unique<TUpdaterThread>(target);
    return *worker_;
  }

  std::unique_ptr<TUpdaterThread> worker_;
};

::testing::AssertionResult SamePixels(const TJPEGPixels& a, const TJPEGPixels& b) {
  if (a.width != b.width || a.height != b.height || !a.data || !b.data)
    return ::testing::AssertionFailure() << a.width << "x" << a.height << " vs " << b.width << "x" << b.height;
  for (int y = 0; y < a.height; ++y)
    if (std::memcmp(reinterpret_cast<const char*>(a.data) + y * a.stride,
                    reinterpret_cast<const char*>(b.data) + y * b.stride, std::size_t(a.width) * 4) != 0)
      return ::testing::AssertionFailure() << "row " << y << " differs";
  return ::testing::AssertionSuccess();
}

// The worker decodes each picture for the size the placement will give it,
// so copies taken from the slot all draw the buffer it made. Drawn at
// another size or depth, as after a change of screen, the picture is decoded
// anew and still right.
TEST_F(UpdaterThreadTest, PicturesArePreparedForTheSizeTheyWillBeDrawnAt) {
  const Bytes jpeg = EncodeJpeg(TJpegRecipe{});  // 181 x 97 of gradients, edges and noise
  fake_zibbledllz_add_item("p.jpg", "file:///p.jpg", jpeg.data(), jpeg.size(),
                           static_cast<std::int32_t>(jpeg.size()), 0);
  const TPictureTarget target{640, {69, 300}, 8, 24};
  TUpdaterThread& worker = Start(target);
  ASSERT_TRUE(WaitUntil([&] { return fake_zibbledllz_gets() == 1 && !worker.Loading(); }));
  std::string url;
  const std::unique_ptr<TJPEGImage> picture = worker.TakePicture(url);
  ASSERT_TRUE(picture);

  // Copies share what the picture holds now; had the worker not decoded it
  // at this size, each copy would decode a buffer of its own.
  const TBounds drawn = PlacePicture(640, 69, 300, 181, 97, 8);
  TJPEGImage shown, other;
  shown.Assign(*picture);
  other.Assign(*picture);
  const TJPEGPixels& pixels = shown.Pixels(24, drawn.width, drawn.height);
  EXPECT_EQ(pixels.data, other.Pixels(24, drawn.width, drawn.height).data) << "not the buffer the worker prepared";
  EXPECT_TRUE(SamePixels(pixels, LoadPicture(jpeg)->Pixels(24, drawn.width, drawn.height)));

  struct Elsewhere {
    int depth, width, height;
  };
  for (const Elsewhere& e : {Elsewhere{24, 300, 161}, Elsewhere{8, drawn.width, drawn.height}}) {
    SCOPED_TRACE(std::to_string(e.width) + "x" + std::to_string(e.height) + " at depth " + std::to_string(e.depth));
    TJPEGImage copy;
    copy.Assign(*picture);
    EXPECT_TRUE(SamePixels(copy.Pixels(e.depth, e.width, e.height), LoadPicture(jpeg)->Pixels(e.depth, e.width, e.height)));
  }
}

TEST_F(UpdaterThreadTest, AlwaysFailingLibraryIsCalledAgainAtOnceAndLoadingNeverDrops) {
  fake_zibbledllz_add_fail(1);
  fake_zibbledllz_set_cycle(1);
  TUpdaterThread& worker = Start();

  // Loading from the moment the worker exists, and through every failed
  // attempt: a gap would pass for a stored picture.
  bool dropped = !worker.Loading();
  std::string url = "previous";
  const bool done = WaitUntil([&] {
    for (int i = 0; i < 1000; ++i) dropped |= !worker.Loading();
    EXPECT_FALSE(worker.TakePicture(url));
    // Even a 50 ms pause after each failure would need 10 s for 200 calls.
    return fake_zibbledllz_gets() >= 200;
  });
  EXPECT_TRUE(done) << fake_zibbledllz_gets() << " calls";
  EXPECT_FALSE(dropped) << "loading dropped between failed attempts";
  EXPECT_EQ(url, "previous");
}

TEST_F(UpdaterThreadTest, SecondTakeAfterOneStoreGetsNothing) {
  AddPicture("file:///one b;$(x)'\"");
  TUpdaterThread& worker = Start();

  // Loading false after a fetch has returned means the picture is in the slot.
  ASSERT_TRUE(WaitUntil([&] { return fake_zibbledllz_gets() == 1 && !worker.Loading(); }));
  std::string url;
  const std::unique_ptr<TJPEGImage> first = worker.TakePicture(url);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Width(), 16);
  EXPECT_EQ(url, "file:///one b;$(x)'\"");

  url = "kept";
  EXPECT_FALSE(worker.TakePicture(url));
  EXPECT_EQ(url, "kept");

  // The emptied slot is noticed within 500 ms: the next fetch starts.
  EXPECT_TRUE(WaitUntil([] { return fake_zibbledllz_waiting() == 1; }, std::chrono::seconds(2)));
  EXPECT_TRUE(worker.Loading());
}

TEST_F(UpdaterThreadTest, StopWhileHoldingEndsWithinTheSleep) {
  AddPicture("file:///held");
  TUpdaterThread& worker = Start();
  ASSERT_TRUE(WaitUntil([&] { return fake_zibbledllz_gets() == 1 && !worker.Loading(); }));

  worker.Terminate();
  // 500 ms at most; checked with room for a loaded machine.
  EXPECT_TRUE(WaitUntil([&] { return worker.Finished(); }, std::chrono::seconds(2)));
  EXPECT_EQ(fake_zibbledllz_gets(), 1u);
  std::string url;
  EXPECT_TRUE(worker.TakePicture(url)) << "the held picture stays in the slot";
  EXPECT_EQ(url, "file:///held");
}

TEST_F(UpdaterThreadTest, StopDuringSlowFetchEndsWhenItReturns) {
  TUpdaterThread& worker = Start();
  ASSERT_TRUE(WaitUntil([] { return fake_zibbledllz_waiting() == 1; }));
  EXPECT_TRUE(worker.Loading()) << "set before the fetch";

  worker.Terminate();
  AddPicture("file:///late");  // the waiting get returns this
  ASSERT_TRUE(WaitUntil([&] { return worker.Finished(); }));
  EXPECT_FALSE(worker.Loading()) << "cleared after the store";
  EXPECT_EQ(fake_zibbledllz_gets(), 1u) << "no fetch after the stop";
  std::string url;
  const std::unique_ptr<TJPEGImage> picture = worker.TakePicture(url);
  EXPECT_TRUE(picture) << "the fetched picture stays in the slot";
  EXPECT_EQ(url, "file:///late");
}

// The window took another size while a picture waited in the slot: the
// slot gives the picture up until the worker has prepared it for the new
// size, and then hands the same picture over, not another one.
TEST_F(UpdaterThreadTest, NewTargetHasTheWaitingPicturePreparedAgain) {
  const TPictureTarget old_target{1920, {69, 979}, 8, 24}, new_target{1280, {69, 923}, 8, 24};
  const Bytes jpeg = EncodeJpeg(TJpegRecipe{});  // 181 x 97 of gradients and noise
  fake_zibbledllz_add_item("p.jpg", "file:///waiting", jpeg.data(), jpeg.size(), static_cast<std::int32_t>(jpeg.size()), 0);
  worker_ = std::make_unique<TUpdaterThread>(old_target);
  TUpdaterThread& worker = *worker_;
  ASSERT_TRUE(WaitUntil([&] { return fake_zibbledllz_gets() == 1 && !worker.Loading(); }));

  worker.SetTarget(new_target);
  std::string url;
  std::unique_ptr<TJPEGImage> picture;
  ASSERT_TRUE(WaitUntil([&] { return (picture = worker.TakePicture(url)) != nullptr; }));
  EXPECT_EQ(url, "file:///waiting");
  EXPECT_EQ(fake_zibbledllz_gets(), 1u) << "another picture was fetched";

  // Pixels prepared for the old size would be sampled again from those;
  // prepared for the new size they are what a decode at that size gives.
  const TBounds drawn = PlacePicture(1280, 69, 923, 181, 97, 8);
  picture->KeepOnlyPixels();
  EXPECT_TRUE(SamePixels(picture->Pixels(24, drawn.width, drawn.height),
                         LoadPicture(jpeg)->Pixels(24, drawn.width, drawn.height)))
      << "the picture handed over was prepared for the old size";
}

// Started ahead of its window, the worker fetches and reads the first
// picture at once, stores nothing until it is told where pictures go, then
// stores that picture prepared for there, or waits on while there is no
// room.
TEST_F(UpdaterThreadTest, StartedAheadItReadsTheFirstPictureThenWaitsForItsWindow) {
  TJpegRecipe recipe;
  recipe.progressive = true;
  const Bytes jpeg = EncodeJpeg(recipe);  // 181 x 97, its scans read ahead
  const TPictureTarget kNoRoom{640, {69, -21}, 8, 24}, kRoom{640, {69, 499}, 8, 24};
  for (const bool first_without_room : {false, true}) {
    SCOPED_TRACE(first_without_room ? "a window without room first" : "a window with room");
    Stop();
    fake_zibbledllz_reset();
    fake_zibbledllz_add_item("p.jpg", "file:///ahead", jpeg.data(), jpeg.size(),
                             static_cast<std::int32_t>(jpeg.size()), 0);
    worker_.reset(TUpdaterThread::StartAhead());
    TUpdaterThread& worker = *worker_;
    ASSERT_TRUE(WaitUntil([] { return fake_zibbledllz_gets() == 1; }));
    std::string url;
    EXPECT_TRUE(worker.Loading());
    EXPECT_FALSE(worker.TakePicture(url)) << "stored before the window was known";
    if (first_without_room) {
      worker.SetTarget(kNoRoom);
      EXPECT_FALSE(worker.TakePicture(url)) << "stored for a window without room";
    }
    worker.SetTarget(kRoom);
    std::unique_ptr<TJPEGImage> picture;
    ASSERT_TRUE(WaitUntil([&] { return (picture = worker.TakePicture(url)) != nullptr; }));
    EXPECT_EQ(url, "file:///ahead");
    const TBounds drawn = PlacePicture(640, 69, 499, 181, 97, 8);
    TJPEGImage shown, other;
    shown.Assign(*picture);
    other.Assign(*picture);
    EXPECT_EQ(shown.Pixels(24, drawn.width, drawn.height).data, other.Pixels(24, drawn.width, drawn.height).data)
        << "not prepared for its window";
    EXPECT_TRUE(SamePixels(shown.Pixels(24, drawn.width, drawn.height),
                           LoadPicture(jpeg)->Pixels(24, drawn.width, drawn.height)));
  }
}

// Each change of the loading flag is told as it happens: the UI's loading
// timer rests between changes instead of polling.
TEST_F(UpdaterThreadTest, LoadingChangesAreToldAsTheyHappen) {
  std::mutex lock;
  std::vector<bool> told;
  // The worker fetches from its start: the first fetch is held in the library
  // until the listener is in place, or it could end before anyone listens.
  worker_ = std::make_unique<TUpdaterThread>();
  TUpdaterThread& worker = *worker_;
  ASSERT_TRUE(WaitUntil([] { return fake_zibbledllz_waiting() == 1; }));
  worker.OnLoadingChanged([&] {
    const std::lock_guard hold(lock);
    told.push_back(worker.Loading());
  });
  const auto seen = [&] {
    const std::lock_guard hold(lock);
    return told;
  };
  AddPicture("file:///first");  // the waiting fetch returns this
  ASSERT_TRUE(WaitUntil([&] { return !worker.Loading(); }));
  EXPECT_EQ(seen(), std::vector<bool>{false});
  std::string url;
  ASSERT_TRUE(worker.TakePicture(url));
  ASSERT_TRUE(WaitUntil([] { return fake_zibbledllz_waiting() == 1; }));
  EXPECT_EQ(seen(), (std::vector<bool>{false, true}));
  worker.OnLoadingChanged(nullptr);
}

// Whether the picture was prepared at width x height: copies then share the
// prepared buffer, where otherwise each would decode one of its own.
bool PreparedAt(const TJPEGImage& picture, int width, int height) {
  TJPEGImage one, other;
  one.Assign(picture);
  other.Assign(picture);
  return one.Pixels(24, width, height).data == other.Pixels(24, width, height).data;
}

// A 16 x 8 picture fills the width of these windows' bands less the margins.
TPictureTarget WindowOfWidth(int width) { return TPictureTarget{width, TBand{10, 1000}, 8, 24}; }

TEST_F(UpdaterThreadTest, FetchUnderWayWhenTheTargetChangesIsPreparedForTheNewTarget) {
  worker_ = std::make_unique<TUpdaterThread>(WindowOfWidth(100));
  TUpdaterThread& worker = *worker_;
  ASSERT_TRUE(WaitUntil([] { return fake_zibbledllz_waiting() == 1; }));
  worker.SetTarget(WindowOfWidth(60));
  AddPicture("file:///next");
  ASSERT_TRUE(WaitUntil([&] { return fake_zibbledllz_gets() == 1 && !worker.Loading(); }));
  std::string url;
  const std::unique_ptr<TJPEGImage> picture = worker.TakePicture(url);
  ASSERT_TRUE(picture);
  EXPECT_TRUE(PreparedAt(*picture, 44, 22));
  EXPECT_FALSE(PreparedAt(*picture, 84, 42)) << "prepared for the old window";
}

// Windows 640 pixels wide, 80 high (too small for a band: the credit lines
// and the pause label take 101) and 600 high. A 16 x 8 picture is drawn at
// 624 x 312 in the latter.
const TPictureTarget kNoRoom{640, {69, -21}, 8, 24}, kRoom{640, {69, 499}, 8, 24};

struct SmallWindowCase {
  const char* what;
  bool shrinks_while_holding;  // else starts small
};

// In a window too small for a picture the worker fetches nothing and
// prepares nothing: no picture is decoded at its full size for a band it
// could never be drawn in. Grown, the window gets a picture prepared for it.
TEST_F(UpdaterThreadTest, WindowWithoutRoomWaitsUntilItGrows) {
  const SmallWindowCase cases[] = {{"starts small", false}, {"shrinks while a picture waits", true}};
  for (const SmallWindowCase& c : cases) {
    SCOPED_TRACE(c.what);
    Stop();
    fake_zibbledllz_reset();
    AddPicture("file:///a");
    AddPicture("file:///b");
    TUpdaterThread& worker = Start(c.shrinks_while_holding ? kRoom : kNoRoom);
    std::size_t gets = 0;
    if (c.shrinks_while_holding) {
      ASSERT_TRUE(WaitUntil([&] { return fake_zibbledllz_gets() == 1 && !worker.Loading(); }));
      worker.SetTarget(kNoRoom);
      gets = 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(fake_zibbledllz_gets() + fake_zibbledllz_waiting(), gets) << "the library was called";
    EXPECT_TRUE(worker.Loading());
    std::string url;
    if (const std::unique_ptr<TJPEGImage> taken = worker.TakePicture(url)) {
      ADD_FAILURE() << "a picture for a window without room"
                    << (PreparedAt(*taken, 16, 8) ? ", prepared at its full size" : "");
    }

    worker.SetTarget(kRoom);
    std::unique_ptr<TJPEGImage> picture;
    ASSERT_TRUE(WaitUntil([&] { return (picture = worker.TakePicture(url)) != nullptr; }));
    EXPECT_EQ(url, "file:///a");
    EXPECT_TRUE(PreparedAt(*picture, 624, 312));
    EXPECT_FALSE(PreparedAt(*picture, 16, 8)) << "prepared at its full size";
  }
}

// An error leaving the fetch (here "Stream write error") skips the item
// like any failure; the show goes on with the next picture.
TEST_F(UpdaterThreadTest, ErrorLeavingTheFetchSkipsTheItem) {
  const Bytes jpeg = EncodeTestJpeg(8, 8, 0, 0, 0);
  fake_zibbledllz_add_item("neg.jpg", "u", jpeg.data(), jpeg.size(), -1, 0);
  AddPicture("file:///next");
  TUpdaterThread& worker = Start();

  ASSERT_TRUE(WaitUntil([&] { return fake_zibbledllz_gets() == 2 && !worker.Loading(); }))
      << fake_zibbledllz_gets() << " calls, the worker " << (worker.Finished() ? "ended" : "runs");
  EXPECT_EQ(fake_zibbledllz_outstanding(), 0u) << "the record is given back all the same";
  std::string url;
  EXPECT_TRUE(worker.TakePicture(url));
  EXPECT_EQ(url, "file:///next");
  EXPECT_FALSE(worker.Finished());
}

struct RefusedItem {
  const char* what;
  const char* file_name;
  Bytes bytes;
  bool negative_size;
};

// Items the library hands out and the program refuses, the only one in the
// library: the worker pauses after each, so it asks a few times in 2 s (not
// thousands), and keeps asking.
TEST_F(UpdaterThreadTest, RefusedItemsArePausedAfter) {
  const Bytes jpeg = EncodeTestJpeg(8, 8, 0, 0, 0);
  const RefusedItem items[] = {
      {"bytes that are no JPEG", "x.jpg", {0xFF, 0xD8, 0x12, 0x34}, false},
      {"a name that is no .jpg", "x.png", jpeg, false},
      {"an error leaving the fetch", "x.jpg", jpeg, true},
  };
  for (const RefusedItem& item : items) {
    SCOPED_TRACE(item.what);
    Stop();
    fake_zibbledllz_reset();
    fake_zibbledllz_add_item(item.file_name, "u", item.bytes.data(), item.bytes.size(),
                             item.negative_size ? -1 : static_cast<std::int32_t>(item.bytes.size()), 0);
    fake_zibbledllz_set_cycle(1);
    TUpdaterThread& worker = Start();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const std::size_t calls = fake_zibbledllz_gets();
    EXPECT_GE(calls, 2u) << "the worker stopped asking";
    EXPECT_LE(calls, 6u) << "a pause of 500 ms allows 5 calls in 2 s";
    EXPECT_TRUE(worker.Loading());
  }
}

}  // namespace
