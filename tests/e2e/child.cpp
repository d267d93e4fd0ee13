#include "child.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

std::vector<char*> Pointers(const Strings& strings) {
  std::vector<char*> out;
  for (const auto& s : strings) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// Everything the child needs is prepared before fork: between fork and
// exec only async-signal-safe calls run.
struct Identity {
  uid_t uid;
  gid_t gid;
};

pid_t Spawn(const Strings& argv, const Strings& env, int out_fd, int err_fd, int keep_fd,
            const Identity* as = nullptr) {
  std::vector<char*> args = Pointers(argv);
  std::vector<char*> vars = Pointers(env);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // A test killed by its timeout must not leave an X server behind.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    setpgid(0, 0);
    const int null_in = open("/dev/null", O_RDONLY);
    if (null_in >= 0) dup2(null_in, 0);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    if (keep_fd >= 0) fcntl(keep_fd, F_SETFD, 0);
    // A test run under nohup or from a background job does not hand its
    // ignored or blocked stop signals on to the program.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &default_action, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (as && getuid() != as->uid) {
      // Group first: once the user is dropped it may not change groups.
      if (setgroups(0, nullptr) != 0 || setgid(as->gid) != 0 || setuid(as->uid) != 0) _exit(126);
    }
    environ = vars.data();  // execvp searches the child's own PATH
    execvp(args[0], args.data());
    _exit(127);
  }
  return pid;
}

}  // namespace

Child::Child(const Strings& argv, const Strings& env, const std::string& output, int keep_fd) {
  const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (out < 0) throw std::runtime_error("cannot open " + output);
  try {
    pid_ = Spawn(argv, env, out, out, keep_fd);
  } catch (...) {
    close(out);
    throw;
  }
  close(out);
}

Child::Child(const Strings& argv, const Strings& env, uid_t uid, gid_t gid, const std::string& output) {
  const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (out < 0) throw std::runtime_error("cannot open " + output);
  const Identity as{uid, gid};
  try {
    pid_ = Spawn(argv, env, out, out, -1, &as);
  } catch (...) {
    close(out);
    throw;
  }
  close(out);
}

Child::~Child() { Kill(); }

bool Child::Running() { return !Wait(std::chrono::milliseconds(0)); }

std::optional<int> Child::Wait(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!status_) {
    int status = 0;
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      status_ = status;
      break;
    }
    if (r < 0) {
      status_ = -1;
      break;
    }
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return status_;
}

void Child::Kill() {
  if (pid_ <= 0 || status_) return;
  // The whole group: the program's own children (the URL opener) too.
  kill(-pid_, SIGKILL);
  kill(pid_, SIGKILL);
  int status = 0;
  if (waitpid(pid_, &status, 0) == pid_) status_ = status;
}

bool ExitedWith0(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

int RunTool(const Strings& argv, const Strings& env, std::string* out) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const int null_out = open("/dev/null", O_WRONLY | O_CLOEXEC);
  const pid_t pid = Spawn(argv, env, fds[1], null_out, -1);
  close(fds[1]);
  close(null_out);
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  std::string text;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{fds[0], POLLIN, 0};
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    char buffer[4096];
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (out) *out = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Strings EnvironmentWithout(const Strings& names) {
  Strings env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    bool drop = false;
    for (const auto& n : names) drop = drop || n == name;
    if (!drop) env.push_back(entry);
  }
  return env;
}
