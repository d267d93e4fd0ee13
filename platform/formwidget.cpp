// The Qt window behind a form: it hands Qt's paints, keys, clicks and window
// changes to the form through FormEvents, in device pixels, and reports an
// error escaping the form's handlers in the error box.
#include "formwidget.h"

#include <sys/mman.h>

#include <QBackingStore>
#include <QCloseEvent>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QTimer>
#include <cmath>

#include "display.h"
#include "errorbox.h"
#include "formevents.h"
#include "pointer.h"

namespace {

// The rectangle with each edge mapped by scale and grown outwards to whole
// pixels, so that it covers all of what it covered before.
template <class Scale>
QRect ScaledOutwards(const QRect& rect, Scale scale) {
  const int left = static_cast<int>(std::floor(scale(rect.left())));
  const int top = static_cast<int>(std::floor(scale(rect.top())));
  const int right = static_cast<int>(std::ceil(scale(rect.left() + rect.width())));
  const int bottom = static_cast<int>(std::ceil(scale(rect.top() + rect.height())));
  return QRect(left, top, right - left, bottom - top);
}

// The window coordinates of a region as the device pixels they cover.
QRegion ToDeviceRegion(const QRegion& region, qreal ratio) {
  if (ratio == 1) return region;
  QRegion device;
  for (const QRect& rect : region) device += ScaledOutwards(rect, [ratio](int v) { return v * ratio; });
  return device;
}

}  // namespace

FormWidget::FormWidget(FormEvents& events) : events_(events) {
  setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::StrongFocus);
  setMouseTracking(true);
}

void FormWidget::Invalidate(const QRect& device) { update(ToWindow(device)); }

void FormWidget::FaultInPixels() {
  (void)winId();  // the native window, and with it the backing store
  QBackingStore* store = backingStore();
  if (!store) return;
  store->resize(size());
  const auto* image = dynamic_cast<const QImage*>(store->paintDevice());
  if (!image || image->isNull()) return;
  constexpr std::uintptr_t kPage = 4096;
  const auto start = reinterpret_cast<std::uintptr_t>(image->constBits());
  const std::uintptr_t first = start / kPage * kPage;
  // Where the kernel cannot populate, the first paint faults them in.
  madvise(reinterpret_cast<void*>(first), start + static_cast<std::uintptr_t>(image->sizeInBytes()) - first,
          MADV_POPULATE_WRITE);
}

void FormWidget::ReportAfterPaint(std::exception_ptr error) {
  QMetaObject::invokeMethod(this, [error] { ShowException(error); }, Qt::QueuedConnection);
}

qreal FormWidget::PixelRatio() const { return devicePixelRatioF(); }

QRect FormWidget::ToWindow(const QRect& device) const {
  const qreal ratio = PixelRatio();
  return ratio == 1 ? device : ScaledOutwards(device, [ratio](int v) { return v / ratio; });
}

QPoint FormWidget::ToDevice(QPointF window) const {
  const qreal r = PixelRatio();
  return QPoint(static_cast<int>(std::floor(window.x() * r)), static_cast<int>(std::floor(window.y() * r)));
}

void FormWidget::resizeEvent(QResizeEvent*) { RunReportingErrors([this] { events_.WindowChanged(); }); }

bool FormWidget::event(QEvent* event) {
  if (event->type() == QEvent::ScreenChangeInternal) {
    // On Wayland the output's scale, and so the density, comes with the
    // window's screen; it is settled once the event loop is back.
    QTimer::singleShot(0, this, [this] { RunReportingErrors([this] { events_.WindowChanged(); }); });
  }
  if (event->type() == PointerChangeEventType()) {
    UpdatePointer();
    return true;
  }
  if (event->type() == QEvent::KeyPress) {
    // Tab and Shift+Tab go to focus navigation, and there is nothing to
    // move the focus to.
    const auto* key = static_cast<QKeyEvent*>(event);
    if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) &&
        !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier)))
      return true;
  }
  return QWidget::event(event);
}

