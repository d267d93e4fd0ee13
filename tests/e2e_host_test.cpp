// The built program drawing into a window another program hands over in
// XSCREENSAVER_WINDOW: a window the test makes on Xvfb, and the real
// xscreensaver 6 daemon's and xsecurelock's own, run as an ordinary user
// since they refuse root. The hosts' launcher turns each host's command line
// into that variable; hosts that pause or strip the environment are played
// as they do it. The program runs against the scripted fake picture library.
//
// Facts of xscreensaver 6.06 these tests rely on (seen on Debian 12): it
// names its window in hexadecimal ("0x600008"), starts the hack with that
// in its environment, marks its window with the hack's _NET_WM_PID, and on
// -deactivate sends SIGTERM to its xscreensaver-gfx, which sends SIGTERM to
// the hack and drops the window.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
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
#include "e2e/unprivileged.h"
#include "e2e/xscreen.h"
#include "wait.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The root's colour: no text drawn on black, smoothed or not, gives it.
constexpr std::uint32_t kTeal = 0x20A0A0;

std::string Hex(unsigned long id) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%lx", id);
  return text;
}

class HostedTest : public testing::Test {
 protected:
  void TearDown() override {
    program_.reset();
    screen_.reset();
    RemoveProgramFolder(dir_, HasFailure(), {"program.log", "daemon.log"});
  }

  void Start(int width, int height, const std::string& prefix) {
    dir_ = MakeProgramFolder(prefix);
    screen_ = std::make_unique<XScreen>(width, height, (dir_ / "xvfb.log").string());
    screen_->PaintRoot(kTeal);
  }

  std::string Picture(const std::string& name, const Bytes& bytes) { return WritePicture(dir_, name, bytes); }

  // Runs the program with XSCREENSAVER_WINDOW set to value.
  void Launch(const std::string& script, const std::string& value) {
    const Strings env = ProgramEnvironment(screen_->Name(), (dir_ / "bin").string(), (dir_ / "run").string(),
                                           WriteScript(dir_, script), {"XSCREENSAVER_WINDOW=" + value});
    program_ = std::make_unique<Child>(Strings{ZIBBLEZ_SS_PROGRAM, "/s"}, env, (dir_ / "program.log").string());
  }

  // A text line in r: "1", the counter's first value, has few pixels.
  bool WhiteIn(const Rect& r) { return screen_->Grab(r).Count(r, IsWhite) > 5; }

  // The whole layout of a screen of the host's size, with a w x h picture
  // of the colour, and nothing of the program outside the host.
  void ExpectLaidOutIn(const ScreenLayout& layout, int w, int h, std::uint32_t colour) {
    const Rect picture = layout.Picture(w, h);
    EXPECT_TRUE(PictureShownAt(*screen_, picture, colour, seconds(5)));
    EXPECT_TRUE(UrlCentredIn(*screen_, layout.UrlRow(picture)));
    EXPECT_TRUE(WhiteIn(layout.UpperCredit())) << "no upper credit line";
    EXPECT_TRUE(WhiteIn(layout.LowerCredit())) << "no lower credit line";
    EXPECT_TRUE(WhiteIn(layout.Counter())) << "no counter";
    const Shot shot = screen_->Grab();
    const Rect& host = layout.screen;
    EXPECT_EQ(shot.Count(host, Is(kMagenta)), 0) << "the host's own colour shows through";
    const int all = screen_->Width() * screen_->Height();
    EXPECT_EQ(shot.Count({0, 0, screen_->Width(), screen_->Height()}, Is(kTeal)), all - host.width * host.height)
        << "drawn outside the host window";
  }

