// The application object, the event loop and the desktop services the
// program uses: the pointer's display count, opening a URL, error boxes.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

class TForm;

class TApplication {
 public:
  // Connects to the display. Only a command line that runs the screen saver
  // gets this far.
  TApplication(int& argc, char** argv);
  ~TApplication();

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
  [[noreturn]] void Run();

  // The executable's name without its path, cut at the first ".", every
  // character after the first in lower case.
  const std::string& Title() const noexcept { return title_; }

 private:
  void CreateMainForm(const std::function<TForm*()>& create);
  std::string title_;
  TForm* main_form_ = nullptr;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

extern TApplication* Application;

// The pointer's display count: false lowers it, true raises it; the pointer
// is visible while it is 0 or more. Returns the new count.
int ShowCursor(bool show);
bool PointerShown() noexcept;

// Tests start each case from a fresh count.
void ResetCursorCountForTests();

// Hands the URL to the desktop's handler for it, as one argument, never
// through a shell. The outcome is not reported.
void OpenURL(std::string_view url);

// Reports an error that escaped an event handler or a paint in a modal
// error box titled with the program's title; returns when it is closed.
void ShowException(std::exception_ptr error);

// Tests replace the modal box with a recorder.
using TErrorBoxHook = std::function<void(const std::string& title, const std::string& text)>;
void SetErrorBoxHook(TErrorBoxHook hook);
