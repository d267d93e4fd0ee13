// The built program and the X server's own screen saver, in Xorg with the
// dummy video driver (Xvfb's saver is not the one idle tools such as
// xss-lock follow on a desktop). The program is started while the saver is
// on, as xss-lock starts it: it wakes the saver once, then leaves the
// user's settings alone and stays quiet while the saver is on again.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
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

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The one monitor of every test here.
constexpr Rect kMonitor{0, 0, 1280, 1024};
constexpr ScreenLayout kScreen{kMonitor};
constexpr std::uint32_t kColours[] = {kGreen, kYellow, 0x1E1ED2, 0xD21E1E};

// The process's user and system time in clock ticks.
long CpuTicks(pid_t pid) {
  const std::string stat = ReadAll("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

class ServerSaver : public testing::Test {
 protected:
  void SetUp() override { dir_ = MakeProgramFolder("zibblez-saver"); }

  void TearDown() override {
    program_.reset();
    screen_.reset();
    RemoveProgramFolder(dir_, HasFailure(), {"program.log", "xorg.out"});
  }

  int Xset(const Strings& args, std::string* out = nullptr) {
    Strings argv{"xset"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunTool(argv, screen_->ClientEnvironment(), out);
  }
  // The user's settings as xset shows them.
  std::string Settings() {
    std::string out;
    EXPECT_EQ(Xset({"q"}, &out), 0);
    return out;
  }

  // Which of the pictures is in the band's middle, or -1.
  int PictureShown() {
    const Rect r = kScreen.Picture(400, 300);
    const std::uint32_t p = screen_->Pixel(r.left + r.width / 2, r.top + r.height / 2);
    for (int i = 0; i < 4; ++i)
      if (Near(kColours[i])(p)) return i;
    return -1;
  }
  std::vector<std::uint32_t> CounterPixels() { return screen_->Grab(kScreen.Counter()).rgb; }

  fs::path dir_;
  std::unique_ptr<XScreen> screen_;
  std::unique_ptr<Child> program_;
};

TEST_F(ServerSaver, WokenOnceThenQuietWhileItIsOnAndTheSettingsKept) {
  screen_ = std::make_unique<XScreen>(dir_.string(), std::vector<Rect>{kMonitor});
  ASSERT_EQ(Xset({"s", "6"}), 0);
  const std::string settings = Settings();
  ASSERT_EQ(Xset({"s", "activate"}), 0);
  ASSERT_TRUE(WaitFor([&] { return screen_->ServerSaverOn(); }, seconds(3))) << "the saver did not come on";

  // Four pictures in turn, each fetch logged.
  std::string script;
  for (int i = 0; i < 4; ++i) {
    // Built up in steps: GCC 12 warns falsely about "p" + a temporary.
    std::string name(1, 'p');
    name += std::to_string(i);
    name += ".jpg";
    const std::string path = WritePicture(dir_, name, SolidJpeg(400, 300, kColours[i]));
    script += "item " + name + " " + path + " file:///" + name + "\n";
  }
  const std::string log = (dir_ / "calls").string();
  const Strings env = ProgramEnvironment(screen_->Name(), (dir_ / "bin").string(), (dir_ / "run").string(),
                                         WriteScript(dir_, script), {"FAKE_ZIBBLEDLLZ_LOG=" + log});
  const auto launched = Clock::now();
  program_ = std::make_unique<Child>(Strings{ZIBBLEZ_SS_PROGRAM, "/s"}, env, (dir_ / "program.log").string());

  ASSERT_TRUE(WaitFor([&] { return !screen_->ServerSaverOn(); }, seconds(3)))
      << "the saver is still on " << SecondsSince(launched) << " s after the start";
  const auto woken = Clock::now();
  ASSERT_TRUE(WaitFor([&] { return PictureShown() == 0; }, seconds(5))) << "no first picture";

  // The user's timeout applies again: 6 s after the wake the saver is back.
  ASSERT_TRUE(WaitFor([&] { return screen_->ServerSaverOn(); }, seconds(15)));
  const double back_after = SecondsSince(woken);
  EXPECT_GT(back_after, 4.0);
  EXPECT_LT(back_after, 10.0);

  // Asleep: no fetch, no new picture, no count, no busy loop, across more
  // than two slideshow ticks. The one fetch that refilled the slot after
  // the first picture may still end as the saver comes on.
  std::this_thread::sleep_for(seconds(1));
  const std::string calls = ReadAll(log);
  const std::vector<std::uint32_t> counter = CounterPixels();
  const long ticks = CpuTicks(program_->Pid());
  const auto asleep = Clock::now();
  while (SecondsSince(asleep) < 24.0) {
    ASSERT_TRUE(screen_->ServerSaverOn()) << "the saver went off " << SecondsSince(asleep) << " s into the sleep";
    ASSERT_EQ(PictureShown(), 0) << "a new picture " << SecondsSince(asleep) << " s into the sleep";
    ASSERT_TRUE(CounterPixels() == counter) << "the counter moved " << SecondsSince(asleep) << " s into the sleep";
    std::this_thread::sleep_for(milliseconds(500));
  }
  EXPECT_EQ(ReadAll(log), calls) << "the picture library was called while the display slept";
  // Paused costs about 0.2% of a core; this bound only catches a busy loop.
  // bench/run-sleep.sh compares asleep with paused.
  const double cpu_seconds = static_cast<double>(CpuTicks(program_->Pid()) - ticks) / sysconf(_SC_CLK_TCK);
  EXPECT_LT(cpu_seconds, 0.5) << "CPU while asleep";

  // Input wakes the display (xset s reset is what a key does to the saver);
  // kept up as a user's typing would, the show goes on within one tick.
  const auto reset = Clock::now();
  EXPECT_TRUE(WaitFor(
      [&] {
        Xset({"s", "reset"});
        return PictureShown() == 1;
      },
      seconds(12)))
      << "no next picture " << SecondsSince(reset) << " s after the wake";
  EXPECT_FALSE(CounterPixels() == counter) << "the counter did not move";

  ASSERT_EQ(kill(program_->Pid(), SIGTERM), 0);
  const auto status = program_->Wait(seconds(3));
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(ExitedWith0(*status)) << "wait status " << *status;
  EXPECT_EQ(Settings(), settings) << "xset q changed";
}

// A saver that a client draws (MIT-SCREEN-SAVER's external kind) blanks
// nothing: a manager of that kind that shows the program in a window of its
// own keeps the server's saver on all along, and pictures keep coming. Seen
// in the library's log: a take at each tick makes the worker fetch the next
// picture.
TEST_F(ServerSaver, AClientsSaverIsNoSleep) {
  screen_ = std::make_unique<XScreen>(dir_.string(), std::vector<Rect>{kMonitor});
  screen_->MakeSaverExternal();
  ASSERT_EQ(Xset({"s", "activate"}), 0);
  ASSERT_TRUE(WaitFor([&] { return screen_->ServerSaverOn(); }, seconds(3)));
  const unsigned long host = screen_->CreateWindow(kMonitor, 0);
  const std::string picture = WritePicture(dir_, "p.jpg", SolidJpeg(400, 300, kColours[0]));
  const std::string log = (dir_ / "calls").string();
  const Strings env = ProgramEnvironment(screen_->Name(), (dir_ / "bin").string(), (dir_ / "run").string(),
                                         WriteScript(dir_, "item p.jpg " + picture + " file:///p\n"),
                                         {"FAKE_ZIBBLEDLLZ_LOG=" + log, "XSCREENSAVER_WINDOW=" + std::to_string(host)});
  program_ = std::make_unique<Child>(Strings{ZIBBLEZ_SS_PROGRAM, "/s"}, env, (dir_ / "program.log").string());
  // The first picture and the refill, then one more fetch after each tick.
  const auto gets = [&] {
    const std::string calls = ReadAll(log);
    int n = 0;
    for (std::size_t at = 0; (at = calls.find("get ", at)) != std::string::npos; ++at) ++n;
    return n;
  };
  EXPECT_TRUE(WaitFor([&] { return gets() >= 3; }, seconds(14))) << gets() << " fetches";
  EXPECT_TRUE(screen_->ServerSaverOn()) << "the program woke a saver it was shown in";
}

// A saver that is off is left alone: the program does not reset the user's
// idle timer, so the saver comes on when the timeout since the last input
// has passed, as xautolock users expect.
TEST_F(ServerSaver, OffAtTheStartIsLeftToItsTimeout) {
  screen_ = std::make_unique<XScreen>(dir_.string(), std::vector<Rect>{kMonitor});
  ASSERT_EQ(Xset({"s", "8"}), 0);
  ASSERT_EQ(Xset({"s", "reset"}), 0);
  const auto last_input = Clock::now();
  std::this_thread::sleep_for(seconds(3));
  ASSERT_FALSE(screen_->ServerSaverOn());
  const std::string picture = WritePicture(dir_, "p.jpg", SolidJpeg(400, 300, kColours[0]));
  const Strings env = ProgramEnvironment(screen_->Name(), (dir_ / "bin").string(), (dir_ / "run").string(),
                                         WriteScript(dir_, "item p.jpg " + picture + " file:///p\n"));
  program_ = std::make_unique<Child>(Strings{ZIBBLEZ_SS_PROGRAM, "/s"}, env, (dir_ / "program.log").string());
  ASSERT_TRUE(WaitFor([&] { return screen_->ServerSaverOn(); }, seconds(15)));
  // On after 8 s counted from the last input, not from the program's start.
  EXPECT_LT(SecondsSince(last_input), 10.5);
  EXPECT_TRUE(program_->Running());
}

}  // namespace
