// The built program as a native Wayland client of sway on its headless
// backend: pixels read back per output with grim, keys typed with wtype,
// outputs plugged in and re-moded with swaymsg. sway and the program run as
// an ordinary user. An output no window covers shows sway's grey.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/child.h"
#include "e2e/colours.h"
#include "e2e/files.h"
#include "e2e/pictures.h"
#include "e2e/program.h"
#include "e2e/screenlayout.h"
#include "e2e/sway.h"
#include "e2e/wlpointer.h"
#include "wait.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

bool AllBlack(const Shot& shot) { return !shot.rgb.empty() && std::all_of(shot.rgb.begin(), shot.rgb.end(), IsBlack); }

class OnSway : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeProgramFolder("zibblez-wayland");
    // The desktop's URL opener is replaced by one that records its one
    // argument a line.
    const fs::path opener = dir_ / "bin" / "xdg-open";
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << (dir_ / "opened").string() << "'\n";
    fs::permissions(opener, fs::perms::owner_all);
  }

  // The URLs the opener was given, in order.
  std::vector<std::string> Opened() {
    std::ifstream in(dir_ / "opened");
    std::vector<std::string> urls;
    for (std::string line; std::getline(in, line);) urls.push_back(line);
    return urls;
  }

  void TearDown() override {
    program_.reset();
    sway_.reset();
    RemoveProgramFolder(dir_, HasFailure(), {"program.log", "sway.log"});
  }

  void StartSway(int outputs, const std::vector<std::string>& config) {
    sway_ = std::make_unique<Sway>(dir_.string(), outputs, config);
  }

  std::string Picture(const std::string& name, const Bytes& bytes) { return WritePicture(dir_, name, bytes); }

  // The program as the user runs it on a Wayland desktop: no X display and
  // no platform named, so Qt picks Wayland itself.
  void Launch(const std::string& script) {
    const std::string script_file = WriteScript(dir_, script);
    GiveToUser(dir_.string(), sway_->User());
    Strings env;
    for (const std::string& entry : ProgramEnvironment("", (dir_ / "bin").string(), "", script_file))
      if (entry.rfind("DISPLAY=", 0) != 0 && entry.rfind("QT_QPA_PLATFORM=", 0) != 0 &&
          entry.rfind("XDG_RUNTIME_DIR=", 0) != 0 && entry.rfind("HOME=", 0) != 0)
        env.push_back(entry);
    for (const std::string& entry : sway_->ClientEnvironment())
      if (entry.rfind("WAYLAND_DISPLAY=", 0) == 0 || entry.rfind("XDG_RUNTIME_DIR=", 0) == 0 ||
          entry.rfind("HOME=", 0) == 0)
        env.push_back(entry);
    program_ = std::make_unique<Child>(Strings{ZIBBLEZ_SS_PROGRAM, "/s"}, env, sway_->User().uid,
                                       sway_->User().gid, (dir_ / "program.log").string());
  }

  // The upper credit line stands a margin m in from the output's corner.
  void WaitForStart(const std::string& output, int m) {
    const Rect credit{m, m, 300, 2 * m};
    ASSERT_TRUE(WaitFor(
        [&] {
          const Shot shot = sway_->Grab(output);
          return !shot.rgb.empty() && shot.Count(credit, IsWhite) > 20;
        },
        seconds(20)))
        << "the fixed lines never came on " << output;
  }

  // Waits for done on the output's pixels and prints how long it took at
  // most: until the end of the screenshot that showed it. Typically well
  // within the 2 s aimed at; the wait is long for a loaded machine.
  bool Followed(const std::string& output, const char* what, const std::function<bool(const Shot&)>& done) {
    const auto start = Clock::now();
    if (!WaitFor([&] { return done(sway_->Grab(output)); }, seconds(10))) return false;
    std::cout << what << ": followed within "
              << std::chrono::duration_cast<milliseconds>(Clock::now() - start).count() << " ms\n";
    return true;
  }

  fs::path dir_;
  std::unique_ptr<Sway> sway_;
  std::unique_ptr<Child> program_;
};

