#include "display.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

bool OnWayland() { return QGuiApplication::platformName().startsWith(QLatin1String("wayland")); }

xcb_connection_t* X11Connection() {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  return x11 ? x11->connection() : nullptr;
}