  // For a host that runs as the ordinary user and starts the program
  // itself: a copy of the program with the fake library beside it in bin/,
  // where the user can reach both whatever the build folder's permissions,
  // and a home folder. Returns the copy.
  fs::path ProgramForUser() {
    const fs::path program = dir_ / "bin" / "zibblez_ss";
    fs::copy_file(ZIBBLEZ_SS_PROGRAM, program);
    fs::copy_file(FAKE_LIBRARY_DIR "/libzibbledllz.so", dir_ / "bin" / "libzibbledllz.so");
    fs::create_directories(dir_ / "home");
    return program;
  }
  // Writes the fake library's script, hands the test's folder (all written
  // by now) to the user, and returns the environment the host runs in.
  Strings HandToUser(const TestUser& user, const std::string& script, const Strings& extra = {}) {
    Strings env = ProgramEnvironment(screen_->Name(), (dir_ / "bin").string(), (dir_ / "run").string(),
                                     WriteScript(dir_, script), extra);
    std::erase_if(env, [](const std::string& e) { return e.rfind("HOME=", 0) == 0; });
    env.push_back("HOME=" + (dir_ / "home").string());
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    GiveToUser(dir_.string(), user);
    return env;
  }

  fs::path dir_;
  std::unique_ptr<XScreen> screen_;
  std::unique_ptr<Child> program_;
};

// Decimal, as some managers write it; xscreensaver and mate-screensaver
// write hexadecimal, which the next test uses.
TEST_F(HostedTest, LaidOutAsAScreenOfTheHostsSizeInsideIt) {
  Start(1920, 1080, "zibblez-host");
  const Rect host{100, 100, 800, 600};
  const unsigned long window = screen_->CreateWindow(host, kMagenta);
  const std::string a = Picture("a.jpg", SolidJpeg(400, 300, kGreen));
  Launch("item a.jpg " + a + " file:///a\nsleep 600000\n", std::to_string(window));
  const ScreenLayout layout{host};
  ASSERT_TRUE(WaitFor([&] { return WhiteIn(layout.UpperCredit()); }, seconds(10))) << "the fixed lines never came";
  ExpectLaidOutIn(layout, 400, 300, kGreen);

  // No window of the program's own on the screen: the only viewable
  // top-level window is the host, and no child of the root carries the
  // program's pid. The program's window is the host's child.
  const auto top = screen_->TopLevelWindows();
  ASSERT_EQ(top.size(), 1u);
  EXPECT_EQ(top[0].id, window);
  for (unsigned long id : screen_->Children()) EXPECT_NE(screen_->WindowPid(id), program_->Pid()) << Hex(id);
  const auto inside = screen_->Children(window);
  ASSERT_EQ(inside.size(), 1u);
  EXPECT_EQ(screen_->WindowPid(inside[0]), program_->Pid());
  // The pointer stays the host's, where full screen the program hides it.
  ASSERT_EQ(RunTool({"xdotool", "mousemove", "500", "400"}, screen_->ClientEnvironment()), 0);
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_TRUE(screen_->PointerVisible()) << "the pointer was hidden inside the host";
  EXPECT_TRUE(program_->Running());
}

