#include "hostwindow.h"

#include <QCoreApplication>
#include <QWidget>
#include <QWindow>
#include <xcb/xcb.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "display.h"

namespace {

constexpr const char* kVariable = "XSCREENSAVER_WINDOW";

[[noreturn]] void LeaveWith(const std::string& program, const std::string& why) {
  std::fprintf(stderr, "%s: %s\n", program.c_str(), why.c_str());
  std::fflush(nullptr);
  _exit(1);
}

// Selects the host's structure events, which tell of its new sizes and its
// end, and returns its size; none when the id names no window (a pixmap has
// a geometry too, so its attributes are asked for as well). Selected before
// the window is looked at, so no change falls in between; each client has
// its own mask, so the host's own is untouched. Errors are taken here, so
// Qt never reports them.
std::optional<QSize> WatchWindow(xcb_connection_t* connection, std::uint32_t id) {
  const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  const auto select_cookie = xcb_change_window_attributes_checked(connection, id, XCB_CW_EVENT_MASK, &mask);
  const auto attributes_cookie = xcb_get_window_attributes(connection, id);
  const auto geometry_cookie = xcb_get_geometry(connection, id);
  xcb_generic_error_t* errors[3] = {xcb_request_check(connection, select_cookie), nullptr, nullptr};
  XcbReply<xcb_get_window_attributes_reply_t> attributes(
      xcb_get_window_attributes_reply(connection, attributes_cookie, &errors[1]), &std::free);
  XcbReply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(connection, geometry_cookie, &errors[2]),
                                           &std::free);
  bool failed = false;
  for (xcb_generic_error_t* error : errors) {
    failed = failed || error;
    std::free(error);
  }
  if (failed || !attributes || !geometry) return std::nullopt;
  return QSize(geometry->width, geometry->height);
}

}  // namespace

std::optional<std::uint32_t> ParseWindowId(std::string_view text) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  // from_chars would take a sign; a window id has none.
  if (text.empty() || text.front() == '-' || text.front() == '+') return std::nullopt;
  std::uint32_t id = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, id, base);
  if (error != std::errc() || stop != end || id == 0) return std::nullopt;
  return id;
}

std::unique_ptr<HostWindow> HostWindow::FromEnvironment(const std::string& program) {
  const char* value = std::getenv(kVariable);
  if (!value || !*value) return nullptr;
  const std::string shown = std::string(kVariable) + "=" + value;
  const std::optional<std::uint32_t> id = ParseWindowId(value);
  if (!id) LeaveWith(program, shown + " is not a window id");
  xcb_connection_t* connection = X11Connection();
  if (!connection) LeaveWith(program, shown + ": no X11 display to draw in it");

  const std::optional<QSize> size = WatchWindow(connection, *id);
  if (!size) LeaveWith(program, shown + " names no window");
  return std::unique_ptr<HostWindow>(new HostWindow(program, *id, *size));
}

HostWindow::HostWindow(std::string program, std::uint32_t id, QSize size)
    : program_(std::move(program)), id_(id), size_(size) {
  QCoreApplication::instance()->installNativeEventFilter(this);
}

HostWindow::~HostWindow() { QCoreApplication::instance()->removeNativeEventFilter(this); }

void HostWindow::Leave(const std::string& why) const { LeaveWith(program_, why); }

void HostWindow::Adopt(QWidget* form) {
  form_ = form;
  foreign_ = QWindow::fromWinId(id_);
  // The form's own window is made now, unmapped, and mapped only once it is
  // the host's child: no top-level window of the program ever shows.
  form->winId();
  form->windowHandle()->setParent(foreign_);
  form->setGeometry(0, 0, size_.width(), size_.height());
  form->show();
}

bool HostWindow::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
  switch (X11EventType(type, message)) {
    case XCB_DESTROY_NOTIFY:
      if (static_cast<const xcb_destroy_notify_event_t*>(message)->window == id_)
        Leave("the window it was drawing in is gone");
      break;
    case XCB_CONFIGURE_NOTIFY: {
      const auto* configure = static_cast<const xcb_configure_notify_event_t*>(message);
      if (configure->window != id_) break;
      const QSize size(configure->width, configure->height);
      if (size == size_) break;
      size_ = size;
      if (form_) form_->setGeometry(0, 0, size.width(), size.height());
      break;
    }
    default:
      break;
  }
  return false;
}
