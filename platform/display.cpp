#include "display.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

bool OnWayland() { return QGuiApplication::platformName().startsWith(QLatin1String("wayland")); }

xcb_connection_t* X11Connection() {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  return x11 ? x11->connection() : nullptr;
}

int X11EventType(const QByteArray& type, const void* message) {
  if (type != "xcb_generic_event_t") return -1;
  return static_cast<const xcb_generic_event_t*>(message)->response_type & ~0x80;
}