TEST_F(HostedTest, FollowsTheHostsResizeAndEndsWith0OnSigterm) {
  Start(1920, 1080, "zibblez-host");
  const Rect host{100, 100, 800, 600};
  const unsigned long window = screen_->CreateWindow(host, kMagenta);
  const std::string a = Picture("a.jpg", SolidJpeg(400, 300, kGreen));
  const std::string b = Picture("b.jpg", SolidJpeg(800, 100, kYellow));
  Launch("item a.jpg " + a + " file:///a\nitem b.jpg " + b + " file:///b\nsleep 600000\n", Hex(window));
  ASSERT_TRUE(WaitFor([&] { return WhiteIn(ScreenLayout{host}.UpperCredit()); }, seconds(10)));
  EXPECT_TRUE(PictureShownAt(*screen_, ScreenLayout{host}.Picture(400, 300), kGreen, seconds(5)));
  const auto shown = Clock::now();

  // The shown picture, its URL and every line move to the new size's places.
  const Rect bigger{100, 100, 1024, 768};
  screen_->ResizeWindow(window, bigger.width, bigger.height);
  const ScreenLayout layout{bigger};
  ExpectLaidOutIn(layout, 400, 300, kGreen);
  // The next picture comes at the tick, placed for the new size.
  const Rect next = layout.Picture(800, 100);
  ASSERT_TRUE(WaitFor([&] { return Near(kYellow)(screen_->Pixel(next.left + next.width / 2, next.top + 50)); },
                      seconds(14)))
      << "no next picture " << SecondsSince(shown) << " s after the first";
  ExpectLaidOutIn(layout, 800, 100, kYellow);

  const auto sent = Clock::now();
  ASSERT_EQ(kill(program_->Pid(), SIGTERM), 0);
  const auto status = program_->Wait(seconds(3));
  ASSERT_TRUE(status.has_value()) << "still running 3 s after SIGTERM";
  EXPECT_TRUE(ExitedWith0(*status)) << "wait status " << *status;
  EXPECT_LT(SecondsSince(sent), 1.0);
  EXPECT_EQ(ReadAll((dir_ / "program.log").string()), "");
}

// The host window's owner is done with the program: it ends at once with a
// line on stderr and exit code 1, neither killed by a signal nor hanging.
TEST_F(HostedTest, HostWindowDestroyedEndsTheProgramWithOneLine) {
  Start(1280, 1024, "zibblez-host");
  const Rect host{40, 30, 640, 480};
  const unsigned long window = screen_->CreateWindow(host, kMagenta);
  const std::string a = Picture("a.jpg", SolidJpeg(400, 300, kGreen));
  Launch("item a.jpg " + a + " file:///a\nsleep 600000\n", Hex(window));
  const ScreenLayout layout{host};
  const Rect picture = layout.Picture(400, 300);
  ASSERT_TRUE(WaitFor([&] { return Near(kGreen)(screen_->Pixel(picture.left + 5, picture.top + 5)); }, seconds(10)));

  const auto destroyed = Clock::now();
  screen_->DestroyWindow(window);
  const auto status = program_->Wait(seconds(3));
  ASSERT_TRUE(status.has_value()) << "still running 3 s after its window went";
  EXPECT_LT(SecondsSince(destroyed), 1.0);
  ASSERT_TRUE(WIFEXITED(*status)) << "wait status " << *status;
  EXPECT_EQ(WEXITSTATUS(*status), 1);
  const std::string output = ReadAll((dir_ / "program.log").string());
  EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
  EXPECT_EQ(output.rfind("zibblez_ss: ", 0), 0u) << output;
  EXPECT_TRUE(screen_->TopLevelWindows().empty());
}

// A value that names no window ends the program at once, before it shows
// anything, with one line and exit code 1; an empty one counts as unset.
TEST_F(HostedTest, ValueThatNamesNoWindowEndsAtOnceWithOneLine) {
  Start(1280, 1024, "zibblez-host");
  const unsigned long gone = screen_->CreateWindow({0, 0, 10, 10}, kMagenta);
  screen_->DestroyWindow(gone);
  const std::string values[] = {"abc", "0x", "0", "-12", "+12", "12abc", " 12", "0x1g", "4294967296",
                                Hex(gone), std::to_string(screen_->CreatePixmap())};
  for (const std::string& value : values) {
    Launch("fail\n", value);
    const auto status = program_->Wait(seconds(10));
    ASSERT_TRUE(status.has_value()) << "[" << value << "] still running";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << "[" << value << "] wait status " << *status;
    const std::string output = ReadAll((dir_ / "program.log").string());
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << "[" << value << "] " << output;
    EXPECT_NE(output.find("XSCREENSAVER_WINDOW=" + value), std::string::npos) << output;
    fs::remove(dir_ / "program.log");
  }
  EXPECT_TRUE(screen_->TopLevelWindows().empty());

  Launch("fail\n", "");
  EXPECT_TRUE(WaitFor([&] { return screen_->TopLevelWindows().size() == 1; }, seconds(10)))
      << "no full-screen window with XSCREENSAVER_WINDOW empty";
}

