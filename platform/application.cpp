#include "application.h"

#include <QApplication>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QMessageBox>
#include <QTimer>
#include <malloc.h>
#include <sys/wait.h>
#include <cstdio>
#include <spawn.h>
#include <csignal>
#include <unistd.h>

#include "density.h"
#include "errortext.h"
#include "exception.h"
#include "formwidget.h"
#include "forms.h"
#include "monitors.h"
#include "pointer.h"

extern char** environ;

TApplication* Application = nullptr;

namespace {

std::string g_title;
TErrorBoxHook g_error_box_hook;
int g_cursor_count = 0;

std::string ExecutablePath(const char* argv0) {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n > 0) return std::string(path, static_cast<std::size_t>(n));
  return argv0 ? argv0 : "";
}

std::string BaseName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::pair<std::string, std::string> Describe(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const Exception& e) {
    return {e.ClassName(), e.what()};
  } catch (const std::bad_alloc&) {
    return {"EOutOfMemory", "Out of memory"};
  } catch (const std::exception& e) {
    return {"Exception", e.what()};
  } catch (...) {
    return {"Exception", "Unknown error"};
  }
}

void ShowBox(const std::string& title, const std::string& text, QWidget* parent) {
  if (g_error_box_hook) {
    g_error_box_hook(title, text);
    return;
  }
  QMessageBox box(QMessageBox::Critical, QString::fromLatin1(title), QString::fromLatin1(text), QMessageBox::Ok,
                  parent);
  box.exec();
}

}  // namespace

struct TApplication::Impl {
  explicit Impl(int& argc, char** argv) : app(argc, argv) {}
  QApplication app;
  std::string module;
};

TApplication::TApplication(int& argc, char** argv) {
  // Big blocks (picture files, the library's items) get mappings of their
  // own and go back to the system when freed. Left to itself, glibc raises
  // its mapping threshold after the first such free and serves later ones
  // from the threads' arenas, which keep the memory: a long show grows.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  const std::string exe = ExecutablePath(argc > 0 ? argv[0] : nullptr);
  title_ = g_title = ProgramTitle(exe);
  TakeOverHighDpiScaling();
  impl_ = std::make_unique<Impl>(argc, argv);
  RestoreHighDpiEnvironment();
  impl_->module = BaseName(exe);
  // The labels are laid out for Tahoma; fontconfig's substitute stands in
  // where it is not installed.
  for (const char* file : {"/usr/share/wine/fonts/tahoma.ttf", "/usr/share/wine/fonts/tahomabd.ttf"})
    QFontDatabase::addApplicationFont(QString::fromLatin1(file));
  Application = this;
}

TApplication::~TApplication() { Application = nullptr; }

void TApplication::CreateMainForm(const std::function<TForm*()>& create) {
  const void* where = __builtin_return_address(0);
  try {
    main_form_ = create();
  } catch (...) {
    const auto [class_name, message] = Describe(std::current_exception());
    ShowBox("Application Error", ApplicationErrorText(class_name, impl_->module, where, message), nullptr);
    std::fflush(nullptr);
    _exit(1);
  }
}

void TApplication::Run() {
  if (main_form_) {
    main_form_->Show();
    QApplication::exec();
  }
  // Ends at once: the worker may be inside a long library call, and no
  // destructor must run under it.
  std::fflush(nullptr);
  _exit(0);
}

int ShowCursor(bool show) {
  const bool was_shown = PointerShown();
  g_cursor_count += show ? 1 : -1;
  if (PointerShown() == was_shown) return g_cursor_count;
  if (OnWayland()) {
    // Qt 6.4's Wayland platform hands a window's pointer to the compositor
    // whenever that window's pointer changes, wherever the pointer is; an
    // application-wide pointer goes through every window, the last one
    // winning. So there the forms choose their own pointer, each only while
    // the pointer is over it, and the covers keep theirs hidden.
    for (QWidget* window : QApplication::topLevelWidgets())
      if (auto* form = dynamic_cast<FormWidget*>(window)) form->UpdatePointer();
  } else if (PointerShown()) {
    QGuiApplication::restoreOverrideCursor();
  } else {
    QGuiApplication::setOverrideCursor(HiddenPointer());
  }
  return g_cursor_count;
}

bool PointerShown() noexcept { return g_cursor_count >= 0; }

void ResetCursorCountForTests() { g_cursor_count = 0; }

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
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "xdg-open", nullptr, &attr, const_cast<char* const*>(argv), environ) == 0)
    ReapLater(pid);
  posix_spawnattr_destroy(&attr);
}

void ShowException(std::exception_ptr error) {
  const std::string message = Describe(error).second;
  QWidget* active = QApplication::activeWindow();
  ShowBox(g_title, ErrorBoxText(message), active);
  if (active) active->activateWindow();
}

void SetErrorBoxHook(TErrorBoxHook hook) { g_error_box_hook = std::move(hook); }
