// The built program on several monitors and on a dense screen, in Xorg with
// the dummy video driver (Xvfb has one monitor only). Monitor i is the
// server's output DUMMYi; the first one listed is the primary. The root
// window is painted magenta, so any pixel no window covers shows.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/child.h"
#include "e2e/colours.h"
#include "e2e/files.h"
#include "e2e/pictures.h"
#include "e2e/program.h"
#include "e2e/screenlayout.h"
#include "e2e/xscreen.h"
#include "wait.h"

// Found by argument lookup, so beside Rect.
static bool operator==(const Rect& a, const Rect& b) {
  return a.left == b.left && a.top == b.top && a.width == b.width && a.height == b.height;
}
static std::ostream& operator<<(std::ostream& os, const Rect& r) {
  return os << r.width << "x" << r.height << "+" << r.left << "+" << r.top;
}

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Looser than Near(kGreen) in red and blue.
bool IsGreen(std::uint32_t p) { return Channel(p, 16) < 30 && std::abs(Channel(p, 8) - 0xC8) < 13 && Channel(p, 0) < 30; }

bool Contains(const Rect& outer, int x, int y) {
  return x >= outer.left && x < outer.Right() && y >= outer.top && y < outer.Bottom();
}

class Monitors : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeProgramFolder("zibblez-monitors");
  }

  void TearDown() override {
    program_.reset();
    screen_.reset();
    RemoveProgramFolder(dir_, HasFailure(), {"program.log", "xorg.out"});
  }

  void StartServer(const std::vector<Rect>& monitors) {
    screen_ = std::make_unique<XScreen>(dir_.string(), monitors);
    screen_->PaintRoot(kMagenta);
  }

  std::string Picture(const std::string& name, const Bytes& bytes) { return WritePicture(dir_, name, bytes); }

  void Launch(const std::string& script, const Strings& extra_env = {}) {
    const Strings env = ProgramEnvironment(screen_->Name(), (dir_ / "bin").string(), (dir_ / "run").string(),
                                           WriteScript(dir_, script), extra_env);
    program_ = std::make_unique<Child>(Strings{ZIBBLEZ_SS_PROGRAM, "/s"}, env, (dir_ / "program.log").string());
  }

  int Xdotool(Strings args) {
    args.insert(args.begin(), "xdotool");
    return RunTool(args, screen_->ClientEnvironment());
  }
  void Key(const std::string& key) { ASSERT_EQ(Xdotool({"key", key}), 0) << key; }
  void MoveTo(int x, int y) { ASSERT_EQ(Xdotool({"mousemove", std::to_string(x), std::to_string(y)}), 0); }

  // The upper credit line stands on the form's monitor, a margin m in.
  void WaitForStart(const Rect& form, int m = 8) {
    const Rect credit{form.left + m, form.top + m, 300, 2 * m};
    ASSERT_TRUE(WaitFor([&] { return screen_->Grab(credit).Count(credit, IsWhite) > 20; }, seconds(15)))
        << "the fixed lines never came";
  }
  bool PausedShown(const Rect& form) {
    const Rect paused = ScreenLayout{form}.Paused();
    return screen_->Grab(paused).Count(paused, IsWhite) > 20;
  }

  // The viewable top-level window with exactly these bounds, or none.
  const XScreen::Window* WindowOver(const std::vector<XScreen::Window>& windows, const Rect& r) {
    for (const auto& w : windows)
      if (w.bounds == r) return &w;
    return nullptr;
  }

  // Every pixel of every monitor is covered; off the form's monitor all is
  // black.
  void ExpectCovered(const std::vector<Rect>& monitors, const Rect& form) {
    const Shot shot = screen_->Grab();
    for (const Rect& m : monitors) {
      int uncovered = 0, lit = 0;
      for (int y = m.top; y < m.Bottom(); ++y)
        for (int x = m.left; x < m.Right(); ++x) {
          const std::uint32_t p = shot.At(x, y);
          uncovered += p == kMagenta;
          lit += !Contains(form, x, y) && !IsBlack(p);
        }
      EXPECT_EQ(uncovered, 0) << "pixels of monitor " << m << " show the desktop";
      EXPECT_EQ(lit, 0) << "pixels of monitor " << m << " are not black";
    }
  }

  fs::path dir_;
  std::unique_ptr<XScreen> screen_;
  std::unique_ptr<Child> program_;
};

