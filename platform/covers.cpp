#include "covers.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QPainter>
#include <QRegion>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>

namespace {

class CoverWindow : public QWidget {
 public:
  explicit CoverWindow(QWidget* form) : form_(form) {
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    // A monitor plugged in later must not take the keyboard from the form,
    // and the covers alone never keep the event loop running.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_QuitOnClose, false);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::NoFocus);
    // Hidden here while the slideshow is paused too, when the program's
    // blank override pointer is lifted.
    setCursor(Qt::BlankCursor);
    setWindowTitle(form->windowTitle());
  }

 protected:
  bool event(QEvent* event) override {
    // Keys go through the form's own handling, Tab's swallowing included.
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
      if (form_) QCoreApplication::sendEvent(form_, event);
      return true;
    }
    return QWidget::event(event);
  }

  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
  }

 private:
  QPointer<QWidget> form_;
};

// A key on a cover can close the form and so drop the cover inside its own
// event handler: covers go once the event loop is back.
struct HideAndDeleteLater {
  void operator()(QWidget* window) const {
    window->hide();
    window->deleteLater();
  }
};

xcb_connection_t* X11Connection() {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  return x11 ? x11->connection() : nullptr;
}

// The monitors as the X server has them now. Qt 6.4 reports monitors that
// come and go but not a new mode on one that stays, so on X11 the server is
// asked itself. Empty when that cannot be done.
std::vector<QRect> X11MonitorAreas() {
  std::vector<QRect> areas;
  xcb_connection_t* connection = X11Connection();
  if (!connection || !QGuiApplication::primaryScreen()) return areas;
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
  std::unique_ptr<xcb_randr_get_monitors_reply_t, decltype(&std::free)> reply(
      xcb_randr_get_monitors_reply(connection, xcb_randr_get_monitors(connection, root, 1), nullptr), &std::free);
  if (!reply) return areas;
  for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem; xcb_randr_monitor_info_next(&it))
    areas.emplace_back(it.data->x, it.data->y, it.data->width, it.data->height);
  return areas;
}

std::vector<QRect> MonitorAreas() {
  std::vector<QRect> areas = X11MonitorAreas();
  if (areas.empty())
    for (const QScreen* screen : QGuiApplication::screens()) areas.push_back(screen->geometry());
  return areas;
}

}  // namespace

struct ScreenCovers::Cover {
  QRect area;  // the monitor's
  std::unique_ptr<CoverWindow, HideAndDeleteLater> window;
};

ScreenCovers::ScreenCovers(QWidget* form) : form_(form) {
  for (QScreen* screen : QGuiApplication::screens()) Watch(screen);
  connect(qGuiApp, &QGuiApplication::screenAdded, this, [this](QScreen* screen) {
    Watch(screen);
    Refit();
  });
  // Qt may still list the monitor while it announces its removal.
  connect(qGuiApp, &QGuiApplication::screenRemoved, this, [this] { QTimer::singleShot(0, this, [this] { Refit(); }); });
  if (xcb_connection_t* connection = X11Connection()) {
    // Qt listens for RandR events on the root already; their arrival is
    // the cue to look again.
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(connection, &xcb_randr_id);
    if (randr && randr->present) {
      randr_first_event_ = randr->first_event;
      QCoreApplication::instance()->installNativeEventFilter(this);
    }
  }
  form_->installEventFilter(this);
  shown_ = form_->isVisible();
  Refit();
}

ScreenCovers::~ScreenCovers() {
  if (randr_first_event_ >= 0) QCoreApplication::instance()->removeNativeEventFilter(this);
  form_->removeEventFilter(this);
}

std::vector<QWidget*> ScreenCovers::Windows() const {
  std::vector<QWidget*> windows;
  for (const auto& cover : covers_)
    if (cover->window) windows.push_back(cover->window.get());
  return windows;
}

void ScreenCovers::Watch(QScreen* screen) {
  connect(screen, &QScreen::geometryChanged, this, [this] { Refit(); });
}

bool ScreenCovers::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
  if (type != "xcb_generic_event_t") return false;
  const int kind = static_cast<xcb_generic_event_t*>(message)->response_type & ~0x80;
  if (kind == randr_first_event_ + XCB_RANDR_SCREEN_CHANGE_NOTIFY || kind == randr_first_event_ + XCB_RANDR_NOTIFY)
    QTimer::singleShot(0, this, [this] { Refit(); });
  return false;
}

bool ScreenCovers::eventFilter(QObject* watched, QEvent* event) {
  if (watched == form_ && (event->type() == QEvent::Show || event->type() == QEvent::Hide)) {
    shown_ = event->type() == QEvent::Show;
    Refit();
  }
  return false;
}

void ScreenCovers::Refit() {
  const std::vector<QRect> areas = MonitorAreas();
  const QRegion form_area(form_->geometry());
  // Where a monitor overlaps the form's, its cover leaves the form's part
  // out, whatever the stacking order; one inside the form's needs none.
  const auto wanted = [&](const QRect& area) {
    return shown_ && !(QRegion(area) - form_area).isEmpty() &&
           std::count(areas.begin(), areas.end(), area) > 0;
  };
  std::erase_if(covers_, [&](const std::unique_ptr<Cover>& c) { return !wanted(c->area); });

  bool mapped = false;
  for (const QRect& area : areas) {
    if (!wanted(area)) continue;
    if (std::any_of(covers_.begin(), covers_.end(), [&](const auto& c) { return c->area == area; })) continue;
    auto cover = std::make_unique<Cover>(Cover{area, nullptr});
    cover->window.reset(new CoverWindow(form_));
    // As for the form: covers the monitor exactly with or without a window
    // manager.
    cover->window->setGeometry(area);
    const QRegion uncovered = QRegion(area) - form_area;
    if (uncovered != QRegion(area)) cover->window->setMask(uncovered.translated(-area.topLeft()));
    cover->window->showFullScreen();
    covers_.push_back(std::move(cover));
    mapped = true;
  }
  if (mapped && form_->isVisible()) form_->raise();
}
