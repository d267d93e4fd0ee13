#include "errorbox.h"

#include <QApplication>
#include <QMessageBox>
#include <QWidget>
#include <cstdio>
#include <new>

#include "errortext.h"
#include "exception.h"

namespace {

std::string g_title;
TErrorBoxHook g_hook;
bool g_on_stderr = false;

void ShowBox(const std::string& title, const std::string& text, QWidget* parent) {
  if (g_hook) {
    g_hook(title, text);
    return;
  }
  if (g_on_stderr) {
    std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
    std::fflush(stderr);
    return;
  }
  QMessageBox box(QMessageBox::Critical, QString::fromLatin1(title), QString::fromLatin1(text), QMessageBox::Ok,
                  parent);
  box.exec();
}

}  // namespace

std::pair<std::string, std::string> DescribeError(std::exception_ptr error) {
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

void SetErrorBoxTitle(std::string title) { g_title = std::move(title); }

void ShowException(std::exception_ptr error) {
  QWidget* active = QApplication::activeWindow();
  ShowBox(g_title, ErrorBoxText(DescribeError(error).second), active);
  // The box took the keyboard; the slideshow needs it back for its keys.
  if (active) active->activateWindow();
}

void ShowApplicationError(const std::string& text) { ShowBox("Application Error", text, nullptr); }

void ReportErrorsOnStderr() { g_on_stderr = true; }

void SetErrorBoxHook(TErrorBoxHook hook) { g_hook = std::move(hook); }
