#include "signals.h"

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

int g_pipe[2] = {-1, -1};

// Async-signal-safe: write() and errno only. A full pipe drops the byte,
// and the ones already in it stop the program just the same.
void OnStopSignal(int signal) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signal);
  [[maybe_unused]] const ssize_t written = write(g_pipe[1], &byte, 1);
  errno = saved;
}

bool InheritedAsIgnored(int signal) {
  struct sigaction current {};
  return sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

}  // namespace

void CatchStopSignals() {
  if (g_pipe[0] >= 0) return;
  // Without the pipe the default actions stay: the program still ends.
  if (pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // A system call the signal interrupts resumes instead of failing with
  // EINTR, in Qt's code and the picture library's alike.
  action.sa_flags = SA_RESTART;
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    if (signal != SIGTERM && InheritedAsIgnored(signal)) continue;
    sigaction(signal, &action, nullptr);
  }
}

void WatchStopSignals(QObject* parent, std::function<void()> on_signal) {
  if (g_pipe[0] < 0) return;
  auto* notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, parent);
  QObject::connect(notifier, &QSocketNotifier::activated, parent, [on_signal = std::move(on_signal)] {
    unsigned char bytes[64];
    bool caught = false;
    while (read(g_pipe[0], bytes, sizeof bytes) > 0) caught = true;
    if (caught) on_signal();
  });
}
