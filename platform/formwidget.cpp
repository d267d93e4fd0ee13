// The Qt window behind a form: it paints the controls in their order, turns
// Qt's keys, clicks and timer ticks into the form's events, and reports an
// error escaping a handler or a paint in the error box.
#include "formwidget.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScreen>
#include <QTimer>
#include <cmath>

#include "display.h"
#include "errorbox.h"
#include "forms.h"
#include "forms_internal.h"
#include "jpeg.h"
#include "pointer.h"

namespace {

// Runs an event handler; an error escaping it is reported in the error box
// and the event loop goes on.
template <class F>
void Guarded(F&& handler) {
  try {
    handler();
  } catch (...) {
    ShowException(std::current_exception());
  }
}

const QEvent::Type kTickEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

class TickEvent : public QEvent {
 public:
  TickEvent(TTimer* timer, unsigned generation) : QEvent(kTickEvent), timer(timer), generation(generation) {}
  TTimer* timer;
  unsigned generation;
};

QColor ToQColor(std::uint32_t rgb) { return QColor::fromRgb(rgb >> 16 & 0xff, rgb >> 8 & 0xff, rgb & 0xff); }

}  // namespace

FormWidget::FormWidget(TForm* form) : form_(form) {
  setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::StrongFocus);
  setMouseTracking(true);
}

void FormWidget::PostTick(TTimer* timer, unsigned generation) {
  QCoreApplication::postEvent(this, new TickEvent(timer, generation), Qt::LowEventPriority);
}

qreal FormWidget::PixelRatio() const { return devicePixelRatioF(); }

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

QRect FormWidget::ToWindow(const QRect& device) const {
  const qreal ratio = PixelRatio();
  return ratio == 1 ? device : ScaledOutwards(device, [ratio](int v) { return v / ratio; });
}

QPoint FormWidget::ToDevice(QPointF window) const {
  const qreal r = PixelRatio();
  return QPoint(static_cast<int>(std::floor(window.x() * r)), static_cast<int>(std::floor(window.y() * r)));
}

void FormWidget::resizeEvent(QResizeEvent*) { Guarded([this] { form_->WindowChanged(); }); }