// -------------------------------------------------------------- the launcher

enum class Variable { kUnset, kHostDecimal, kHostHex, kOther };

struct LauncherForm {
  const char* host;
  Strings args;
  Variable variable;  // XSCREENSAVER_WINDOW as the host sets it
  bool in_host;       // else full screen
};

// Each host's command line, run through the launcher: the program draws in
// the host's window, or covers the screen where none is named, and it is the
// very process the host started (the window carries the launcher's pid).
TEST_F(HostedTest, LauncherRunsEachHostsFormInItsWindow) {
  Start(1280, 1024, "zibblez-launcher");
  const unsigned long window = screen_->CreateWindow({100, 100, 640, 480}, kMagenta);
  const unsigned long other = screen_->CreateWindow({800, 600, 200, 200}, kMagenta);
  const std::string dec = std::to_string(window), hex = Hex(window);
  const LauncherForm forms[] = {
      {"MATE's theme", {"/s"}, Variable::kHostHex, true},
      {"xscreensaver's programs, -root", {"-root"}, Variable::kHostHex, true},
      {"xscreensaver's programs, --root", {"--root"}, Variable::kHostHex, true},
      {"xscreensaver's programs, /s -root", {"/s", "-root"}, Variable::kHostHex, true},
      {"xsecurelock", {"-root"}, Variable::kHostDecimal, true},
      {"xscreensaver's preview", {"/s", "--window-id", hex}, Variable::kHostHex, true},
      {"--window-id over another window in the variable", {"--window-id", hex}, Variable::kOther, true},
      {"-window-id in decimal", {"/s", "-window-id", dec}, Variable::kUnset, true},
      {"-root without a window", {"-root"}, Variable::kUnset, false},
      {"by hand", {}, Variable::kUnset, false},
  };
  for (const LauncherForm& form : forms) {
    SCOPED_TRACE(form.host);
    Strings env = ProgramEnvironment(screen_->Name(), (dir_ / "bin").string(), (dir_ / "run").string(),
                                     WriteScript(dir_, "fail\n"));
    std::erase_if(env, [](const std::string& e) { return e.rfind("XSCREENSAVER_WINDOW=", 0) == 0; });
    const std::string values[] = {"", dec, hex, std::to_string(other)};
    if (form.variable != Variable::kUnset)
      env.push_back("XSCREENSAVER_WINDOW=" + values[static_cast<int>(form.variable)]);
    Strings argv{ZIBBLEZ_SS_LAUNCHER};
    argv.insert(argv.end(), form.args.begin(), form.args.end());
    program_ = std::make_unique<Child>(argv, env, (dir_ / "program.log").string());
    const pid_t pid = program_->Pid();
    const auto drawn_by_it = [&](const std::vector<unsigned long>& windows) {
      return std::any_of(windows.begin(), windows.end(), [&](unsigned long id) { return screen_->WindowPid(id) == pid; });
    };
    if (form.in_host) {
      EXPECT_TRUE(WaitFor([&] { return drawn_by_it(screen_->Children(window)); }, seconds(10)))
          << "no window of the launcher's pid in the host's";
      EXPECT_FALSE(drawn_by_it(screen_->Children(other)));
    } else {
      EXPECT_TRUE(WaitFor(
          [&] {
            const auto top = screen_->TopLevelWindows();
            return std::any_of(top.begin(), top.end(), [&](const XScreen::Window& w) {
              return screen_->WindowPid(w.id) == pid && w.bounds.width == 1280 && w.bounds.height == 1024;
            });
          },
          seconds(10)))
          << "no full-screen window of the launcher's pid";
    }
    program_.reset();
  }
}

