#include "openurl.h"

#include <QCoreApplication>
#include <QTimer>
#include <spawn.h>
#include <sys/wait.h>

#include <string>

extern char** environ;

namespace {

// Collects the opener's exit status without a thread of our own or a
// SIGCHLD handler: a UI-thread timer looks now and then.
void ReapLater(pid_t pid) {
  auto* timer = new QTimer(QCoreApplication::instance());
  QObject::connect(timer, &QTimer::timeout, timer, [timer, pid] {
    if (waitpid(pid, nullptr, WNOHANG) != 0) timer->deleteLater();
  });
  timer->start(500);
}

}  // namespace

void OpenURL(std::string_view url) {
  // The URL is one argument of the desktop's opener, byte for byte; no
  // shell sees it.
  const std::string text(url);
  const char* argv[] = {"xdg-open", text.c_str(), nullptr};
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // In a session of its own, the opener and the browser it starts get none
  // of the signals a manager or a terminal sends the screen saver's group.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "xdg-open", nullptr, &attr, const_cast<char* const*>(argv), environ) == 0)
    ReapLater(pid);
  posix_spawnattr_destroy(&attr);
}
