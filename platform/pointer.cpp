#include "pointer.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QPixmap>
#include <QWidget>

#include "display.h"

namespace {

int g_count = 0;
bool g_in_host = false;

}  // namespace

int ShowCursor(bool show) {
  const bool was_shown = PointerShown();
  g_count += show ? 1 : -1;
  if (PointerShown() == was_shown || g_in_host) return g_count;
  if (OnWayland()) {
    // Qt 6.4's Wayland platform hands a window's pointer to the compositor
    // whenever that window's pointer changes, wherever the pointer is; an
    // application-wide pointer goes through every window, the last one
    // winning. So there the forms choose their own pointer, each only while
    // the pointer is over it, and the covers keep theirs hidden.
    QEvent changed(static_cast<QEvent::Type>(PointerChangeEventType()));
    for (QWidget* window : QApplication::topLevelWidgets()) QCoreApplication::sendEvent(window, &changed);
  } else if (PointerShown()) {
    QGuiApplication::restoreOverrideCursor();
  } else {
    QGuiApplication::setOverrideCursor(HiddenPointer());
  }
  return g_count;
}

bool PointerShown() noexcept { return g_count >= 0; }

void LeavePointerToHost() { g_in_host = true; }

QCursor HiddenPointer() {
  if (!OnWayland()) return QCursor(Qt::BlankCursor);
  QPixmap nothing(16, 16);
  nothing.fill(Qt::transparent);
  return QCursor(nothing, 0, 0);
}

int PointerChangeEventType() {
  static const int type = QEvent::registerEventType();
  return type;
}