// What the launcher does not know ends it with one line naming it and a
// non-zero status; the program is not started.
TEST_F(HostedTest, LauncherRefusesWhatItDoesNotKnow) {
  Start(640, 480, "zibblez-launcher");
  const std::vector<Strings> refused = {{"/c"}, {"/p", "1234"}, {"-window"}, {"/s", "x"}, {"--window-id"},
                                        {"--window-id", ""}, {"/S"}, {""}};
  for (const Strings& args : refused) {
    Strings argv{ZIBBLEZ_SS_LAUNCHER};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string shown = args.front();
    Child launcher(argv, ProgramEnvironment(screen_->Name(), (dir_ / "bin").string(), (dir_ / "run").string(),
                                            WriteScript(dir_, "fail\n")),
                   (dir_ / "program.log").string());
    const auto status = launcher.Wait(seconds(5));
    ASSERT_TRUE(status.has_value()) << "[" << shown << "] still running";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) != 0) << "[" << shown << "] wait status " << *status;
    const std::string output = ReadAll((dir_ / "program.log").string());
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
    EXPECT_EQ(output.rfind("launcher: ", 0), 0u) << output;
    fs::remove(dir_ / "program.log");
  }
  EXPECT_TRUE(screen_->TopLevelWindows().empty());
}

// xscreensaver's settings dialog previews the hack: its saved command with
// --window-id appended, found on a PATH that starts with the hack folder
// (where the launcher stands under the program's name), the window also in
// XSCREENSAVER_WINDOW. A hack that ends within 2 s is reported as failed;
// SIGTERM stops the preview.
TEST_F(HostedTest, XscreensaverSettingsPreviewDrawsInItsWindowAndEndsOn0) {
  Start(1280, 1024, "zibblez-preview");
  const Rect preview{500, 300, 400, 300};
  const unsigned long window = screen_->CreateWindow(preview, kMagenta);
  const std::string a = Picture("a.jpg", SolidJpeg(400, 300, kGreen));
  const fs::path hacks = dir_ / "hacks";
  fs::create_directories(hacks);
  fs::create_symlink(ZIBBLEZ_SS_LAUNCHER, hacks / "zibblez_ss");
  Strings env = ProgramEnvironment(screen_->Name(), (dir_ / "bin").string(), (dir_ / "run").string(),
                                   WriteScript(dir_, "item a.jpg " + a + " file:///a\nsleep 600000\n"),
                                   {"XSCREENSAVER_WINDOW=" + Hex(window)});
  for (std::string& e : env)
    if (e.rfind("PATH=", 0) == 0) e = "PATH=" + hacks.string() + ":" + e.substr(5);
  program_ = std::make_unique<Child>(Strings{"zibblez_ss", "/s", "--window-id", Hex(window)}, env,
                                     (dir_ / "program.log").string());
  const auto started = Clock::now();
  const ScreenLayout layout{preview};
  ExpectLaidOutIn(layout, 400, 300, kGreen);
  std::this_thread::sleep_until(started + seconds(3));
  ASSERT_TRUE(program_->Running()) << "ended within 3 s";

  ASSERT_EQ(kill(program_->Pid(), SIGTERM), 0);
  const auto status = program_->Wait(seconds(3));
  ASSERT_TRUE(status.has_value()) << "still running 3 s after SIGTERM";
  EXPECT_TRUE(ExitedWith0(*status)) << "wait status " << *status;
}

