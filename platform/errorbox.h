// Error reporting: the modal error box for an error that escaped an event
// handler or a paint, and for a failure while the program starts. The texts
// themselves are errortext.h's.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <utility>

// The error's class name, as the start-up failure report names it, and its
// message.
std::pair<std::string, std::string> DescribeError(std::exception_ptr error);

// The title of every box after the start-up one: the program's title.
void SetErrorBoxTitle(std::string title);

// Reports an error that escaped an event handler or a paint in a modal
// error box titled with the program's title; returns when it is closed.
void ShowException(std::exception_ptr error);

// Runs an event handler; an error escaping it is reported in the error box
// and the event loop goes on: no exception crosses Qt's event dispatch.
template <class F>
void RunReportingErrors(F&& handler) {
  try {
    handler();
  } catch (...) {
    ShowException(std::current_exception());
  }
}

// The "Application Error" box of a failed start; returns when it is closed.
void ShowApplicationError(const std::string& text);

// Inside a window another program handed over, a box would be a top-level
// window of its own, over or under the manager's, and the manager has the
// keyboard: reports go to stderr instead, which xscreensaver can show.
void ReportErrorsOnStderr();

// Tests replace the modal box with a recorder.
using TErrorBoxHook = std::function<void(const std::string& title, const std::string& text)>;
void SetErrorBoxHook(TErrorBoxHook hook);
