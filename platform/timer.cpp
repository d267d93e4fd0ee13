#include "timer.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>
#include <QTimer>

#include "errorbox.h"
#include "exception.h"
#include "formwidget.h"

namespace {

const QEvent::Type kTickEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
const QEvent::Type kWakeEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

class TickEvent : public QEvent {
 public:
  explicit TickEvent(unsigned arming) : QEvent(kTickEvent), arming(arming) {}
  const unsigned arming;
};

}  // namespace

// Where the timer's ticks wait in Qt's queue. It goes with the timer, and
// Qt drops the ticks still posted to it then.
class TTimer::Receiver : public QObject {
 public:
  explicit Receiver(TTimer& timer) : timer_(timer) {}

 protected:
  bool event(QEvent* event) override {
    if (event->type() == kWakeEvent) {
      timer_.Wake();
      return true;
    }
    if (event->type() != kTickEvent) return QObject::event(event);
    const unsigned arming = static_cast<const TickEvent*>(event)->arming;
    RunReportingErrors([&] { timer_.Tick(arming); });
    return true;
  }

 private:
  TTimer& timer_;
};

struct TTimer::Impl {
  explicit Impl(TTimer& timer) : receiver(timer) {}
  Receiver receiver;
  QTimer timer;
  unsigned generation = 0;  // ticks of an earlier arming are dropped
  bool pending = false;     // a tick is posted and not yet handled
  bool resting = false;
};

TTimer::TTimer(const TTimerDesign& design, FormWidget& window)
    : TComponent(design.name, window),
      OnTimer(design.on_timer),
      enabled_(design.enabled),
      interval_(design.interval),
      impl_(std::make_unique<Impl>(*this)) {
  QObject::connect(&impl_->timer, &QTimer::timeout, &impl_->receiver, [this] { Post(); });
}

// At most one tick waits per timer, behind paint and input.
void TTimer::Post() {
  if (impl_->pending) return;
  impl_->pending = true;
  QCoreApplication::postEvent(&impl_->receiver, new TickEvent(impl_->generation), Qt::LowEventPriority);
}

void TTimer::Rest() {
  if (!enabled_ || impl_->resting) return;
  impl_->resting = true;
  impl_->timer.stop();
}

void TTimer::Wake() {
  if (QThread::currentThread() != impl_->receiver.thread()) {
    QCoreApplication::postEvent(&impl_->receiver, new QEvent(kWakeEvent));
    return;
  }
  if (!impl_->resting) return;
  impl_->resting = false;
  if (!enabled_) return;
  impl_->timer.start(interval_);
  Post();
}

TTimer::~TTimer() = default;

void TTimer::SetEnabled(bool value) {
  // Setting the state a timer already has changes nothing: only a real
  // arming restarts the interval, so re-enabling an armed timer does not
  // put its next tick off.
  if (value == enabled_) return;
  enabled_ = value;
  impl_->resting = false;
  if (value) {
    Arm();
  } else {
    impl_->timer.stop();
    ++impl_->generation;
  }
}

void TTimer::Loaded() {
  if (enabled_) Arm();
}

void TTimer::Tick(unsigned arming) {
  impl_->pending = false;
  if (enabled_ && arming == impl_->generation && Window().PaintedFull() && OnTimer) OnTimer();
}

void TTimer::Arm() {
  ++impl_->generation;
  impl_->timer.start(interval_);
  if (!impl_->timer.isActive()) {
    enabled_ = false;
    throw EOutOfResources("Not enough timers available");
  }
}