// mate-screensaver stops its theme with SIGSTOP while its unlock dialog
// shows and resumes it with SIGCONT. After a long stop the show goes on at
// its cadence: at most one new picture within 1 s of the resume (the tick
// that fell due), none in the 8 s after, and the next one a tick later.
TEST_F(HostedTest, LongStopThenResumeKeepsTheCadence) {
  Start(1280, 1024, "zibblez-stop");
  std::string script;
  const std::uint32_t colours[] = {kGreen, kYellow, 0x1E1ED2, 0xD21E1E};
  for (int i = 0; i < 4; ++i) {
    const std::string name = std::string(1, char('a' + i)) + ".jpg";
    script += "item " + name + " " + Picture(name, SolidJpeg(400, 300, colours[i])) + " file:///" + name + "\n";
  }
  Launch(script, "");
  const ScreenLayout layout{{0, 0, 1280, 1024}};
  const auto counter = [&] { return screen_->Grab(layout.Counter()).rgb; };
  ASSERT_TRUE(PictureShownAt(*screen_, layout.Picture(400, 300), kGreen, seconds(10)));
  // The worker has the next picture ready, so the tick that falls due while
  // the program is stopped finds one.
  std::this_thread::sleep_for(seconds(2));

  ASSERT_EQ(kill(program_->Pid(), SIGSTOP), 0);
  std::this_thread::sleep_for(seconds(30));
  const auto before = counter();
  ASSERT_EQ(kill(program_->Pid(), SIGCONT), 0);
  const auto resumed = Clock::now();
  std::vector<double> changes;
  for (auto last = before; SecondsSince(resumed) < 9.0; std::this_thread::sleep_for(milliseconds(100))) {
    if (const auto now = counter(); now != last) {
      changes.push_back(SecondsSince(resumed));
      last = now;
    }
  }
  std::ostringstream seen;
  for (const double at : changes) seen << " " << at;
  EXPECT_LE(changes.size(), 1u) << "pictures changed at" << seen.str() << " s";
  if (!changes.empty()) {
    EXPECT_LE(changes[0], 1.0) << "pictures changed at" << seen.str() << " s";
  }
  const auto settled = counter();
  EXPECT_TRUE(WaitFor([&] { return counter() != settled; }, seconds(4)))
      << "the show did not go on after the resume";
  EXPECT_TRUE(program_->Running());
  EXPECT_EQ(screen_->TopLevelWindows().size(), 1u) << "an error box";
  EXPECT_EQ(ReadAll((dir_ / "program.log").string()), "");
}

std::string EnvironmentValue(pid_t pid, const std::string& name) {
  const std::string environ = ReadAll("/proc/" + std::to_string(pid) + "/environ");
  for (std::size_t start = 0, end; (end = environ.find('\0', start)) != std::string::npos; start = end + 1)
    if (environ.compare(start, name.size() + 1, name + "=") == 0)
      return environ.substr(start + name.size() + 1, end - start - name.size() - 1);
  return "";
}

// The D-Bus programs (dbus-launch, dbus-daemon) running with this HOME.
int BusDaemonsWithHome(const fs::path& home) {
  int found = 0;
  std::error_code error;
  for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code gone;
    if (fs::read_symlink(it->path() / "exe", gone).filename().string().rfind("dbus-", 0) != 0) continue;
    if (EnvironmentValue(static_cast<pid_t>(std::stol(name)), "HOME") == home.string()) ++found;
  }
  return found;
}

// mate-screensaver gives its themes only a few variables: no
// XDG_CONFIG_HOME, no XDG_RUNTIME_DIR. With PATH, HOME and DISPLAY alone,
// the launcher starts the program, which finds its library and the settings
// file in ~/.config.
TEST_F(HostedTest, BareEnvironmentShowsThePicturesOfTheSettingsFile) {
  Start(1280, 1024, "zibblez-bare");
  fs::create_directories(dir_ / "home" / ".config" / "zibbledllz");
  fs::create_directories(dir_ / "pictures");
  WritePicture(dir_ / "pictures", "a.jpg", SolidJpeg(400, 300, kGreen));
  std::ofstream(dir_ / "home" / ".config" / "zibbledllz" / "folders") << (dir_ / "pictures").string() << "\n";
  const Strings env{"PATH=/usr/bin:/bin", "HOME=" + (dir_ / "home").string(), "DISPLAY=" + screen_->Name()};
  program_ = std::make_unique<Child>(Strings{ZIBBLEZ_SS_LAUNCHER, "/s"}, env, (dir_ / "program.log").string());
  EXPECT_TRUE(PictureShownAt(*screen_, ScreenLayout{{0, 0, 1280, 1024}}.Picture(400, 300), kGreen, seconds(10)));
  EXPECT_TRUE(program_->Running());
  // Without a session bus nothing starts one for it: such a bus daemon would
  // outlive the show, one more at every start.
  EXPECT_EQ(BusDaemonsWithHome(dir_ / "home"), 0);
}

