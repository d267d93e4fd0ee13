#include "launcher.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "descriptor.h"

namespace {

// In the child between fork and exec only async-signal-safe calls: the
// descriptors are laid out, every other one closed, and the environment
// left empty.
[[noreturn]] void ExecHelper(const HelperRun& run, pid_t parent, int null) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The parent may have died before the signal was asked for.
  if (getppid() != parent) _exit(127);
  // Copies above 2 first, so that a descriptor that is already 0, 1 or 2
  // cannot be closed by another's dup2 or keep its close-on-exec flag.
  const int input = fcntl(run.input, F_DUPFD, 3);
  const int output = fcntl(run.output, F_DUPFD, 3);
  const int error = fcntl(null, F_DUPFD, 3);
  if (input < 0 || output < 0 || error < 0 || dup2(input, 0) < 0 || dup2(output, 1) < 0 || dup2(error, 2) < 0) {
    _exit(127);
  }
  syscall(SYS_close_range, 3u, ~0u, 0u);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  char* const argv[] = {const_cast<char*>(run.path.c_str()), const_cast<char*>(run.argument.c_str()), nullptr};
  char* const envp[] = {nullptr};
  execve(run.path.c_str(), argv, envp);
  _exit(127);
}

class Launcher {
 public:
  ~Launcher() {
    {
      const std::lock_guard lock(lock_);
      stopping_ = true;
    }
    changed_.notify_all();
    SignalEvent(wake_.get());
    if (thread_.joinable()) thread_.join();
  }

  int Run(const HelperRun& run) {
    std::unique_lock lock(lock_);
    if (!Start()) return kHelperFailed;
    // One run at a time; a yielding one under way is ended for this one.
    while (busy_ && !stopping_) {
      if (!run.yields && running_yields_ && !preempted_) {
        preempted_ = SignalEvent(preempt_.get());
      }
      changed_.wait(lock);
    }
    if (stopping_) return kHelperFailed;
    busy_ = true;
    job_ = &run;
    result_.reset();
    changed_.notify_all();
    changed_.wait(lock, [&] { return result_.has_value() || stopping_; });
    const int result = result_.value_or(kHelperFailed);
    job_ = nullptr;
    busy_ = false;
    changed_.notify_all();
    return result;
  }

  // Under lock_.
  bool Start() {
    if (thread_.joinable()) return true;
    wake_ = FileDescriptor(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    preempt_ = FileDescriptor(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    null_ = FileDescriptor(open("/dev/null", O_RDWR | O_CLOEXEC));
    if (wake_.get() < 0 || preempt_.get() < 0 || null_.get() < 0) return false;
    // No signal meant for the process lands on this thread.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    try {
      thread_ = std::thread([this] { Serve(); });
    } catch (...) {
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return thread_.joinable();
  }

  void Serve() {
    std::unique_lock lock(lock_);
    while (true) {
      changed_.wait(lock, [&] { return stopping_ || (job_ && !result_); });
      if (stopping_) return;
      const HelperRun run = *job_;
      // A preemption meant for an earlier run is no longer wanted.
      std::uint64_t count;
      [[maybe_unused]] const ssize_t n = read(preempt_.get(), &count, sizeof count);
      preempted_ = false;
      running_yields_ = run.yields;
      lock.unlock();
      const int result = Launch(run);
      lock.lock();
      running_yields_ = false;
      result_ = result;
      changed_.notify_all();
    }
  }

  // Starts the helper, waits for it until the deadline, the run's cancel,
  // a preemption (for a run that yields) or the library's unloading, and
  // reaps it.
  int Launch(const HelperRun& run) {
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) return kHelperFailed;
    if (pid == 0) ExecHelper(run, parent, null_.get());
    const FileDescriptor process(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    const auto deadline = std::chrono::steady_clock::now() + run.deadline;
    bool ended = false, interrupted = false;
    while (process.get() >= 0 && !ended) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd fds[] = {{process.get(), POLLIN, 0},
                      {wake_.get(), POLLIN, 0},
                      {run.cancel, POLLIN, 0},
                      {run.yields ? preempt_.get() : -1, POLLIN, 0}};
      const int n = poll(fds, 4, static_cast<int>(std::min<long long>(left.count(), 60000)));
      if (n < 0 && errno != EINTR) break;
      if (fds[1].revents) break;  // the library is being unloaded
      if (fds[2].revents || fds[3].revents) {
        interrupted = true;
        break;
      }
      ended = fds[0].revents != 0;
    }
    if (!ended) kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return kHelperFailed;
    }
    if (interrupted) return kHelperInterrupted;
    return ended && WIFEXITED(status) ? WEXITSTATUS(status) : kHelperFailed;
  }

  std::mutex lock_;  // guards what follows
  std::condition_variable changed_;
  bool busy_ = false;  // a run is under way or about to be
  bool running_yields_ = false;
  bool preempted_ = false;  // preempt_ written for the run under way
  const HelperRun* job_ = nullptr;
  std::optional<int> result_;
  bool stopping_ = false;
  FileDescriptor wake_{-1};
  FileDescriptor preempt_{-1};  // readable: end a yielding run
  FileDescriptor null_{-1};
  std::thread thread_;
};

// Destroyed when the library is unloaded, which stops the thread.
Launcher launcher;

}  // namespace

int RunHelper(const HelperRun& run) { return launcher.Run(run); }