TEST_F(OnSway, AtScale2PicturesAreOneToOneTextIsTwiceAsTallOtherOutputsBlackAndTheUrlClicks) {
  StartSway(2, {"output HEADLESS-1 mode 3840x2160 position 0 0 scale 2",
                "output HEADLESS-2 mode 1280x1024 position 1920 0"});
  // Tahoma at twice the pixel size, as on X11 at 192 dpi: text heights 31
  // for the 26-pixel credit lines and 58 for "PAUSED"; margins 16.
  const int W = 3840, H = 2160, m = 16, band_top = m + 31 + m + 58 + m;
  const int band_height = (H - m - 31) - (m + 31 + m) - 58 - 2 * m;
  TJpegRecipe recipe;
  recipe.width = 601;
  recipe.height = band_height;  // drawn 1:1: it fills the band's height exactly
  recipe.h_sampling = recipe.v_sampling = 1;
  const Bytes bytes = EncodeJpeg(recipe);
  Launch("item noise.jpg " + Picture("noise.jpg", bytes) + " file:///noise\nsleep 600000\n");
  WaitForStart("HEADLESS-1", m);

  const Rect picture{(W - recipe.width) / 2, band_top, recipe.width, band_height};
  const Shot expected = Decoded(bytes, picture);
  const auto differing = [&](const Shot& shot) {
    return shot.area.width == W && shot.area.height == H ? Differing(shot, expected) : -1;
  };
  Shot shot;
  int wrong = 0;
  ASSERT_TRUE(WaitFor([&] { return (wrong = differing(shot = sway_->Grab("HEADLESS-1"))) == 0; }, seconds(15)))
      << wrong << " of the picture's pixels are not its own (-1: the output is not 3840x2160)";
  const double share = UniformBlockShare(shot, picture);
  RecordProperty("uniform_2x2_blocks", std::to_string(share));
  std::cout << "aligned 2x2 blocks of one colour in the picture: " << share * 100 << " %\n";
  EXPECT_LT(share, 0.2);

  // The upper credit line's ink spans more rows than a 16-pixel line has.
  EXPECT_GT(shot.RowsWith({m, 0, 600, 80}, IsWhite), 16) << "text not scaled for the output's scale";
  EXPECT_TRUE(AllBlack(sway_->Grab("HEADLESS-2"))) << "the other output is not black";

  // A click on the URL, given in the compositor's coordinates (half the
  // device pixels), opens it; one beside it does not.
  VirtualPointer pointer(sway_->Socket());
  const int url_middle = band_top + band_height + m + 13;  // the URL line is 27 high
  pointer.MoveTo(W / 2 / 2, url_middle / 2, 1920 + 1280, 1080);
  // As with wtype's keyboard, Qt binds the new pointer only once it hears of
  // it; on a loaded machine a click sent at once can come before that.
  std::this_thread::sleep_for(milliseconds(1500));
  pointer.MoveTo(W / 2 / 2, url_middle / 2, 1920 + 1280, 1080);
  pointer.Click();
  ASSERT_TRUE(WaitFor([&] { return Opened() == std::vector<std::string>{"file:///noise"}; }, seconds(5)))
      << "the click on the URL opened nothing";
  pointer.MoveTo(W / 2 / 2, (url_middle + 40) / 2, 1920 + 1280, 1080);
  pointer.Click();
  std::this_thread::sleep_for(seconds(1));
  EXPECT_EQ(Opened().size(), 1u) << "a click below the URL opened it";
  EXPECT_TRUE(program_->Running());
}

TEST_F(OnSway, OutputsPluggedInOrReModedAreFollowedAndKeysAct) {
  StartSway(2, {"output HEADLESS-1 mode 1920x1080 position 0 0", "output HEADLESS-2 mode 1280x1024 position 1920 0"});
  Launch("fail\n");
  WaitForStart("HEADLESS-1", 8);
  ASSERT_TRUE(Followed("HEADLESS-2", "the second output at start", AllBlack)) << "the second output is not black";

  ASSERT_EQ(sway_->Message({"create_output"}), 0);
  EXPECT_TRUE(Followed("HEADLESS-3", "plugged in", AllBlack)) << "an output plugged in is not covered";

  ASSERT_EQ(sway_->Message({"output", "HEADLESS-2", "mode", "1024x768"}), 0);
  EXPECT_TRUE(Followed("HEADLESS-2", "another mode", [](const Shot& s) {
    return s.area.width == 1024 && s.area.height == 768 && AllBlack(s);
  })) << "an output given another mode is not covered";

  // The form's own output in another mode: the lower credit line moves to
  // the new lower right corner.
  ASSERT_EQ(sway_->Message({"output", "HEADLESS-1", "mode", "1280x1024"}), 0);
  EXPECT_TRUE(Followed("HEADLESS-1", "the form's output in another mode", [](const Shot& s) {
    return s.area.width == 1280 && s.area.height == 1024 &&
           s.Count(ScreenLayout{s.area}.LowerCredit(), IsWhite) > 20;
  })) << "the form was not laid out for its output's new mode";

  // wlroots 0.15's headless outputs cannot be switched off ("Unsupported
  // output state fields"); where they can, the program lives on.
  sway_->Message({"output", "HEADLESS-3", "disable"});
  std::string outputs;
  sway_->Message({"-t", "get_outputs", "-r"}, &outputs);
  if (outputs.find("\"HEADLESS-3\"") == std::string::npos || outputs.find("\"active\": false") != std::string::npos) {
    std::this_thread::sleep_for(seconds(1));
    EXPECT_TRUE(program_->Running()) << "an output switched off ended the program";
  } else {
    std::cout << "this sway cannot switch a headless output off; removal is tested on X11\n";
  }

  // Keys reach the form whichever of its windows has the keyboard. wtype's
  // new virtual keyboard needs a moment before Qt has bound it.
  const auto paused = [](const Shot& s) {
    return s.area.width == 1280 && s.Count(ScreenLayout{s.area}.Paused(), IsWhite) > 20;
  };
  ASSERT_EQ(sway_->Type({"-s", "1500", "-k", "space"}), 0);
  EXPECT_TRUE(WaitFor([&] { return paused(sway_->Grab("HEADLESS-1")); }, seconds(5))) << "space did not pause";
  ASSERT_EQ(sway_->Type({"-s", "1500", "-k", "space"}), 0);
  EXPECT_TRUE(WaitFor([&] { return !paused(sway_->Grab("HEADLESS-1")); }, seconds(5))) << "space did not resume";
  EXPECT_TRUE(program_->Running());
  ASSERT_EQ(sway_->Type({"-s", "1500", "-k", "a"}), 0);
  const auto status = program_->Wait(seconds(5));
  ASSERT_TRUE(status.has_value()) << "a key did not end the program";
  EXPECT_TRUE(ExitedWith0(*status)) << "wait status " << *status;
}