// ----------------------------------------------------------------- xscreensaver

// The pid of a process running the program file, or none.
std::optional<pid_t> ProcessOf(const fs::path& program) {
  // Processes come and go while the folder is read.
  std::error_code error;
  for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code gone;
    if (fs::read_symlink(it->path() / "exe", gone) == program) return static_cast<pid_t>(std::stol(name));
  }
  return std::nullopt;
}

// Gone, or a zombie no one has reaped yet: an orphan's parent here may be
// an init that does not reap.
bool Ended(pid_t pid) {
  const std::string stat = ReadAll("/proc/" + std::to_string(pid) + "/stat");
  const auto paren = stat.rfind(')');
  return stat.empty() || (paren != std::string::npos && stat.compare(paren + 2, 1, "Z") == 0);
}


// A host's child, killed at the end of the scope unless it has ended.
struct KilledAtTheEnd {
  std::optional<pid_t>& pid;
  ~KilledAtTheEnd() {
    if (pid && !Ended(*pid)) kill(*pid, SIGKILL);
  }
};

TEST_F(HostedTest, XscreensaverRunsItInItsWindowAndStopsIt) {
  Start(1280, 1024, "zibblez-xscreensaver");
  const TestUser& user = UnprivilegedUser();
  // The daemon runs as the user and starts the program.
  const fs::path program = ProgramForUser();
  std::ofstream(dir_ / "home" / ".xscreensaver") << "mode: one\nselected: 0\nfade: False\nunfade: False\n"
                                                    "lock: False\nsplash: False\ndpmsEnabled: False\n"
                                                    "timeout: 0:30:00\nprograms: "
                                                 << program.string() << " /s\n";
  const std::string a = Picture("a.jpg", SolidJpeg(400, 300, kGreen));
  const Strings env = HandToUser(user, "item a.jpg " + a + " file:///a\nsleep 600000\n");

  Child daemon({"xscreensaver", "-no-splash", "-verbose"}, env, user.uid, user.gid, (dir_ / "daemon.log").string());
  const auto command = [&](const std::string& what) {
    Child run({"xscreensaver-command", what}, env, user.uid, user.gid, (dir_ / "command.log").string());
    const auto status = run.Wait(seconds(10));
    return status && ExitedWith0(*status);
  };
  // The program is the daemon's grandchild: ended here whatever happens.
  std::optional<pid_t> pid;
  const KilledAtTheEnd ender{pid};
  // The daemon answers once it is up.
  ASSERT_TRUE(WaitFor([&] { return command("-activate"); }, seconds(15))) << "xscreensaver did not activate";
  ASSERT_TRUE(WaitFor([&] { return (pid = ProcessOf(program)).has_value(); }, seconds(10)))
      << "xscreensaver did not start the program";
  std::string value;
  ASSERT_TRUE(WaitFor([&] { return !(value = EnvironmentValue(*pid, "XSCREENSAVER_WINDOW")).empty(); }, seconds(3)))
      << "the program runs without XSCREENSAVER_WINDOW";
  const unsigned long host = std::stoul(value, nullptr, 0);

  // Placed as on a screen of the window's size: here the whole screen.
  const ScreenLayout layout{screen_->Bounds(host)};
  EXPECT_EQ(layout.screen.width, 1280);
  EXPECT_EQ(layout.screen.height, 1024);
  EXPECT_TRUE(PictureShownAt(*screen_, layout.Picture(400, 300), kGreen, seconds(5)));
  EXPECT_TRUE(UrlCentredIn(*screen_, layout.UrlRow(layout.Picture(400, 300))));
  EXPECT_EQ(screen_->Children(host).size(), 1u) << "the program's window is not inside xscreensaver's";
  // xscreensaver marks its own window with the program's pid; no other
  // child of the root carries it.
  for (unsigned long id : screen_->Children()) {
    if (id == host) continue;
    EXPECT_NE(screen_->WindowPid(id), *pid) << "root child " << Hex(id) << " is the program's";
  }

  const auto deactivated = Clock::now();
  ASSERT_TRUE(command("-deactivate"));
  EXPECT_TRUE(WaitFor([&] { return Ended(*pid); }, seconds(2)))
      << "still running " << SecondsSince(deactivated) << " s after -deactivate";
}