bool FormWidget::event(QEvent* event) {
  if (event->type() == QEvent::ScreenChangeInternal) {
    // On Wayland the output's scale, and so the density, comes with the
    // window's screen; it is settled once the event loop is back.
    QTimer::singleShot(0, this, [this] { Guarded([this] { form_->WindowChanged(); }); });
  }
  if (event->type() == PointerChangeEventType()) {
    UpdatePointer();
    return true;
  }
  if (event->type() == kTickEvent) {
    auto* tick = static_cast<TickEvent*>(event);
    TTimer* timer = tick->timer;
    timer->impl_->pending = false;
    if (timer->enabled_ && tick->generation == timer->impl_->generation && painted_full_ && timer->OnTimer)
      Guarded(timer->OnTimer);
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

const TJPEGPixels* FormWidget::PicturePixels(TImage* image, int depth) {
  TJPEGImage* picture = image->impl_->picture.get();
  if (!picture) return nullptr;
  // A stretched picture is decoded straight to the control's size.
  const auto decode = [&]() -> const TJPEGPixels& {
    return image->stretch_ ? picture->Pixels(depth, image->width_, image->height_) : picture->Pixels(depth);
  };
  const TJPEGPixels* pixels = nullptr;
  try {
    pixels = &decode();
    // The control keeps its bounds until the next picture replaces this
    // one, so the compressed bytes have done their work.
    picture->KeepOnlyPixels();
  } catch (...) {
    // Reported once, after this paint; this and later paints draw what was
    // decoded of the picture.
    QMetaObject::invokeMethod(this, [error = std::current_exception()] { ShowException(error); },
                              Qt::QueuedConnection);
    try {
      pixels = &decode();
    } catch (...) {
      return nullptr;
    }
  }
  return pixels->data && pixels->width > 0 && pixels->height > 0 ? pixels : nullptr;
}

void FormWidget::paintEvent(QPaintEvent* event) {
  const qreal ratio = PixelRatio();
  const QRegion region = ToDeviceRegion(event->region(), ratio);
  const int depth = form_->ScreenDepth();

  // Pictures are opaque, so the background is filled only around them.
  std::vector<std::pair<const TControl*, const TJPEGPixels*>> pictures;
  QRegion background = region;
  for (const auto& component : form_->components_) {
    auto* image = dynamic_cast<TImage*>(component.get());
    if (!image || !image->visible_ || image->width_ <= 0 || image->height_ <= 0) continue;
    const QRect bounds(image->left_, image->top_, image->width_, image->height_);
    if (!region.intersects(bounds)) continue;
    if (const TJPEGPixels* pixels = PicturePixels(image, depth)) {
      pictures.emplace_back(image, pixels);
      background -= bounds.intersected(QRect(bounds.topLeft(), QSize(pixels->width, pixels->height)));
    }
  }

  QPainter painter(this);
  // Drawn in device pixels: a picture's pixels land 1:1 on the screen's.
  if (ratio != 1) painter.scale(1 / ratio, 1 / ratio);
  painter.setClipRegion(region);
  const QColor color = ToQColor(form_->color_);
  for (const QRect& rect : background) painter.fillRect(rect, color);

  for (const auto& component : form_->components_) {
    auto* control = dynamic_cast<TControl*>(component.get());
    if (!control || !control->visible_ || control->width_ <= 0 || control->height_ <= 0) continue;
    const QRect bounds(control->left_, control->top_, control->width_, control->height_);
    if (!region.intersects(bounds)) continue;

    if (auto* label = dynamic_cast<TLabel*>(control)) {
      if (!label->transparent_) painter.fillRect(bounds, ToQColor(label->color_));
      painter.setFont(label->impl_->font);
      painter.setPen(ToQColor(label->font_.color));
      // The label's box is measured with the usWin metrics, so its text
      // sits with the baseline usWinAscent below the top, whatever Qt's own
      // ascent for the font is.
      const int shift = label->impl_->win_ascent - label->impl_->qt_ascent;
      painter.drawText(bounds.translated(0, shift),
                       Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine | Qt::TextShowMnemonic,
                       QString::fromLatin1(label->caption_));
    } else {
      for (const auto& [owner, pixels] : pictures) {
        if (owner != control) continue;
        const QImage image(reinterpret_cast<const uchar*>(pixels->data), pixels->width, pixels->height,
                           static_cast<qsizetype>(pixels->stride), QImage::Format_RGB32);
        painter.drawImage(bounds.topLeft(), image, QRect(QPoint(0, 0), bounds.size()));
      }
    }
  }
  painter.end();
  if (!painted_full_ && size() == target_size_) {
    painted_full_ = true;
    Guarded([this] { form_->WindowChanged(); });
  }
}

void FormWidget::keyPressEvent(QKeyEvent* event) {
  if (!form_->on_key_down_) return;
  int key = VirtualKeyOf(event->key());
  Guarded([&] { form_->on_key_down_(key); });
}

TLabel* FormWidget::ClickableLabelAt(QPoint pos) const {
  // The topmost label: later ones are drawn over earlier ones.
  for (auto it = form_->components_.rbegin(); it != form_->components_.rend(); ++it) {
    auto* label = dynamic_cast<TLabel*>(it->get());
    if (label && label->visible_ && QRect(label->left_, label->top_, label->width_, label->height_).contains(pos))
      return label->OnClick || label->hand_cursor_ ? label : nullptr;
  }
  return nullptr;
}

void FormWidget::mousePressEvent(QMouseEvent* event) {
  pressed_label_ = event->button() == Qt::LeftButton ? ClickableLabelAt(ToDevice(event->position())) : nullptr;
}

void FormWidget::mouseReleaseEvent(QMouseEvent* event) {
  TLabel* pressed = pressed_label_;
  pressed_label_ = nullptr;
  if (event->button() != Qt::LeftButton || !pressed || ClickableLabelAt(ToDevice(event->position())) != pressed)
    return;
  if (pressed->OnClick) Guarded(pressed->OnClick);
}

void FormWidget::mouseDoubleClickEvent(QMouseEvent*) {
  // The second press of a double click is no click of its own.
  pressed_label_ = nullptr;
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
  // Inside a host window the pointer is the host's.
  if (form_->embedded_) return;
  // Qt 6.4 on Wayland would hand this window's pointer to the compositor
  // over whatever window the pointer is on; the enter event brings it here.
  if (OnWayland() && !underMouse()) return;
  const TLabel* label = ClickableLabelAt(pointer_);
  if (OnWayland() && !PointerShown()) setCursor(HiddenPointer());
  else if (label && label->hand_cursor_) setCursor(Qt::PointingHandCursor);
  else unsetCursor();
}

void FormWidget::closeEvent(QCloseEvent* event) {
  if (form_->on_close_) Guarded(form_->on_close_);
  event->accept();
}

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
