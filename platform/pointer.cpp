#include "pointer.h"

#include <QPixmap>

#include "monitors.h"

QCursor HiddenPointer() {
  if (!OnWayland()) return QCursor(Qt::BlankCursor);
  QPixmap nothing(16, 16);
  nothing.fill(Qt::transparent);
  return QCursor(nothing, 0, 0);
}
