// Starts programs on the display in DISPLAY and watches them from outside,
// as another X client and through /proc. Children run in their own process
// group with their output thrown away, and are always ended.
//
//   gui_probe launch RUNS SETTLE_MS COMMAND... [-- COMMAND...]
//     Runs the commands in turn, RUNS times each, from a black screen: time
//     from launch to the first light in the middle of the screen and to the
//     whole picture (five rows across the screen equal to the frame seen
//     SETTLE_MS after the first light), and the peak resident memory then.
//   gui_probe keys FIRST_MS LAST_MS STEP_MS COMMAND...
//     One run per offset: presses the key x that many milliseconds after
//     launch (later if the window is not mapped yet, since the X server
//     would give the key to no one) and times from the press, sent with
//     XTest, to what the user sees: the window gone from the screen (the X
//     server unmapped or destroyed it), and to the process's exit as its
//     parent sees it. A press made before the window's first frame was on
//     the screen (its upper credit line not drawn yet) is told apart.
//   gui_probe watch SECONDS COMMAND...
//     Runs the command SECONDS, reading the counter in the upper right
//     corner every 50 ms: when the first picture came, how many 10 s ticks
//     followed and at how many the counter moved; then the peak resident
//     memory.
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "gui_screen.h"

namespace {

using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void SleepMs(double ms) { std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(ms)); }

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

template <class Pred>
bool WaitFor(Pred done, int timeout_ms, double step_ms = 1) {
  const auto start = Clock::now();
  while (!done()) {
    if (MillisecondsSince(start) > timeout_ms) return false;
    SleepMs(step_ms);
  }
  return true;
}

double PeakMiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return -1;
}

