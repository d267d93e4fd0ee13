#include "thread.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

void TThread::Start() {
  std::thread([this] {
    try {
      Execute();
    } catch (...) {
      // An error leaving the body ends this thread only; the program goes on.
    }
    finished_.store(true);
  }).detach();
}

void Sleep(unsigned milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void RunInBackground() noexcept {
  // On Linux the nice value is the thread's own: PRIO_PROCESS with a
  // thread's id sets that thread alone.
  constexpr int kBackground = 5;
  const auto thread = static_cast<id_t>(syscall(SYS_gettid));
  errno = 0;
  const int current = getpriority(PRIO_PROCESS, thread);
  if (current == -1 && errno != 0) return;
  setpriority(PRIO_PROCESS, thread, current + kBackground);
}