void FormWidget::paintEvent(QPaintEvent* event) {
  const qreal ratio = PixelRatio();
  const QRegion region = ToDeviceRegion(event->region(), ratio);
  QPainter painter(this);
  // Drawn in device pixels: a picture's pixels land 1:1 on the screen's.
  if (ratio != 1) painter.scale(1 / ratio, 1 / ratio);
  painter.setClipRegion(region);
  events_.Paint(painter, region);
  painter.end();
  if (!painted_full_ && size() == target_size_) {
    painted_full_ = true;
    RunReportingErrors([this] { events_.WindowChanged(); });
  }
}

void FormWidget::keyPressEvent(QKeyEvent* event) {
  const int key = VirtualKeyOf(event->key());
  RunReportingErrors([this, key] { events_.KeyDown(key); });
}

void FormWidget::mousePressEvent(QMouseEvent* event) {
  const QPoint where = ToDevice(event->position());
  const bool left = event->button() == Qt::LeftButton;
  RunReportingErrors([&] { events_.MouseDown(where, left); });
}

void FormWidget::mouseReleaseEvent(QMouseEvent* event) {
  const QPoint where = ToDevice(event->position());
  const bool left = event->button() == Qt::LeftButton;
  RunReportingErrors([&] { events_.MouseUp(where, left); });
}

void FormWidget::mouseDoubleClickEvent(QMouseEvent*) {
  RunReportingErrors([this] { events_.DoubleClick(); });
}

void FormWidget::mouseMoveEvent(QMouseEvent* event) {
  pointer_ = ToDevice(event->position());
  UpdatePointer();
}

void FormWidget::enterEvent(QEnterEvent* event) {
  pointer_ = ToDevice(event->position());
  UpdatePointer();
}

void FormWidget::UpdatePointer() {
  if (embedded_) return;
  // Qt 6.4 on Wayland would hand this window's pointer to the compositor
  // over whatever window the pointer is on; the enter event brings it here.
  if (OnWayland() && !underMouse()) return;
  if (OnWayland() && !PointerShown()) setCursor(HiddenPointer());
  else if (events_.HandPointerAt(pointer_)) setCursor(Qt::PointingHandCursor);
  else unsetCursor();
}

void FormWidget::closeEvent(QCloseEvent* event) {
  RunReportingErrors([this] { events_.Closing(); });
  // A closed window shows nothing: as before its first paint, no tick
  // reaches a handler.
  painted_full_ = false;
  event->accept();
}

// The Windows virtual-key codes, which the form's key handler speaks (see
// TKeyEvent): the slideshow's rules were written in them, so they stay the
// form's codes rather than Qt's keys or X keysyms.
int VirtualKeyOf(int qt_key) {
  if (qt_key >= Qt::Key_A && qt_key <= Qt::Key_Z) return 'A' + (qt_key - Qt::Key_A);
  if (qt_key >= Qt::Key_0 && qt_key <= Qt::Key_9) return '0' + (qt_key - Qt::Key_0);
  if (qt_key >= Qt::Key_F1 && qt_key <= Qt::Key_F24) return 112 + (qt_key - Qt::Key_F1);
  switch (qt_key) {
    case Qt::Key_Space: return 32;
    case Qt::Key_Backspace: return 8;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return 9;
    case Qt::Key_Return:
    case Qt::Key_Enter: return 13;
    case Qt::Key_Shift: return 16;
    case Qt::Key_Control: return 17;
    case Qt::Key_Alt:
    case Qt::Key_AltGr: return 18;
    case Qt::Key_Pause: return 19;
    case Qt::Key_CapsLock: return 20;
    case Qt::Key_Escape: return 27;
    case Qt::Key_PageUp: return 33;
    case Qt::Key_PageDown: return 34;
    case Qt::Key_End: return 35;
    case Qt::Key_Home: return 36;
    case Qt::Key_Left: return 37;
    case Qt::Key_Up: return 38;
    case Qt::Key_Right: return 39;
    case Qt::Key_Down: return 40;
    case Qt::Key_Print: return 44;
    case Qt::Key_Insert: return 45;
    case Qt::Key_Delete: return 46;
    case Qt::Key_Meta:
    case Qt::Key_Super_L: return 91;
    case Qt::Key_Super_R: return 92;
    case Qt::Key_Menu: return 93;
    case Qt::Key_NumLock: return 144;
    case Qt::Key_ScrollLock: return 145;
    default: break;
  }
  // Punctuation and everything else: no OEM key codes are needed,
  // only that no such key reads as space.
  return 0xFF;
}