class Program {
 public:
  explicit Program(const std::vector<char*>& argv) {
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      setpgid(0, 0);
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 1);
      dup2(null, 2);
      std::vector<char*> args(argv);
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
    setpgid(pid_, pid_);
    pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    if (pidfd_ < 0) {
      kill(-pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      throw std::runtime_error("pidfd_open failed");
    }
  }
  ~Program() {
    if (!exited_) {
      kill(-pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(pidfd_);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  pid_t Pid() const noexcept { return pid_; }
  int PidFd() const noexcept { return pidfd_; }
  bool HasExited() const {
    pollfd p{pidfd_, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
  }

  // Blocks without spinning, so the child has the processor to itself.
  // True when the child ended within the time, with exit code 0.
  bool WaitForExit(int timeout_ms) {
    pollfd p{pidfd_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) != 1) return false;
    int status = 0;
    waitpid(pid_, &status, 0);
    exited_ = true;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  pid_t pid_ = -1;
  int pidfd_ = -1;
  bool exited_ = false;
};

// Commands separated by "--".
std::vector<std::vector<char*>> Commands(int argc, char** argv, int first) {
  std::vector<std::vector<char*>> commands(1);
  for (int i = first; i < argc; ++i) {
    if (std::string(argv[i]) == "--") {
      commands.emplace_back();
    } else {
      commands.back().push_back(argv[i]);
    }
  }
  std::erase_if(commands, [](const auto& c) { return c.empty(); });
  if (commands.empty()) throw std::runtime_error("no command");
  return commands;
}

std::string Name(const std::vector<char*>& command) {
  std::string name;
  for (const char* arg : command) {
    if (!name.empty()) name += ' ';
    name += arg;
  }
  return name;
}

void WaitForBlackScreen(ScreenReader& screen) {
  if (!WaitFor([&] { return !screen.WindowMapped() && !screen.CentreLit(); }, 10000, 5))
    throw std::runtime_error("the screen is not black to start with");
}

int Launch(int runs, int settle_ms, const std::vector<std::vector<char*>>& commands) {
  ScreenReader screen;
  struct Figures {
    std::vector<double> lit, whole, peak;
  };
  std::vector<Figures> figures(commands.size());
  // Alternating runs see the same machine state.
  for (int run = 0; run < runs; ++run) {
    for (std::size_t c = 0; c < commands.size(); ++c) {
      WaitForBlackScreen(screen);
      struct Sample {
        double ms;
        std::vector<std::uint32_t> rows;
      };
      std::vector<Sample> samples;
      const auto start = Clock::now();
      Program program(commands[c]);
      double lit = -1;
      while (lit < 0 || MillisecondsSince(start) < lit + settle_ms) {
        if (MillisecondsSince(start) > 30000) throw std::runtime_error(Name(commands[c]) + " showed nothing in 30 s");
        const double now = MillisecondsSince(start);
        if (lit < 0 && screen.CentreLit()) lit = now;
        samples.push_back({now, screen.Rows()});
        SleepMs(3);
      }
      // The picture is whole from the sample after the last one that differs
      // from the settled frame.
      const std::vector<std::uint32_t> final_rows = screen.Rows();
      double whole = samples.front().ms;
      for (std::size_t i = 0; i < samples.size(); ++i)
        if (samples[i].rows != final_rows) whole = i + 1 < samples.size() ? samples[i + 1].ms : MillisecondsSince(start);
      if (std::none_of(final_rows.begin(), final_rows.end(), ScreenReader::Bright))
        throw std::runtime_error(Name(commands[c]) + " left the rows black");
      figures[c].lit.push_back(lit);
      figures[c].whole.push_back(whole);
      figures[c].peak.push_back(PeakMiB(program.Pid()));
    }
  }
  for (std::size_t c = 0; c < commands.size(); ++c) {
    const Figures& f = figures[c];
    std::printf("%s: launch to first light median %.0f ms; to the whole picture median %.0f ms (min %.0f, max %.0f) "
                "over %d; peak resident %.1f MiB\n",
                Name(commands[c]).c_str(), Median(f.lit), Median(f.whole),
                *std::min_element(f.whole.begin(), f.whole.end()), *std::max_element(f.whole.begin(), f.whole.end()),
                runs, Median(f.peak));
  }
  return 0;
}

// The upper credit line (white text at 8, 8) is drawn: the window's first
// frame is on the screen and the start timer has run.
bool FirstFrameShown(ScreenReader& screen) {
  for (const std::uint32_t p : screen.Grab(8, 8, 120, 16))
    if (ScreenReader::Bright(p)) return true;
  return false;
}

int Keys(int first_ms, int last_ms, int step_ms, const std::vector<char*>& command) {
  ScreenReader screen;
  Display* display = screen.Get();
  int event = 0, error = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display, &event, &error, &major, &minor))
    throw std::runtime_error("the X server has no XTest");
  const KeyCode key = XKeysymToKeycode(display, XK_x);
  // Every top-level window unmapped or destroyed comes as an event.
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  constexpr int kPatienceMs = 10000;
  struct Press {
    double at, gone, exited;  // an answer that did not come counts as the whole patience
    bool first_frame_shown;
  };
  std::vector<Press> presses;
  int lost = 0;
  for (int offset = first_ms; offset <= last_ms; offset += step_ms) {
    WaitForBlackScreen(screen);
    const auto start = Clock::now();
    Program program(command);
    SleepMs(offset);
    if (!WaitFor([&] { return screen.WindowMapped(); }, 30000))
      throw std::runtime_error(Name(command) + " mapped no window in 30 s");
    const bool shown = FirstFrameShown(screen);
    while (XPending(display)) {
      XEvent e;
      XNextEvent(display, &e);
    }
    const double at = MillisecondsSince(start);
    const auto pressed = Clock::now();
    XTestFakeKeyEvent(display, key, True, CurrentTime);
    XTestFakeKeyEvent(display, key, False, CurrentTime);
    XFlush(display);
    // Both answers are waited for without spinning: the X connection and
    // the child's pidfd, polled together.
    double gone = -1, exited = -1;
    bool clean = false;
    while ((gone < 0 || exited < 0) && MillisecondsSince(pressed) < kPatienceMs) {
      while (gone < 0 && XPending(display)) {
        XEvent e;
        XNextEvent(display, &e);
        if (e.type == UnmapNotify || e.type == DestroyNotify) gone = MillisecondsSince(pressed);
      }
      if (exited < 0 && program.HasExited()) {
        exited = MillisecondsSince(pressed);
        clean = program.WaitForExit(0);
      }
      if (gone >= 0 && exited >= 0) break;
      pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {program.PidFd(), POLLIN, 0}};
      poll(fds, exited < 0 ? 2 : 1, 50);
    }
    lost += clean ? 0 : 1;
    presses.push_back({at, gone < 0 ? kPatienceMs : gone, exited < 0 ? kPatienceMs : exited, shown});
  }
  const auto worst_of = [&](bool after_first_frame) {
    const Press* worst = nullptr;
    for (const Press& p : presses)
      if ((!after_first_frame || p.first_frame_shown) && (!worst || p.gone > worst->gone)) worst = &p;
    return worst;
  };
  std::vector<double> gone, exited;
  std::string list;
  for (const Press& p : presses) {
    gone.push_back(p.gone);
    exited.push_back(p.exited);
    char item[64];
    std::snprintf(item, sizeof item, " %.0f%s:%.1f/%.1f", p.at, p.first_frame_shown ? "" : "*", p.gone, p.exited);
    list += item;
  }
  const Press* worst = worst_of(false);
  const Press* worst_later = worst_of(true);
  std::printf("key to the window gone, %zu presses from %d to %d ms after launch: median %.1f ms, worst %.1f ms "
              "(pressed at %.0f ms); after the first frame worst %.1f ms; to the exit seen by the parent: median "
              "%.1f ms, worst %.1f ms; %d not answered by a clean exit in %d s\n",
              presses.size(), first_ms, last_ms, Median(gone), worst->gone, worst->at,
              worst_later ? worst_later->gone : -1.0, Median(exited), *std::max_element(exited.begin(), exited.end()),
              lost, kPatienceMs / 1000);
  std::printf("  pressed at ms (* before the first frame):ms to the window gone/to the exit%s\n", list.c_str());
  return 0;
}

int Watch(double seconds, const std::vector<char*>& command) {
  ScreenReader screen;
  WaitForBlackScreen(screen);
  // The counter's right edge is 8 pixels from the screen's, in the top line.
  const int x = screen.Width() - 200, width = 192, height = 40;
  const auto start = Clock::now();
  Program program(command);
  std::vector<std::uint32_t> last;
  // The first picture is seen in the middle of the screen: the counter may
  // go from nothing to "1" between two samples. Later ones move the counter.
  double first = -1;
  std::vector<double> changes;  // seconds after launch at which the counter moved
  while (MillisecondsSince(start) < seconds * 1000) {
    std::vector<std::uint32_t> area = screen.Grab(x, 0, width, height);
    const double now = MillisecondsSince(start) / 1000;
    if (first < 0 && screen.CentreLit()) first = now;
    if (first >= 0 && !last.empty() && area != last) changes.push_back(now);
    last = std::move(area);
    SleepMs(50);
  }
  const double peak = PeakMiB(program.Pid());
  if (first < 0) {
    std::printf("watch: no picture in %.0f s; peak resident %.1f MiB\n", seconds, peak);
    return 0;
  }
  // Each shown picture re-arms the 10 s timer, so the ticks follow the first
  // picture every 10 s; the last second is left out as too close to call.
  const int ticks = static_cast<int>(std::floor((seconds - 1 - first) / 10));
  int moved = 0;
  for (int k = 1; k <= ticks; ++k)
    for (const double t : changes)
      if (std::abs(t - (first + 10 * k)) < 1.5) {
        ++moved;
        break;
      }
  std::string times;
  for (const double t : changes) {
    char item[16];
    std::snprintf(item, sizeof item, " %.1f", t);
    times += item;
  }
  std::printf("watch: first picture at %.1f s; %d ticks after it, a new picture at %d; counter moved at%s s; "
              "peak resident %.1f MiB\n",
              first, ticks, moved, times.c_str(), peak);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  try {
    if (mode == "launch" && argc > 4) return Launch(std::stoi(argv[2]), std::stoi(argv[3]), Commands(argc, argv, 4));
    if (mode == "keys" && argc > 5)
      return Keys(std::stoi(argv[2]), std::stoi(argv[3]), std::stoi(argv[4]), Commands(argc, argv, 5).front());
    if (mode == "watch" && argc > 3) return Watch(std::stod(argv[2]), Commands(argc, argv, 3).front());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "gui_probe: %s\n", e.what());
    return 1;
  }
  std::fprintf(stderr,
               "usage: gui_probe launch RUNS SETTLE_MS COMMAND... [-- COMMAND...]\n"
               "       gui_probe keys FIRST_MS LAST_MS STEP_MS COMMAND...\n"
               "       gui_probe watch SECONDS COMMAND...\n");
  return 2;
}
