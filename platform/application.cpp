#include "application.h"

#include <QApplication>
#include <QFontDatabase>
#include <QGuiApplication>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "allocator.h"
#include "density.h"
#include "errorbox.h"
#include "errortext.h"
#include "forms.h"
#include "hostwindow.h"
#include "pointer.h"
#include "serversaver.h"
#include "signals.h"

TApplication* Application = nullptr;

namespace {

// The file the system runs, whatever name argv[0] gives it (a screen-saver
// host may start the program through a link or a launcher).
std::string ExecutablePath(const char* argv0) {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n > 0) return std::string(path, static_cast<std::size_t>(n));
  return argv0 ? argv0 : "";
}

// Qt's accessibility bridge connects to the session bus; where there is
// none (a bare session, a host that clears the environment) libdbus would
// start one with dbus-launch, a daemon that outlives the show, one at every
// start, and delays the window. The program itself speaks no D-Bus.
void StartNoSessionBusOfOurOwn() {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (bus == nullptr || *bus == '\0') setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
}

}  // namespace

struct TApplication::Impl {
  explicit Impl(int& argc, char** argv) : app(argc, argv) {}
  QApplication app;
  std::string module;
  std::unique_ptr<HostWindow> host;
  std::unique_ptr<ServerSaver> saver;
};

void TApplication::PrepareProcess() {
  CatchStopSignals();
  ReturnBigBlocksToTheSystem();
}

TApplication::TApplication(int& argc, char** argv) {
  PrepareProcess();
  const std::string exe = ExecutablePath(argc > 0 ? argv[0] : nullptr);
  const std::string title = ProgramTitle(exe);
  SetErrorBoxTitle(title);
  TakeOverHighDpiScaling();
  StartNoSessionBusOfOurOwn();
  impl_ = std::make_unique<Impl>(argc, argv);
  RestoreHighDpiEnvironment();
  impl_->module = ModuleName(exe);
  impl_->host = HostWindow::FromEnvironment(title);
  if (impl_->host) {
    ReportErrorsOnStderr();
    LeavePointerToHost();
  }
  impl_->saver = std::make_unique<ServerSaver>();
  WatchStopSignals(&impl_->app, [this] { Stop(); });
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
    const auto [class_name, message] = DescribeError(std::current_exception());
    ShowApplicationError(ApplicationErrorText(class_name, impl_->module, where, message));
    std::fflush(nullptr);
    _exit(1);
  }
}

void TApplication::Run() {
  if (main_form_ && impl_->host) {
    main_form_->ShowIn(*impl_->host);
    QApplication::exec();
  } else if (main_form_) {
    main_form_->Show();
    // A manager that hands over its window owns the display's state; full
    // screen, the slideshow is what the monitors should show now.
    impl_->saver->ResetIfActive();
    QApplication::exec();
  }
  // Ends at once: the worker may be inside a long library call, and no
  // destructor must run under it.
  std::fflush(nullptr);
  _exit(0);
}

void TApplication::Stop() {
  if (main_form_) main_form_->Close();
  QCoreApplication::exit(0);
}

bool TApplication::DisplaySleeps() { return impl_->saver->DisplaySleeps(); }

bool DisplaySleeps() { return Application && Application->DisplaySleeps(); }
