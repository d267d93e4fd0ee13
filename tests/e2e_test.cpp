// The built program, whole, in a real X server: each test starts its own
// Xvfb and runs `zibblez_ss /s` against the scripted fake picture library
// (LD_LIBRARY_PATH puts it before the real one), drives it with xdotool and
// reads the screen, the pointer (XFixes) and the exit status back.
//
// Everything is checked at 1280 x 1024, where the picture band runs from
// T = 69 (the pause label's top 32 plus its 29-pixel height plus 8) down
// B = 923 pixels (to 8 above the 16-pixel lower credit line at 1000).
// Times are generous: the machine is shared and has two cores.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/child.h"
#include "e2e/colours.h"
#include "e2e/files.h"
#include "e2e/onscreen.h"
#include "e2e/pictures.h"
#include "e2e/program.h"
#include "e2e/screenlayout.h"
#include "e2e/xscreen.h"
#include "wait.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr int kW = 1280, kH = 1024;
constexpr ScreenLayout kScreen{{0, 0, kW, kH}};
constexpr Rect kBand = kScreen.Band();
constexpr Rect kUpperCredit = kScreen.UpperCredit();
constexpr Rect kLoading = kScreen.Loading();
constexpr Rect kPaused = kScreen.Paused();
constexpr Rect kCounter = kScreen.Counter();

int CentreX(const Rect& r) { return r.left + r.width / 2; }
int CentreY(const Rect& r) { return r.top + r.height / 2; }

// The counter's pixels. Tahoma's digits share one advance, so "0", "1" and
// "2" differ only in their ink; "1" has the least.
struct Glyphs {
  std::vector<std::uint32_t> pixels;
  int ink = 0;
  bool operator==(const Glyphs& o) const { return pixels == o.pixels; }
};

class SlideShow : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeProgramFolder("zibblez-e2e");
    // The desktop's URL opener is replaced by one that records its argument
    // count and arguments, NUL-separated, one invocation after another; so
    // no test ever opens a real browser.
    const fs::path opener = dir_ / "bin" / "xdg-open";
    std::ofstream(opener) << "#!/bin/sh\n{ printf '%s\\0' \"$#\"; for a in \"$@\"; do printf '%s\\0' \"$a\"; done; } >> '"
                          << (dir_ / "opened").string() << "'\n";
    fs::permissions(opener, fs::perms::owner_all);
    screen_ = std::make_unique<XScreen>(kW, kH, (dir_ / "xvfb.log").string());
  }

  void TearDown() override {
    program_.reset();
    screen_.reset();
    RemoveProgramFolder(dir_, HasFailure(), {"program.log"});
  }

  // Writes a picture for the script and returns its path.
  std::string Picture(const std::string& name, const Bytes& bytes) { return WritePicture(dir_, name, bytes); }

  void Launch(const std::string& script) {
    const Strings env = ProgramEnvironment(screen_->Name(), (dir_ / "bin").string(), (dir_ / "run").string(),
                                           WriteScript(dir_, script));
    program_ = std::make_unique<Child>(Strings{ZIBBLEZ_SS_PROGRAM, "/s"}, env, (dir_ / "program.log").string());
  }

  int Xdotool(Strings args, std::string* out = nullptr) {
    args.insert(args.begin(), "xdotool");
    return RunTool(args, screen_->ClientEnvironment(), out);
  }
  void Key(const std::string& key) { ASSERT_EQ(Xdotool({"key", key}), 0) << key; }

  // The start timer has laid out the fixed lines.
  bool Started() { return screen_->Grab(kUpperCredit).Count(kUpperCredit, IsWhite) > 20; }
  bool LoadingShown() { return screen_->Grab(kLoading).Count(kLoading, IsRed) > 20; }
  bool PausedShown() { return screen_->Grab(kPaused).Count(kPaused, IsWhite) > 20; }
  void WaitForStart() { ASSERT_TRUE(WaitFor([&] { return Started(); }, seconds(10))) << "the fixed lines never came"; }

  Glyphs Counter() {
    const Shot shot = screen_->Grab(kCounter);
    return {shot.rgb, shot.Count(kCounter, IsLit)};
  }

  // Window ids of the visible error boxes (titled with the program's title).
  std::vector<std::string> ErrorBoxes() {
    std::string out;
    Xdotool({"search", "--onlyvisible", "--name", "^zibblez_ss$"}, &out);
    std::vector<std::string> ids;
    std::istringstream lines(out);
    for (std::string id; lines >> id;) ids.push_back(id);
    return ids;
  }

  // Each recorded run of the URL opener: its arguments.
  std::vector<Strings> Opened() {
    const std::string data = ReadAll((dir_ / "opened").string());
    std::vector<std::string> fields;
    for (std::size_t start = 0, end; (end = data.find('\0', start)) != std::string::npos; start = end + 1)
      fields.push_back(data.substr(start, end - start));
    std::vector<Strings> runs;
    for (std::size_t i = 0; i < fields.size();) {
      const std::size_t count = std::stoul(fields[i++]);
      if (i + count > fields.size()) break;  // still being written
      runs.emplace_back(fields.begin() + static_cast<std::ptrdiff_t>(i),
                        fields.begin() + static_cast<std::ptrdiff_t>(i + count));
      i += count;
    }
    return runs;
  }

  fs::path dir_;
  std::unique_ptr<XScreen> screen_;
  std::unique_ptr<Child> program_;
};