struct Layout {
  const char* name;
  std::vector<Rect> monitors;
  int form;  // the monitor that holds the design rectangle's centre, else the primary
};
void PrintTo(const Layout& l, std::ostream* os) { *os << l.name; }

class OnMonitors : public Monitors, public testing::WithParamInterface<Layout> {};

TEST_P(OnMonitors, FormAsOnOneMonitorOthersBlackAndTheirKeysAct) {
  const std::vector<Rect>& monitors = GetParam().monitors;
  const Rect form = monitors[static_cast<std::size_t>(GetParam().form)];
  StartServer(monitors);
  const std::string a = Picture("a.jpg", SolidJpeg(400, 300, kGreen));
  Launch("item a.jpg " + a + " file:///a\nsleep 600000\n");
  WaitForStart(form);

  // The layout on the form's monitor is the one-monitor layout.
  const Rect picture = ScreenLayout{form}.Picture(400, 300);
  const int pixels = picture.width * picture.height;
  ASSERT_TRUE(WaitFor([&] { return screen_->Grab(picture).Count(picture, IsGreen) == pixels; }, seconds(10)))
      << "no picture at " << picture;
  EXPECT_EQ(LitInRing(screen_->Grab(WithRing(picture)), picture), 0);

  const auto windows = screen_->TopLevelWindows();
  for (const Rect& m : monitors) {
    const XScreen::Window* w = WindowOver(windows, m);
    ASSERT_NE(w, nullptr) << "no window over monitor " << m;
    EXPECT_TRUE(w->undecorated);
  }
  ExpectCovered(monitors, form);

  // Over a cover the pointer never shows, paused or not; over the form it
  // shows while paused.
  const Rect& other = monitors[GetParam().form == 0 ? 1 : 0];
  const XScreen::Window* cover = WindowOver(windows, other);
  ASSERT_NE(cover, nullptr);
  const int ox = other.left + other.width - 20, oy = other.top + other.height - 20;
  MoveTo(ox, oy);
  EXPECT_FALSE(screen_->PointerVisible());
  Key("space");
  ASSERT_TRUE(WaitFor([&] { return PausedShown(form); }, seconds(3))) << "no \"PAUSED\"";
  MoveTo(form.left + 20, form.top + form.height / 2);
  EXPECT_TRUE(WaitFor([&] { return screen_->PointerVisible(); }, seconds(2))) << "pointer hidden over the paused form";
  MoveTo(ox, oy);
  EXPECT_TRUE(WaitFor([&] { return !screen_->PointerVisible(); }, seconds(2))) << "pointer shown over a cover";

  // With the keyboard on a cover: space resumes and pauses, Tab does
  // nothing, clicks do nothing, any other key ends.
  screen_->Focus(cover->id);
  Key("space");
  EXPECT_TRUE(WaitFor([&] { return !PausedShown(form); }, seconds(3))) << "space on a cover did not resume";
  Key("Tab");
  ASSERT_EQ(Xdotool({"click", "1"}), 0);
  ASSERT_EQ(Xdotool({"click", "3"}), 0);
  std::this_thread::sleep_for(milliseconds(500));
  EXPECT_TRUE(program_->Running());
  EXPECT_FALSE(PausedShown(form));
  Key("space");
  EXPECT_TRUE(WaitFor([&] { return PausedShown(form); }, seconds(3))) << "space on a cover did not pause";
  ExpectCovered(monitors, form);
  Key("a");
  const auto status = program_->Wait(seconds(5));
  ASSERT_TRUE(status.has_value()) << "a key on a cover did not end the program";
  EXPECT_TRUE(ExitedWith0(*status)) << "wait status " << *status;
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, OnMonitors,
    testing::Values(
        Layout{"PrimaryAndOneToItsRight", {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}}, 0},
        // An odd-sized monitor below the primary.
        Layout{"ThreeMonitors", {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}, {0, 1080, 1023, 767}}, 0},
        // The design rectangle's centre lies on the left monitor.
        Layout{"DesignCentreOffThePrimary", {{1280, 0, 1920, 1080}, {0, 0, 1280, 1024}}, 1},
        // The second overlaps the primary; the form stays over it.
        Layout{"Overlapping", {{0, 0, 1280, 1024}, {1000, 200, 800, 600}}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Monitors, PluggedInOrChangedMonitorsAreCoveredAndRemovedOnesDropped) {
  const Rect primary{0, 0, 1920, 1080};
  StartServer({primary});
  Launch("fail\n");
  WaitForStart(primary);

  const auto expect_layout = [&](const std::vector<Rect>& monitors, const char* what) {
    screen_->SetMonitors(monitors);
    screen_->PaintRoot(kMagenta);
    const auto plugged = Clock::now();
    const auto covered = [&] {
      const auto windows = screen_->TopLevelWindows();
      if (windows.size() != monitors.size()) return false;
      for (const Rect& m : monitors)
        if (!WindowOver(windows, m)) return false;
      const Shot shot = screen_->Grab();
      for (const Rect& m : monitors)
        if (shot.Count(m, Is(kMagenta)) != 0) return false;
      return true;
    };
    // Typically covered within a second; the wait is long for a loaded
    // machine, and the time is printed.
    if (!WaitFor(covered, seconds(10))) {
      std::ostringstream windows;
      for (const auto& w : screen_->TopLevelWindows()) windows << " " << w.bounds;
      FAIL() << what << ": not covered after 10 s; windows:" << windows.str();
    }
    std::cout << what << ": covered after "
              << std::chrono::duration_cast<milliseconds>(Clock::now() - plugged).count() << " ms\n";
    ExpectCovered(monitors, primary);
    EXPECT_TRUE(program_->Running());
  };
  expect_layout({primary, {1920, 0, 1280, 1024}}, "plugged in");
  expect_layout({primary, {1920, 0, 1600, 900}}, "given another mode");
  expect_layout({primary, {1920, 0, 1600, 900}, {0, 1080, 1280, 1024}}, "a third");
  expect_layout({primary, {1920, 0, 1600, 900}}, "the third removed");
  expect_layout({primary}, "all but the primary removed");
  expect_layout({primary, {1920, 0, 1024, 768}}, "plugged in again");

  Key("a");
  const auto status = program_->Wait(seconds(5));
  ASSERT_TRUE(status.has_value()) << "still running after a key";
  EXPECT_TRUE(ExitedWith0(*status)) << "wait status " << *status;
}

