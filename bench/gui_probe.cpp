// Starts a picture viewer on the display in DISPLAY and times it from launch
// to its picture on the screen (the middle of the screen stops being black,
// as another X client reads it back), then reads its peak resident memory
// once it has settled. The same yardstick serves the screen saver and feh.
//
//   gui_probe RUNS SETTLE_MS COMMAND [ARGS...]
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "gui_screen.h"

namespace {

using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

long PeakKilobytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

template <class Pred>
bool WaitFor(Pred done, int timeout_ms) {
  const auto start = Clock::now();
  while (!done()) {
    if (MillisecondsSince(start) > timeout_ms) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return true;
}

void End(pid_t pid) {
  kill(-pid, SIGTERM);
  if (!WaitFor([&] { return waitpid(pid, nullptr, WNOHANG) == pid; }, 2000)) {
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: gui_probe RUNS SETTLE_MS COMMAND [ARGS...]\n");
    return 2;
  }
  const int runs = std::stoi(argv[1]), settle_ms = std::stoi(argv[2]);
  ScreenCentre centre;
  std::vector<double> times, peaks;
  for (int i = 0; i < runs; ++i) {
    if (!WaitFor([&] { return !centre.Lit(); }, 5000)) {
      std::fprintf(stderr, "gui_probe: the screen is not black to start with\n");
      return 1;
    }
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
      setpgid(0, 0);
      execvp(argv[3], argv + 3);
      _exit(127);
    }
    const bool shown = WaitFor([&] { return centre.Lit(); }, 30000);
    times.push_back(MillisecondsSince(start));
    std::this_thread::sleep_for(std::chrono::milliseconds(settle_ms));
    peaks.push_back(static_cast<double>(PeakKilobytes(pid)) / 1024.0);
    End(pid);
    if (!shown) {
      std::fprintf(stderr, "gui_probe: %s showed nothing in 30 s\n", argv[3]);
      return 1;
    }
  }
  std::printf("%s: launch to on screen median %.0f ms (min %.0f, max %.0f) over %d; peak resident %.1f MiB\n",
              argv[3], Median(times), *std::min_element(times.begin(), times.end()),
              *std::max_element(times.begin(), times.end()), runs, Median(peaks));
  return 0;
}
