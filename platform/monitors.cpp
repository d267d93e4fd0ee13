#include "monitors.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include "display.h"

namespace {

// RandR's monitors with their names; empty when the server cannot tell.
std::vector<TMonitor> X11Monitors(xcb_connection_t* connection) {
  std::vector<TMonitor> monitors;
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
  const XcbReply<xcb_randr_get_monitors_reply_t> reply(
      xcb_randr_get_monitors_reply(connection, xcb_randr_get_monitors(connection, root, 1), nullptr), &std::free);
  if (!reply) return monitors;
  // The names are asked for together: one round trip for all.
  std::vector<xcb_get_atom_name_cookie_t> names;
  for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem; xcb_randr_monitor_info_next(&it)) {
    const xcb_randr_monitor_info_t& m = *it.data;
    monitors.push_back({QString(), QRect(m.x, m.y, m.width, m.height), m.primary != 0, nullptr});
    names.push_back(xcb_get_atom_name(connection, m.name));
  }
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const XcbReply<xcb_get_atom_name_reply_t> name(xcb_get_atom_name_reply(connection, names[i], nullptr),
                                                   &std::free);
    if (name)
      monitors[i].name = QString::fromLatin1(xcb_get_atom_name_name(name.get()),
                                             xcb_get_atom_name_name_length(name.get()));
  }
  return monitors;
}

// Qt names its X11 screens after RandR's monitors; failing that, the screen
// at the same place will do.
QScreen* ScreenFor(const TMonitor& monitor) {
  const QList<QScreen*> screens = QGuiApplication::screens();
  for (QScreen* screen : screens)
    if (!monitor.name.isEmpty() && screen->name() == monitor.name) return screen;
  for (QScreen* screen : screens)
    if (screen->geometry() == monitor.area) return screen;
  return nullptr;
}

}  // namespace

std::vector<TMonitor> Monitors() {
  std::vector<TMonitor> monitors;
  if (xcb_connection_t* connection = X11Connection()) monitors = X11Monitors(connection);
  if (!monitors.empty()) {
    for (TMonitor& m : monitors) m.screen = ScreenFor(m);
    return monitors;
  }
  const QScreen* primary = QGuiApplication::primaryScreen();
  for (QScreen* screen : QGuiApplication::screens())
    monitors.push_back({screen->name(), screen->geometry(), screen == primary, screen});
  return monitors;
}

MonitorWatch::MonitorWatch(std::function<void()> changed) : changed_(std::move(changed)) {
  pending_.setSingleShot(true);
  pending_.setInterval(0);
  connect(&pending_, &QTimer::timeout, this, [this] { changed_(); });
  for (QScreen* screen : QGuiApplication::screens()) Watch(screen);
  connect(qGuiApp, &QGuiApplication::screenAdded, this, [this](QScreen* screen) {
    Watch(screen);
    pending_.start();
  });
  // Qt may still list the monitor while it announces its removal: the call
  // comes once the event loop is back.
  connect(qGuiApp, &QGuiApplication::screenRemoved, this, [this] { pending_.start(); });
  connect(qGuiApp, &QGuiApplication::primaryScreenChanged, this, [this] { pending_.start(); });
  if (xcb_connection_t* connection = X11Connection()) {
    // Qt listens for RandR events on the root already; their arrival is
    // the cue to look again.
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(connection, &xcb_randr_id);
    if (randr && randr->present) {
      randr_first_event_ = randr->first_event;
      QCoreApplication::instance()->installNativeEventFilter(this);
    }
  }
}

MonitorWatch::~MonitorWatch() {
  if (randr_first_event_ >= 0) QCoreApplication::instance()->removeNativeEventFilter(this);
}

void MonitorWatch::Watch(QScreen* screen) {
  connect(screen, &QScreen::geometryChanged, this, [this] { pending_.start(); });
}

bool MonitorWatch::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
  const int kind = X11EventType(type, message);
  if (kind == randr_first_event_ + XCB_RANDR_SCREEN_CHANGE_NOTIFY || kind == randr_first_event_ + XCB_RANDR_NOTIFY)
    pending_.start();
  return false;
}