// The first picture comes as soon as it is fetched, not at the 10-second
// tick; the next one exactly at the tick after it.
TEST_F(SlideShow, FirstPictureAtOnceThenTheNextAtTheTick) {
  const std::string first = Picture("first.jpg", SolidJpeg(400, 300, kGreen));    // fills the band's height
  const std::string second = Picture("second.jpg", SolidJpeg(800, 100, kYellow));  // fills its width
  // The first fetch is slow, so the start state can be seen.
  const auto launched = Clock::now();
  Launch("sleep 1500\nitem first.jpg " + first + " file:///e2e/first%20picture.jpg\nitem SECOND.JPG " + second +
         " file:///e2e/second.jpg\n");
  WaitForStart();
  ASSERT_TRUE(WaitFor([&] { return LoadingShown(); }, seconds(3))) << "no \"Loading...\" during the fetch";
  const Glyphs zero = Counter();
  EXPECT_FALSE(screen_->PointerVisible()) << "the pointer shows while running";

  const Rect r1 = kScreen.Picture(400, 300);
  ASSERT_EQ(r1.top, kBand.top);
  ASSERT_TRUE(WaitFor([&] { return Near(kGreen)(screen_->Pixel(CentreX(r1), CentreY(r1))); }, seconds(8)));
  const auto shown = Clock::now();
  EXPECT_LT(SecondsSince(launched), 7.0) << "the first picture waited for the slideshow tick";
  EXPECT_TRUE(PictureShownAt(*screen_, r1, kGreen, seconds(3)));
  EXPECT_TRUE(UrlCentredIn(*screen_, kScreen.UrlRow(r1)));
  EXPECT_TRUE(WaitFor([&] { return !LoadingShown(); }, seconds(1))) << "\"Loading...\" stays after the fetch";
  const Glyphs one = Counter();
  EXPECT_FALSE(one == zero);
  EXPECT_LT(one.ink, zero.ink) << "counter does not read 1";

  // Nothing new before the tick, the next picture at it.
  while (SecondsSince(shown) < 9.0) {
    ASSERT_TRUE(Near(kGreen)(screen_->Pixel(CentreX(r1), CentreY(r1))))
        << "picture changed " << SecondsSince(shown) << " s after the first";
    std::this_thread::sleep_for(milliseconds(200));
  }
  const Rect r2 = kScreen.Picture(800, 100);
  ASSERT_EQ(r2.left, 8);
  ASSERT_TRUE(WaitFor([&] { return Near(kYellow)(screen_->Pixel(CentreX(r2), CentreY(r2))); }, seconds(4)))
      << "no second picture " << SecondsSince(shown) << " s after the first";
  EXPECT_TRUE(PictureShownAt(*screen_, r2, kYellow, seconds(3)));
  EXPECT_TRUE(UrlCentredIn(*screen_, kScreen.UrlRow(r2)));

  // The first picture and its URL are gone wherever the second does not
  // cover them.
  const Shot shot = screen_->Grab();
  const Rect above{r1.left, r1.top, r1.width, r2.top - 1 - r1.top};
  const Rect below{r1.left, r2.Bottom() + 1, r1.width, r1.Bottom() - r2.Bottom() - 1};
  EXPECT_EQ(shot.Count(above, Near(kGreen)) + shot.Count(below, Near(kGreen)), 0);
  EXPECT_EQ(shot.Count(kScreen.UrlRow(r1), IsBlue), 0) << "the first URL is still shown";
  const Glyphs two = Counter();
  EXPECT_FALSE(two == zero);
  EXPECT_FALSE(two == one);
  EXPECT_GT(two.ink, one.ink) << "counter does not read 2";
}

