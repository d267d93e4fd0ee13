#include "covers.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPainter>
#include <QPointer>
#include <QRegion>
#include <QScreen>
#include <QWidget>

#include <algorithm>

#include "display.h"
#include "monitors.h"
#include "pointer.h"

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
    // hidden override pointer is lifted.
    setCursor(HiddenPointer());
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

// A monitor that wants a cover, and where the form's part of it is left out.
struct Wanted {
  QRect area;
  QPointer<QScreen> screen;
  QRegion uncovered;  // in the monitor's own coordinates; empty: all of it
};

// Where windows have positions (X11) every monitor with an area outside the
// form's wants a cover; where one overlaps the form's monitor its cover
// leaves the form's part out, whatever the stacking order.
std::vector<Wanted> WantedByArea(const std::vector<TMonitor>& monitors, const QRect& form) {
  std::vector<Wanted> wanted;
  const QRegion form_area(form);
  for (const TMonitor& m : monitors) {
    const QRegion uncovered = QRegion(m.area) - form_area;
    if (uncovered.isEmpty()) continue;
    // Qt's screens may lag behind the server's monitors; the area alone
    // places the window here.
    wanted.push_back({m.area, nullptr,
                      uncovered == QRegion(m.area) ? QRegion() : uncovered.translated(-m.area.topLeft())});
  }
  return wanted;
}

// On Wayland window positions mean nothing: every output but the form's
// wants a cover, asked for full screen on that output.
std::vector<Wanted> WantedOnWayland(const std::vector<TMonitor>& monitors, const QScreen* form) {
  std::vector<Wanted> wanted;
  for (const TMonitor& m : monitors)
    if (m.screen && m.screen != form) wanted.push_back({m.area, m.screen, QRegion()});
  return wanted;
}

}  // namespace

struct ScreenCovers::Cover {
  QRect area;  // the monitor's
  QPointer<QScreen> screen;
  std::unique_ptr<CoverWindow, HideAndDeleteLater> window;
};

ScreenCovers::ScreenCovers(QWidget* form) : form_(form) {
  form_->installEventFilter(this);
  shown_ = form_->isVisible();
  Refit();
}

ScreenCovers::~ScreenCovers() { form_->removeEventFilter(this); }

std::vector<QWidget*> ScreenCovers::Windows() const {
  std::vector<QWidget*> windows;
  for (const auto& cover : covers_)
    if (cover->window) windows.push_back(cover->window.get());
  return windows;
}

bool ScreenCovers::eventFilter(QObject* watched, QEvent* event) {
  if (watched == form_ && (event->type() == QEvent::Show || event->type() == QEvent::Hide)) {
    shown_ = event->type() == QEvent::Show;
    Refit();
  }
  return false;
}

void ScreenCovers::Refit() {
  std::vector<Wanted> wanted;
  if (shown_) {
    const std::vector<TMonitor> monitors = Monitors();
    wanted = OnWayland() ? WantedOnWayland(monitors, form_->screen()) : WantedByArea(monitors, form_->geometry());
  }
  const auto same = [](const Cover& c, const Wanted& w) { return c.area == w.area && c.screen == w.screen; };
  std::erase_if(covers_, [&](const std::unique_ptr<Cover>& c) {
    return std::none_of(wanted.begin(), wanted.end(), [&](const Wanted& w) { return same(*c, w); });
  });

  bool mapped = false;
  for (const Wanted& w : wanted) {
    if (std::any_of(covers_.begin(), covers_.end(), [&](const auto& c) { return same(*c, w); })) continue;
    auto cover = std::make_unique<Cover>(Cover{w.area, w.screen, nullptr});
    cover->window.reset(new CoverWindow(form_));
    // As for the form: the window asks for full screen on its own screen's
    // output (Wayland), and covers the monitor exactly with or without a
    // window manager (X11).
    if (w.screen) cover->window->setScreen(w.screen);
    cover->window->setGeometry(w.area);
    if (!w.uncovered.isEmpty()) cover->window->setMask(w.uncovered);
    cover->window->showFullScreen();
    covers_.push_back(std::move(cover));
    mapped = true;
  }
  if (mapped && form_->isVisible()) form_->raise();
}