// The form's monitor changes mode while a picture shows, then goes away: each
// time the screen the form is left on looks as a fresh start there would,
// the picture placed anew with its quadrants where they belong.
TEST_F(Monitors, FormFollowsItsMonitorsNewModeAndMovesWhenItGoes) {
  const Rect first{0, 0, 1920, 1080}, second{1920, 0, 1600, 900};
  StartServer({first, second});
  TJpegRecipe recipe = UprightQuadrants(400, 300, 1);
  recipe.h_sampling = recipe.v_sampling = 1;
  const std::string path = Picture("q.jpg", EncodeJpeg(recipe));
  Launch("item q.jpg " + path + " file:///q\nsleep 600000\n");
  WaitForStart(first);

  // The one-monitor layout on a monitor: the credit lines in their corners
  // and the picture fitted into the band, each quadrant in its own colour.
  const auto laid_out = [&](const Rect& on, std::string* why) {
    const Shot shot = screen_->Grab();
    const Rect picture = ScreenLayout{on}.Picture(400, 300);
    const Rect upper{on.left + 8, on.top + 8, 200, 16}, lower{on.Right() - 8 - 200, on.Bottom() - 8 - 16, 200, 16};
    if (shot.Count(upper, IsWhite) < 20 || shot.Count(lower, IsWhite) < 20) return *why = "credit lines", false;
    for (int q = 0; q < 4; ++q) {
      const int x = picture.left + picture.width / 4 + (q % 2) * picture.width / 2;
      const int y = picture.top + picture.height / 4 + (q / 2) * picture.height / 2;
      if (!Near(kQuadrantColours[q], 24)(shot.At(x, y))) return *why = "quadrant " + std::to_string(q), false;
    }
    const int inside = shot.Count(picture, [](std::uint32_t p) { return !IsBlack(p); });
    if (inside != picture.width * picture.height || LitInRing(shot, picture) != 0)
      return *why = "picture not exactly at " + std::to_string(picture.left) + "," + std::to_string(picture.top), false;
    return true;
  };
  const auto follows = [&](const Rect& on, const char* what) {
    const auto start = Clock::now();
    std::string why;
    // Typically within a second; long for a loaded machine, and printed.
    if (!WaitFor([&] { return laid_out(on, &why); }, seconds(10))) {
      std::ostringstream windows;
      for (const auto& w : screen_->TopLevelWindows()) windows << " " << w.bounds;
      ADD_FAILURE() << what << ": not laid out for " << on << " (" << why << "); windows:" << windows.str();
      return;
    }
    std::cout << what << ": laid out anew after "
              << std::chrono::duration_cast<milliseconds>(Clock::now() - start).count() << " ms\n";
    const auto windows = screen_->TopLevelWindows();
    EXPECT_TRUE(WindowOver(windows, on)) << what << ": no window covers " << on;
  };
  follows(first, "at start");

  const Rect smaller{0, 0, 1280, 1024};
  screen_->SetMonitors({smaller, second});
  follows(smaller, "the form's monitor given another mode");
  EXPECT_EQ(screen_->TopLevelWindows().size(), 2u);

  screen_->SwitchOff(0);
  follows({0, 0, second.width, second.height}, "the form's monitor unplugged");
  EXPECT_EQ(screen_->TopLevelWindows().size(), 1u) << "a cover stayed over the monitor the form moved to";
  EXPECT_TRUE(program_->Running());

  Key("a");
  const auto status = program_->Wait(seconds(5));
  ASSERT_TRUE(status.has_value()) << "still running after a key";
  EXPECT_TRUE(ExitedWith0(*status)) << "wait status " << *status;
}