// ----------------------------------------------------------------- xsecurelock

// xsecurelock runs its saver in a window of its own on each monitor, as
// "saver_zibblez_ss -root" with the window in XSCREENSAVER_WINDOW in decimal.
// Ended (here with SIGTERM, as the session's end does) it stops the saver's
// process group: nothing of the program stays.
TEST_F(HostedTest, XsecurelockShowsItAsItsSaverAndLeavesNothingRunning) {
  Start(1280, 1024, "zibblez-xsecurelock");
  const TestUser& user = UnprivilegedUser();
  // xsecurelock runs as the user and starts the saver: a copy of the
  // launcher that runs the program's copy.
  const fs::path program = ProgramForUser();
  std::string launcher = ReadAll(ZIBBLEZ_SS_LAUNCHER);
  const std::string built = ZIBBLEZ_SS_PROGRAM;
  for (std::size_t at; (at = launcher.find(built)) != std::string::npos;) launcher.replace(at, built.size(), program);
  const fs::path saver = dir_ / "bin" / "saver_zibblez_ss";
  std::ofstream(saver) << launcher;
  fs::permissions(saver, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
  const std::string a = Picture("a.jpg", SolidJpeg(400, 300, kGreen));
  const Strings env =
      HandToUser(user, "item a.jpg " + a + " file:///a\nsleep 600000\n", {"XSECURELOCK_SAVER=" + saver.string()});

  std::optional<pid_t> pid;
  const KilledAtTheEnd ender{pid};
  Child locker({"xsecurelock"}, env, user.uid, user.gid, (dir_ / "daemon.log").string());
  ASSERT_TRUE(WaitFor([&] { return (pid = ProcessOf(program)).has_value(); }, seconds(15)))
      << "xsecurelock did not start the program";
  std::string value;
  ASSERT_TRUE(WaitFor([&] { return !(value = EnvironmentValue(*pid, "XSCREENSAVER_WINDOW")).empty(); }, seconds(3)));
  ASSERT_EQ(value.find_first_not_of("0123456789"), std::string::npos) << value;
  const ScreenLayout layout{screen_->Bounds(std::stoul(value))};
  EXPECT_EQ(layout.screen.width, 1280);
  EXPECT_EQ(layout.screen.height, 1024);
  EXPECT_TRUE(PictureShownAt(*screen_, layout.Picture(400, 300), kGreen, seconds(10)));
  EXPECT_TRUE(UrlCentredIn(*screen_, layout.UrlRow(layout.Picture(400, 300))));

  const auto ended = Clock::now();
  ASSERT_EQ(kill(locker.Pid(), SIGTERM), 0);
  EXPECT_TRUE(WaitFor([&] { return Ended(*pid) && !ProcessOf(program); }, seconds(5)))
      << "the program still runs " << SecondsSince(ended) << " s after xsecurelock was ended";
}

}  // namespace
