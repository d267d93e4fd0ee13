// The desktop's monitors, and a watch that says when they change. On X11
// they come from the X server's RandR monitors, since Qt 6.4 reports
// monitors that come and go but not a new mode on one that stays; elsewhere
// (Wayland) from Qt's screens, and no X11 call runs.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QTimer>
#include <functional>
#include <vector>

class QScreen;

struct TMonitor {
  QString name;  // the output's, as Qt names its screen: "DP-1", "HEADLESS-1"
  QRect area;    // in Qt's window coordinates
  bool primary = false;
  QPointer<QScreen> screen;  // Qt's screen for it; none while Qt lags behind
};

// The monitors as they are now; the primary one, if any, is marked.
std::vector<TMonitor> Monitors();

// Calls changed once the event loop is back after monitors were plugged in,
// removed or given another mode; several changes at once give one call.
class MonitorWatch : public QObject, public QAbstractNativeEventFilter {
 public:
  explicit MonitorWatch(std::function<void()> changed);
  ~MonitorWatch() override;

 protected:
  bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

 private:
  void Watch(QScreen* screen);
  std::function<void()> changed_;
  QTimer pending_;
  int randr_first_event_ = -1;  // X11 only
};