struct Density {
  const char* name;
  std::string resources;
  Strings env;
};
void PrintTo(const Density& d, std::ostream* os) { *os << d.name; }

class AtDensity2 : public Monitors, public testing::WithParamInterface<Density> {};

TEST_P(AtDensity2, PicturesUseEveryDevicePixelAndTextIsTwiceAsTall) {
  const Rect primary{0, 0, 3840, 2160}, second{3840, 0, 1920, 1080};
  StartServer({primary, second});
  if (!GetParam().resources.empty()) screen_->SetResources(GetParam().resources);

  // Fonts of twice the pixel size: Tahoma's text heights are 31 for the
  // 26-pixel credit lines and 58 for the 48-pixel "PAUSED"; margins are 16.
  const int m = 16, band_top = m + 31 + m + 58 + m;
  const int band_height = (primary.height - m - 31) - (m + 31 + m) - 58 - 2 * m;
  TJpegRecipe recipe;
  recipe.width = 601;
  recipe.height = band_height;  // drawn 1:1: it fills the band's height exactly
  recipe.h_sampling = recipe.v_sampling = 1;
  const Bytes bytes = EncodeJpeg(recipe);
  const std::string path = Picture("noise.jpg", bytes);
  Launch("item noise.jpg " + path + " file:///noise\nsleep 600000\n", GetParam().env);
  WaitForStart(primary, m);

  const Rect picture{(primary.width - recipe.width) / 2, band_top, recipe.width, band_height};
  const Shot expected = Decoded(bytes, picture);
  Shot shot;
  int wrong = 0;
  ASSERT_TRUE(WaitFor([&] { return (wrong = Differing(shot = screen_->Grab(), expected)) == 0; }, seconds(15)))
      << wrong << " of the picture's pixels are not its own at " << picture;
  const double share = UniformBlockShare(shot, picture);
  RecordProperty("uniform_2x2_blocks", std::to_string(share));
  std::cout << "aligned 2x2 blocks of one colour in the picture: " << share * 100 << " %\n";
  EXPECT_LT(share, 0.2);

  // The upper credit line's ink spans more rows than a 16-pixel line has.
  EXPECT_GT(shot.RowsWith({m, 0, 600, 80}, IsWhite), 16) << "text not scaled for the density";
  EXPECT_EQ(shot.Count(second, IsBlack), second.width * second.height) << "second monitor not black";
}

INSTANTIATE_TEST_SUITE_P(
    Screens, AtDensity2,
    testing::Values(Density{"XftDpi192", "Xft.dpi:\t192\n", {}},
                    Density{"QtScaleFactor2", "", {"QT_SCALE_FACTOR=2"}},
                    // KDE Plasma's display scaling, in each of the forms Qt reads.
                    Density{"QtScreenScaleFactors2", "", {"QT_SCREEN_SCALE_FACTORS=2"}},
                    Density{"QtScreenScaleFactorsNamed", "", {"QT_SCREEN_SCALE_FACTORS=DUMMY0=2"}},
                    // Plasma sets Xft.dpi as well: the screen's factor takes its
                    // place, as in Qt, rather than doubling it again.
                    Density{"PlasmaXftDpiAndScreenFactors", "Xft.dpi:\t192\n",
                            {"QT_SCREEN_SCALE_FACTORS=DUMMY0=2;DUMMY1=2;"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
