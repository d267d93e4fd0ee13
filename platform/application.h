// The application object, the event loop and the desktop services the
// program uses: the pointer's display count (pointer.h), whether the
// display sleeps, and opening a URL (openurl.h). Error boxes are
// errorbox.h's.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "openurl.h"  // OpenURL, part of what the program uses
#include "pointer.h"  // ShowCursor, likewise

class TForm;

class TApplication {
 public:
  // Connects to the display. Only a command line that runs the screen saver
  // gets this far. From here SIGTERM, SIGINT and SIGHUP end the screen saver
  // as a key does. When XSCREENSAVER_WINDOW names a window, the form will be
  // shown inside it; a value that names none ends the process with a line on
  // stderr and exit code 1.
  TApplication(int& argc, char** argv);
  ~TApplication();

  // What the constructor does first, for a program that starts work of its
  // own before it: stop signals are caught from here, and big blocks go
  // back to the system when freed. Calling it again changes nothing.
  static void PrepareProcess();

  // The optional start-up hook would run here; there is none.
  void Initialize() {}

  // Creates the main form. An error escaping here is reported in the
  // "Application Error" box and ends the process with exit code 1.
  template <class F>
  void CreateForm(std::unique_ptr<F>& form) {
    CreateMainForm([&form]() -> TForm* { form = std::make_unique<F>(); return form.get(); });
  }

  // Shows the main form and runs the event loop until it closes, then ends
  // the process at once with exit code 0, without waiting for other threads.
  // Shown full screen, the form wakes the X server's saver if it is active.
  [[noreturn]] void Run();

  // The monitors sleep: the X server's saver is active, or DPMS has turned
  // them off. Always false where this cannot be known (Wayland).
  bool DisplaySleeps();

 private:
  void CreateMainForm(const std::function<TForm*()>& create);
  // A stop signal: closes the main form and ends every event loop, modal
  // boxes' too.
  void Stop();
  TForm* main_form_ = nullptr;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

extern TApplication* Application;

// The application's DisplaySleeps; false without an application.
bool DisplaySleeps();
