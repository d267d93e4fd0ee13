// A window another program hands over for the screen saver to draw in:
// xscreensaver names its own in XSCREENSAVER_WINDOW, mate-screensaver its
// preview or full-screen window. The form becomes a child window of it at
// its size and follows its resizes; when the host window goes away the
// manager is done with the program, and it ends. X11 only.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QSize>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class QWidget;
class QWindow;

// The window id a value of XSCREENSAVER_WINDOW gives: decimal, or
// hexadecimal after "0x" or "0X", as the managers write it. None when it is
// not such a number or names no window (0, or more than 32 bits).
std::optional<std::uint32_t> ParseWindowId(std::string_view text);

class HostWindow : public QObject, public QAbstractNativeEventFilter {
 public:
  // The window XSCREENSAVER_WINDOW names, or none when that is unset or
  // empty (as xscreensaver's own hacks read it). A value that names no
  // window here ends the process at once with a line on stderr that starts
  // with program, and exit code 1. Call once the QApplication exists.
  static std::unique_ptr<HostWindow> FromEnvironment(const std::string& program);
  ~HostWindow() override;

  QSize Size() const noexcept { return size_; }
  // Makes form's window a child of the host's, at its size, and shows it.
  // From then on form takes every new size of the host.
  void Adopt(QWidget* form);

 protected:
  bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

 private:
  HostWindow(std::string program, std::uint32_t id, QSize size);
  [[noreturn]] void Leave(const std::string& why) const;
  std::string program_;
  std::uint32_t id_;
  QSize size_;
  // Never destroyed: the form's window is its child, and would go with it.
  QWindow* foreign_ = nullptr;
  QWidget* form_ = nullptr;
};
