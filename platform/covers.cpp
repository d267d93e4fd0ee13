#include "covers.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QRegion>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <algorithm>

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

}  // namespace

struct ScreenCovers::Cover {
  QPointer<QScreen> screen;
  std::unique_ptr<CoverWindow, HideAndDeleteLater> window;
  QRect area;  // the monitor's geometry when the window was shown
};

ScreenCovers::ScreenCovers(QWidget* form, QScreen* form_screen) : form_(form), form_screen_(form_screen) {
  for (QScreen* screen : QGuiApplication::screens()) Watch(screen);
  connect(qGuiApp, &QGuiApplication::screenAdded, this, [this](QScreen* screen) {
    Watch(screen);
    Refit();
  });
  connect(qGuiApp, &QGuiApplication::screenRemoved, this, [this](QScreen* screen) {
    Refit(screen);
    // Qt may still list the monitor while it announces its removal.
    QTimer::singleShot(0, this, [this] { Refit(); });
  });
  form_->installEventFilter(this);
  shown_ = form_->isVisible();
  Refit();
}

ScreenCovers::~ScreenCovers() {
  if (form_) form_->removeEventFilter(this);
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

bool ScreenCovers::eventFilter(QObject* watched, QEvent* event) {
  if (watched == form_ && (event->type() == QEvent::Show || event->type() == QEvent::Hide)) {
    shown_ = event->type() == QEvent::Show;
    Refit();
  }
  return false;
}

void ScreenCovers::Refit(QScreen* gone) {
  const QList<QScreen*> screens = QGuiApplication::screens();
  const auto wanted = [&](QScreen* screen) {
    return screen && screen != gone && screen != form_screen_ && screens.contains(screen) &&
           !screen->geometry().isEmpty();
  };
  std::erase_if(covers_, [&](const std::unique_ptr<Cover>& c) { return !wanted(c->screen); });

  bool mapped = false;
  for (QScreen* screen : screens) {
    if (!wanted(screen)) continue;
    auto it = std::find_if(covers_.begin(), covers_.end(), [&](const auto& c) { return c->screen == screen; });
    if (it == covers_.end()) {
      covers_.push_back(std::make_unique<Cover>(Cover{screen, nullptr, {}}));
      it = covers_.end() - 1;
    }
    Cover& cover = **it;
    const QRect area = screen->geometry();
    // Where a monitor overlaps the form's, the cover leaves the form's part
    // out, whatever the stacking order.
    const QRegion uncovered = QRegion(area) - QRegion(form_->geometry());
    if (!shown_ || uncovered.isEmpty()) {
      cover.window.reset();
      continue;
    }
    if (cover.window && cover.area == area) continue;
    // A full-screen window keeps its size when its monitor changes mode, so
    // a resized monitor gets a new window.
    cover.window.reset(new CoverWindow(form_));
    cover.area = area;
    // As for the form: covers the monitor exactly with or without a window
    // manager.
    cover.window->setGeometry(area);
    if (uncovered != QRegion(area)) cover.window->setMask(uncovered.translated(-area.topLeft()));
    cover.window->showFullScreen();
    mapped = true;
  }
  if (mapped && form_->isVisible()) form_->raise();
}