// Space pauses even while the first picture is being fetched; that picture
// still comes, later ones wait for space again.
TEST_F(SlideShow, SpacePausesWithThePointerShownAndResumes) {
  const std::string a = Picture("a.jpg", SolidJpeg(400, 300, kGreen));
  const std::string b = Picture("b.jpg", SolidJpeg(400, 300, kYellow));
  Launch("sleep 2000\nitem a.jpg " + a + " file:///a\nitem b.jpg " + b + " file:///b\n");
  WaitForStart();
  ASSERT_TRUE(WaitFor([&] { return LoadingShown(); }, seconds(3)));
  ASSERT_FALSE(screen_->PointerVisible());
  ASSERT_FALSE(PausedShown());

  Key("space");
  EXPECT_TRUE(WaitFor([&] { return PausedShown(); }, seconds(2))) << "no \"PAUSED\"";
  EXPECT_TRUE(WaitFor([&] { return screen_->PointerVisible(); }, seconds(2))) << "pointer hidden while paused";

  const Rect r = kScreen.Picture(400, 300);
  const auto colour_at_centre = [&] { return screen_->Pixel(CentreX(r), CentreY(r)); };
  ASSERT_TRUE(WaitFor([&] { return Near(kGreen)(colour_at_centre()); }, seconds(8))) << "first picture withheld";
  const auto first_shown = Clock::now();
  while (SecondsSince(first_shown) < 12.0) {
    ASSERT_TRUE(Near(kGreen)(colour_at_centre())) << "new picture while paused";
    ASSERT_TRUE(PausedShown());
    std::this_thread::sleep_for(milliseconds(250));
  }
  EXPECT_TRUE(screen_->PointerVisible());

  Key("space");
  const auto resumed = Clock::now();
  EXPECT_TRUE(WaitFor([&] { return !PausedShown(); }, seconds(2))) << "\"PAUSED\" stays";
  EXPECT_TRUE(WaitFor([&] { return !screen_->PointerVisible(); }, seconds(2))) << "pointer shown after resuming";
  // The slideshow timer starts afresh on resuming.
  while (SecondsSince(resumed) < 9.0) {
    ASSERT_TRUE(Near(kGreen)(colour_at_centre())) << "next picture " << SecondsSince(resumed) << " s after resuming";
    std::this_thread::sleep_for(milliseconds(200));
  }
  EXPECT_TRUE(WaitFor([&] { return Near(kYellow)(colour_at_centre()); }, seconds(4)))
      << "no picture " << SecondsSince(resumed) << " s after resuming";
  EXPECT_TRUE(program_->Running());
}

TEST_F(SlideShow, TabMouseAndClicksOffTheUrlDoNothing) {
  const std::string a = Picture("a.jpg", SolidJpeg(400, 300, kGreen));
  Launch("item a.jpg " + a + " file:///a\n");
  const Rect r = kScreen.Picture(400, 300);
  const Rect url = kScreen.UrlRow(r);
  WaitForStart();
  ASSERT_TRUE(WaitFor([&] { return Near(kGreen)(screen_->Pixel(CentreX(r), CentreY(r))); }, seconds(8)));
  const Glyphs counter = Counter();

  Key("Tab");
  const std::string cx = std::to_string(kW / 2), uy = std::to_string(url.top + url.height / 2);
  for (const Strings& moves :
       {Strings{"mousemove", "5", "5"}, Strings{"mousemove", cx, uy}, Strings{"mousemove", "900", "700"}}) {
    ASSERT_EQ(Xdotool(moves), 0);
    EXPECT_TRUE(WaitFor([&] { return !screen_->PointerVisible(); }, milliseconds(300)))
        << "pointer shown at " << moves[1] << "," << moves[2] << " while running";
  }
  // A click on the picture, a right click on the URL, and a left press on
  // the URL released elsewhere: none of them opens it.
  ASSERT_EQ(Xdotool({"mousemove", cx, "500", "click", "1"}), 0);
  ASSERT_EQ(Xdotool({"mousemove", cx, uy, "click", "3"}), 0);
  ASSERT_EQ(Xdotool({"mousemove", cx, uy, "mousedown", "1", "mousemove", cx, "500", "mouseup", "1"}), 0);

  std::this_thread::sleep_for(seconds(1));
  EXPECT_TRUE(program_->Running());
  EXPECT_FALSE(PausedShown());
  EXPECT_FALSE(screen_->PointerVisible());
  EXPECT_TRUE(Counter() == counter);
  EXPECT_TRUE(Near(kGreen)(screen_->Pixel(CentreX(r), CentreY(r))));
  EXPECT_TRUE(Opened().empty()) << "the URL was opened";
}