// sway draws the pointer into what grim reads back; with no picture to show
// the middle of the form is black, as the covers are, so a pointer that
// shows there lights some pixels. The pointer starts on the bare desktop,
// where sway draws its own arrow, on the output a cover comes to. sway gives the keyboard to the window under
// the pointer.
TEST_F(OnSway, PointerIsHiddenOverEveryWindowAndShowsOverTheFormWhilePaused) {
  StartSway(2, {"output HEADLESS-1 mode 1920x1080 position 0 0", "output HEADLESS-2 mode 1280x1024 position 1920 0"});
  VirtualPointer pointer(sway_->Socket());
  pointer.MoveTo(1920 + 600, 500, 3200, 1080);
  Launch("fail\n");
  // This sway redraws only the output that has the pointer: the cover is
  // seen, the form once the pointer is over it.
  ASSERT_TRUE(Followed("HEADLESS-2", "the cover under the pointer", [](const Shot& s) {
    return !s.rgb.empty() && s.Count(s.area, Is(0x3f3f3f)) == 0;
  })) << "no cover came";
  int nudge = 0;  // each look moves the pointer a little, as a hand would
  const auto visible_at = [&](const std::string& output, int layout_x, int x, int y, bool move = true) {
    if (move) pointer.MoveTo(layout_x + x + nudge++ % 2, y, 3200, 1080);
    std::this_thread::sleep_for(milliseconds(300));  // the client sets its pointer image
    const Shot shot = sway_->Grab(output);
    return shot.rgb.empty() || shot.Count({x - 4, y - 4, 40, 40}, [](std::uint32_t p) { return p != 0; }) > 0;
  };
  const Rect pause_label = ScreenLayout{{0, 0, 1920, 1080}}.Paused();
  const auto paused = [&] { return sway_->Grab("HEADLESS-1").Count(pause_label, IsWhite) > 20; };
  std::this_thread::sleep_for(seconds(1));
  EXPECT_FALSE(visible_at("HEADLESS-2", 1920, 600, 500, false)) << "sway's arrow stays over a cover";
  pointer.MoveTo(900, 500, 3200, 1080);
  WaitForStart("HEADLESS-1", 8);
  EXPECT_FALSE(visible_at("HEADLESS-1", 0, 900, 500)) << "the pointer shows over the running slideshow";
  EXPECT_FALSE(visible_at("HEADLESS-2", 1920, 600, 500)) << "the pointer shows over a cover";
  EXPECT_FALSE(visible_at("HEADLESS-1", 0, 900, 500)) << "the pointer shows back over the running slideshow";

  ASSERT_EQ(sway_->Type({"-s", "1500", "-k", "space"}), 0);
  ASSERT_TRUE(WaitFor(paused, seconds(5))) << "space did not pause";
  EXPECT_TRUE(visible_at("HEADLESS-1", 0, 900, 500)) << "the pointer stays hidden over the paused slideshow";
  EXPECT_FALSE(visible_at("HEADLESS-2", 1920, 600, 500)) << "the pointer shows over a cover while paused";
  // Resumed and paused again with the pointer resting on the cover: the
  // form's pointer coming back must not show there.
  ASSERT_EQ(sway_->Type({"-s", "1500", "-k", "space", "-s", "300", "-k", "space"}), 0);
  EXPECT_FALSE(visible_at("HEADLESS-2", 1920, 600, 500, false)) << "the form's pointer shows over a cover";
  EXPECT_TRUE(visible_at("HEADLESS-1", 0, 900, 500)) << "the pointer stays hidden back over the paused slideshow";
  ASSERT_TRUE(WaitFor(paused, seconds(5))) << "the two spaces on the cover did not each act";

  ASSERT_EQ(sway_->Type({"-s", "1500", "-k", "space"}), 0);
  ASSERT_TRUE(WaitFor([&] { return !paused(); }, seconds(5))) << "space did not resume";
  EXPECT_FALSE(visible_at("HEADLESS-1", 0, 900, 500)) << "the pointer shows over the slideshow once it runs again";
  EXPECT_TRUE(program_->Running());
}

}  // namespace
