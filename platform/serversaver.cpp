#include "serversaver.h"

#include <QCoreApplication>
#include <xcb/dpms.h>
#include <xcb/screensaver.h>
#include <xcb/xcb.h>

#include "display.h"

namespace {

bool Present(xcb_connection_t* connection, xcb_extension_t* extension) {
  const xcb_query_extension_reply_t* data = xcb_get_extension_data(connection, extension);
  return data && data->present;
}

// Cycle is the saver still on, changing its picture.
bool SaverOn(std::uint8_t state) {
  return state == XCB_SCREENSAVER_STATE_ON || state == XCB_SCREENSAVER_STATE_CYCLE;
}

// An external saver is a client drawing in the server's saver window, a
// manager that may be showing the program inside it: the server blanks
// nothing, and the monitors stay on.
bool Blanks(std::uint8_t kind) { return kind != XCB_SCREENSAVER_KIND_EXTERNAL; }

}  // namespace

ServerSaver::ServerSaver() {
  connection_ = X11Connection();
  if (!connection_) return;
  root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;

  if (Present(connection_, &xcb_screensaver_id)) {
    notify_event_ = xcb_get_extension_data(connection_, &xcb_screensaver_id)->first_event + XCB_SCREENSAVER_NOTIFY;
    xcb_screensaver_select_input(connection_, root_, XCB_SCREENSAVER_EVENT_NOTIFY_MASK);
    // Asked after selecting, so that no change falls in between.
    XcbReply<xcb_screensaver_query_info_reply_t> info(
        xcb_screensaver_query_info_reply(connection_, xcb_screensaver_query_info(connection_, root_), nullptr),
        &std::free);
    active_ = info && SaverOn(info->state);
    blanks_ = info && Blanks(info->kind);
    QCoreApplication::instance()->installNativeEventFilter(this);
  }
  if (Present(connection_, &xcb_dpms_id)) {
    XcbReply<xcb_dpms_capable_reply_t> capable(
        xcb_dpms_capable_reply(connection_, xcb_dpms_capable(connection_), nullptr), &std::free);
    has_dpms_ = capable && capable->capable;
  }
}

ServerSaver::~ServerSaver() {
  if (notify_event_ >= 0) QCoreApplication::instance()->removeNativeEventFilter(this);
}

void ServerSaver::ResetIfActive() {
  if (reset_done_ || !connection_) return;
  reset_done_ = true;
  if (!active_) return;
  xcb_force_screen_saver(connection_, XCB_SCREEN_SAVER_RESET);
  xcb_flush(connection_);
  // Its Off event follows; until then the saver counts as gone.
  active_ = false;
}

bool ServerSaver::DisplaySleeps() {
  if (active_ && blanks_) return true;
  if (!has_dpms_) return false;
  XcbReply<xcb_dpms_info_reply_t> info(xcb_dpms_info_reply(connection_, xcb_dpms_info(connection_), nullptr), &std::free);
  return info && info->state && info->power_level != XCB_DPMS_DPMS_MODE_ON;
}

bool ServerSaver::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
  if (X11EventType(type, message) == notify_event_) {
    const auto* notify = static_cast<const xcb_screensaver_notify_event_t*>(message);
    active_ = SaverOn(notify->state);
    blanks_ = Blanks(notify->kind);
  }
  return false;
}