// The window is one borderless black window over the whole screen.
TEST_F(SlideShow, OneBorderlessBlackWindowCoversTheScreen) {
  Launch("fail\n");
  WaitForStart();
  const auto windows = screen_->TopLevelWindows();
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0].bounds.left, 0);
  EXPECT_EQ(windows[0].bounds.top, 0);
  EXPECT_EQ(windows[0].bounds.width, kW);
  EXPECT_EQ(windows[0].bounds.height, kH);
  EXPECT_TRUE(windows[0].undecorated);
  // Between the text lines there is nothing but black.
  EXPECT_EQ(screen_->Grab(kBand).Count(kBand, IsBlack), kBand.width * kBand.height);
}

// Any key but space and Tab alone ends the program, modifiers on their own
// included; with Ctrl+Tab the Ctrl comes first.
class KeyEnds : public SlideShow, public testing::WithParamInterface<const char*> {};

TEST_P(KeyEnds, TheProgramWithExitCode0) {
  const std::string a = Picture("a.jpg", SolidJpeg(400, 300, kGreen));
  Launch("item a.jpg " + a + " file:///a\n");
  WaitForStart();
  Key(GetParam());
  const auto status = program_->Wait(seconds(3));
  ASSERT_TRUE(status.has_value()) << "still running 3 s after " << GetParam();
  EXPECT_TRUE(ExitedWith0(*status)) << "wait status " << *status;
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyEnds, testing::Values("a", "Escape", "shift", "alt", "ctrl", "F10", "Return",
                                                        "ctrl+Tab"),
                         [](const auto& info) {
                           std::string name = info.param;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

// "Loading..." shows in every sample, also against a library that fails at
// once: the worker keeps loading from one attempt to the next.
struct NeverDelivering {
  const char* name;
  const char* script;
};
void PrintTo(const NeverDelivering& p, std::ostream* os) { *os << p.name; }

class NeverDelivers : public SlideShow, public testing::WithParamInterface<NeverDelivering> {};

TEST_P(NeverDelivers, LoadingStaysAndNothingIsShown) {
  Launch(GetParam().script);
  WaitForStart();
  const Glyphs zero = Counter();
  ASSERT_TRUE(WaitFor([&] { return LoadingShown(); }, seconds(3))) << "no \"Loading...\"";
  // Sampled across the first slideshow tick.
  int samples = 0, shown = 0;
  const auto start = Clock::now();
  while (SecondsSince(start) < 11.5) {
    ++samples;
    shown += LoadingShown() ? 1 : 0;
    ASSERT_TRUE(Counter() == zero) << "counter moved";
    std::this_thread::sleep_for(milliseconds(250));
  }
  EXPECT_EQ(shown, samples) << "\"Loading...\" missing in " << samples - shown << " samples";
  const Shot shot = screen_->Grab();
  EXPECT_EQ(shot.Count(kBand, IsBlack), kBand.width * kBand.height) << "something drawn in the picture band";
  EXPECT_EQ(shot.Count({0, 0, kW, kH}, IsBlue), 0) << "a URL is shown";
  EXPECT_TRUE(program_->Running());
}

INSTANTIATE_TEST_SUITE_P(Library, NeverDelivers,
                         testing::Values(NeverDelivering{"FailsAfter1ms", "sleep 1\nfail\n"},
                                         NeverDelivering{"FailsAtOnce", "fail\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The worker is stuck inside the library; closing does not wait for it.
TEST_F(SlideShow, KeyEndsAtOnceWhileTheLibraryHangs) {
  Launch("sleep 60000\n");
  WaitForStart();
  ASSERT_TRUE(WaitFor([&] { return LoadingShown(); }, seconds(3)));
  const auto pressed = Clock::now();
  Key("a");
  const auto status = program_->Wait(seconds(3));
  ASSERT_TRUE(status.has_value()) << "still running 3 s after the key";
  // Typically 50 ms from the key (100 ms with both cores busy).
  EXPECT_LT(SecondsSince(pressed), 1.0);
  EXPECT_TRUE(ExitedWith0(*status)) << "wait status " << *status;
}

// A key ends the show at once while a big picture arrives, from its first
// frame on: 25 launches, each pressed 50 ms later than the one before (over
// the picture's read, its decode on both cores and its first paint), timed
// from the press (through XTest, taken by the X server) to the program's
// exit. A sound program takes some 5-10 ms here, most of it the process
// ending; the bound is ten times that, so that a stall on the UI thread
// fails while a loaded machine does not.
TEST_F(SlideShow, KeyEndsWithin100MsWhileABigPictureArrives) {
  TJpegRecipe recipe;
  recipe.width = 4000, recipe.height = 3000;
  recipe.progressive = true;
  const std::string big = Picture("big.jpg", EncodeJpeg(recipe));
  double worst_ms = 0;
  int worst_press = -1;
  for (int press = 0; press < 25; ++press) {
    Launch("item big.jpg " + big + " file:///big\n");
    WaitForStart();
    std::this_thread::sleep_for(milliseconds(50 * press));
    const auto pressed = Clock::now();
    screen_->PressKey("x");
    const auto status = program_->Wait(seconds(3));
    ASSERT_TRUE(status.has_value()) << "still running 3 s after the key, press " << press;
    EXPECT_TRUE(ExitedWith0(*status)) << "wait status " << *status;
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - pressed).count();
    if (ms > worst_ms) worst_ms = ms, worst_press = press;
  }
  EXPECT_LE(worst_ms, 100) << "worst at the press " << worst_press * 50 << " ms after the first frame";
}

// The signals managers, terminals and session ends stop a program with end
// the show as a key does, also while the worker hangs inside the library.
struct StopSignal {
  const char* name;
  int signal;
  bool library_hangs;
};
void PrintTo(const StopSignal& p, std::ostream* os) { *os << p.name; }

class SignalEnds : public SlideShow, public testing::WithParamInterface<StopSignal> {};

TEST_P(SignalEnds, TheProgramAtOnceWithExitCode0) {
  const std::string a = Picture("a.jpg", SolidJpeg(400, 300, kGreen));
  const Rect r = kScreen.Picture(400, 300);
  Launch(GetParam().library_hangs ? "sleep 60000\n" : "item a.jpg " + a + " file:///a\nsleep 60000\n");
  WaitForStart();
  if (GetParam().library_hangs)
    ASSERT_TRUE(WaitFor([&] { return LoadingShown(); }, seconds(3)));
  else
    ASSERT_TRUE(WaitFor([&] { return Near(kGreen)(screen_->Pixel(CentreX(r), CentreY(r))); }, seconds(8)));

  const auto sent = Clock::now();
  ASSERT_EQ(kill(program_->Pid(), GetParam().signal), 0);
  const auto status = program_->Wait(seconds(3));
  const double took = SecondsSince(sent);
  ASSERT_TRUE(status.has_value()) << "still running 3 s after the signal";
  EXPECT_TRUE(ExitedWith0(*status)) << "wait status " << *status;
  // A few milliseconds when the machine is idle; the 100 ms target is
  // bench/run-signals.sh's. Waiting for the hung worker would take 60 s.
  EXPECT_LT(took, 1.0) << "exited " << took * 1000 << " ms after the signal";
  EXPECT_EQ(ReadAll((dir_ / "program.log").string()), "") << "something was printed";
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalEnds,
                         testing::Values(StopSignal{"TERM", SIGTERM, false}, StopSignal{"INT", SIGINT, false},
                                         StopSignal{"HUP", SIGHUP, false},
                                         StopSignal{"TERMWhileTheLibraryHangs", SIGTERM, true},
                                         StopSignal{"INTWhileTheLibraryHangs", SIGINT, true},
                                         StopSignal{"HUPWhileTheLibraryHangs", SIGHUP, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SlideShow, PictureThatFailsToDecodeIsReportedOnceAndTheShowGoesOn) {
  const std::string broken = Picture("broken.jpg", BrokenProgressiveJpeg());
  const std::string good = Picture("good.jpg", SolidJpeg(400, 300, kGreen));
  // After the good picture the library hangs, so no third picture comes.
  Launch("item broken.jpg " + broken + " file:///broken\nitem good.jpg " + good + " file:///good\nsleep 600000\n");
  WaitForStart();
  std::vector<std::string> boxes;
  ASSERT_TRUE(WaitFor([&] { return !(boxes = ErrorBoxes()).empty(); }, seconds(8))) << "no error box";
  const auto reported = Clock::now();
  ASSERT_EQ(boxes.size(), 1u);
  // Later paints of the same picture raise nothing new.
  std::this_thread::sleep_for(seconds(1));
  EXPECT_EQ(ErrorBoxes(), boxes);

  Key("Return");  // OK, on the box that has the keyboard
  ASSERT_TRUE(WaitFor([&] { return ErrorBoxes().empty(); }, seconds(3))) << "the box stays";
  ASSERT_TRUE(program_->Running()) << "Return reached the slideshow, not the box";

  const Rect r = kScreen.Picture(400, 300);
  ASSERT_TRUE(WaitFor(
      [&] {
        EXPECT_TRUE(ErrorBoxes().empty()) << "a second box";
        return Near(kGreen)(screen_->Pixel(CentreX(r), CentreY(r)));
      },
      seconds(13)))
      << "no next picture " << SecondsSince(reported) << " s after the box";
  EXPECT_TRUE(PictureShownAt(*screen_, r, kGreen, seconds(3)));
  EXPECT_TRUE(ErrorBoxes().empty());

  // The keyboard is back with the slideshow.
  Key("a");
  const auto status = program_->Wait(seconds(3));
  ASSERT_TRUE(status.has_value()) << "the key did not end the program after the box";
  EXPECT_TRUE(ExitedWith0(*status)) << "wait status " << *status;
}

// The URL reaches the opener as one argument, byte for byte, never through a
// shell; a double click opens it once.
TEST_F(SlideShow, UrlClickOpensExactlyItsText) {
  const std::string a = Picture("a.jpg", SolidJpeg(400, 300, kGreen));
  const std::string pwned = (dir_ / "pwned").string();
  const std::string url = "file:///e2e/a b;$(touch " + pwned + "1)`touch " + pwned + "2`'\"&x|y%20>z \xE9";
  Launch("item a.jpg " + a + " " + url + "\n");
  const Rect r = kScreen.Picture(400, 300);
  const Rect url_row = kScreen.UrlRow(r);
  WaitForStart();
  ASSERT_TRUE(WaitFor([&] { return Near(kGreen)(screen_->Pixel(CentreX(r), CentreY(r))); }, seconds(8)));
  EXPECT_TRUE(UrlCentredIn(*screen_, url_row));

  const std::string cx = std::to_string(kW / 2), uy = std::to_string(url_row.top + url_row.height / 2);
  ASSERT_EQ(Xdotool({"mousemove", cx, uy, "click", "1"}), 0);
  ASSERT_TRUE(WaitFor([&] { return Opened().size() == 1; }, seconds(3))) << "the click opened nothing";
  // Far enough apart that the next press starts a new double click.
  std::this_thread::sleep_for(seconds(1));
  ASSERT_EQ(Xdotool({"click", "--repeat", "2", "--delay", "100", "1"}), 0);
  ASSERT_TRUE(WaitFor([&] { return Opened().size() == 2; }, seconds(3))) << "the double click opened nothing";
  std::this_thread::sleep_for(seconds(1));

  const std::vector<Strings> opened = Opened();
  ASSERT_EQ(opened.size(), 2u) << "a double click opens once";
  for (const Strings& args : opened) EXPECT_EQ(args, Strings{url});
  EXPECT_FALSE(fs::exists(pwned + "1"));
  EXPECT_FALSE(fs::exists(pwned + "2"));
  EXPECT_TRUE(program_->Running());
}

// Every command line but "/s" ends at once with exit code 0: no display is
// needed (none is set), and the picture library is never called.
TEST(CommandLine, AnythingButSlashSEndsAtOnceWithoutADisplay) {
  std::string pattern = (fs::temp_directory_path() / "zibblez-cli-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  std::ofstream(dir / "script") << "fail\n";
  Strings env = EnvironmentWithout({"DISPLAY", "WAYLAND_DISPLAY", "LD_LIBRARY_PATH", "QT_QPA_PLATFORM",
                                    "FAKE_ZIBBLEDLLZ_SCRIPT", "FAKE_ZIBBLEDLLZ_LOG"});
  env.push_back("LD_LIBRARY_PATH=" FAKE_LIBRARY_DIR);
  env.push_back("FAKE_ZIBBLEDLLZ_SCRIPT=" + (dir / "script").string());
  env.push_back("FAKE_ZIBBLEDLLZ_LOG=" + (dir / "calls").string());
  const Strings lines[] = {{}, {"/S"}, {"/s:1"}, {"-s"}, {"/c"}, {"/c:1234"}, {"/p", "1234"}, {"/s", "x"}, {"/s "}};
  for (const Strings& args : lines) {
    Strings argv{ZIBBLEZ_SS_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string shown;
    for (const auto& a : args) shown += " [" + a + "]";
    Child program(argv, env, (dir / "output").string());
    const auto status = program.Wait(seconds(5));
    ASSERT_TRUE(status.has_value()) << "still running:" << shown;
    EXPECT_TRUE(ExitedWith0(*status)) << shown << ": wait status " << *status;
  }
  EXPECT_EQ(ReadAll((dir / "calls").string()), "") << "the picture library was called";
  EXPECT_EQ(ReadAll((dir / "output").string()), "") << "something was printed";
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

// A photo stands upright whatever its Exif orientation: the same quadrant
// photo, stored eight ways, is placed at its upright size (48 x 32, so a
// photo left on its side would take the band's height instead of its width)
// with red and green above, blue and yellow below.
class Orientation : public SlideShow, public testing::WithParamInterface<int> {};

TEST_P(Orientation, PhotoStandsUpright) {
  constexpr int kPhotoW = 48, kPhotoH = 32;
  const std::string photo = Picture("photo.jpg", EncodeJpeg(UprightQuadrants(kPhotoW, kPhotoH, GetParam())));
  Launch("item photo.jpg " + photo + " file:///photo\nsleep 600000\n");
  const Rect r = kScreen.Picture(kPhotoW, kPhotoH);
  ASSERT_EQ(r.left, 8) << "the upright photo fills the band's width";
  const int qw = r.width / 2, qh = r.height / 2;
  const Rect quadrants[4] = {{r.left, r.top, qw, qh},
                             {r.left + qw, r.top, r.width - qw, qh},
                             {r.left, r.top + qh, qw, r.height - qh},
                             {r.left + qw, r.top + qh, r.width - qw, r.height - qh}};
  const auto& colours = kQuadrantColours;
  // Wide of a solid colour's tolerance: the photo is textured.
  const auto near = [](std::uint32_t colour) { return Near(colour, 40); };
  WaitForStart();
  ASSERT_TRUE(WaitFor([&] { return near(colours[0])(screen_->Pixel(CentreX(quadrants[0]), CentreY(quadrants[0]))); },
                      seconds(8)))
      << "no red upper left quadrant";

  const Shot shot = screen_->Grab(WithRing(r));
  // Three photo pixels in from each quadrant's edges, clear of the JPEG's
  // blur where two colours meet.
  const int margin = 3 * r.width / kPhotoW;
  for (int i = 0; i < 4; ++i) {
    const Rect& q = quadrants[i];
    const Rect inner{q.left + margin, q.top + margin, q.width - 2 * margin, q.height - 2 * margin};
    EXPECT_EQ(shot.Count(inner, near(colours[i])), inner.width * inner.height) << "quadrant " << i;
    // The photo's own corners reach the rectangle's corners.
    const int cx = i % 2 ? r.Right() - 1 : r.left, cy = i / 2 ? r.Bottom() - 1 : r.top;
    EXPECT_TRUE(near(colours[i])(shot.At(cx, cy))) << "corner " << i << " is " << std::hex << shot.At(cx, cy);
  }
  EXPECT_EQ(LitInRing(shot, r), 0) << "drawn outside its place";
  EXPECT_TRUE(UrlCentredIn(*screen_, kScreen.UrlRow(r)));
}

INSTANTIATE_TEST_SUITE_P(Exif, Orientation, testing::Range(1, 9));

}  // namespace
