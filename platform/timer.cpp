#include "timer.h"

#include <QTimer>

#include "exception.h"
#include "formwidget.h"

struct TTimer::Impl {
  QTimer timer;
  unsigned generation = 0;  // ticks of an earlier arming are dropped
  bool pending = false;     // a tick is posted and not yet handled
};

TTimer::TTimer(const TTimerDesign& design, FormWidget& window)
    : TComponent(design.name, window),
      OnTimer(design.on_timer),
      enabled_(design.enabled),
      interval_(design.interval),
      impl_(std::make_unique<Impl>()) {
  QObject::connect(&impl_->timer, &QTimer::timeout, &window, [this] {
    // At most one tick waits per timer, behind paint and input.
    if (impl_->pending) return;
    impl_->pending = true;
    Window().PostTick(*this, impl_->generation);
  });
}

TTimer::~TTimer() = default;

void TTimer::SetEnabled(bool value) {
  // Setting the state a timer already has changes nothing: only a real
  // arming restarts the interval, so re-enabling an armed timer does not
  // put its next tick off.
  if (value == enabled_) return;
  enabled_ = value;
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

void TTimer::Tick(unsigned arming, bool form_painted) {
  impl_->pending = false;
  if (enabled_ && arming == impl_->generation && form_painted && OnTimer) OnTimer();
}

void TTimer::Arm() {
  ++impl_->generation;
  impl_->timer.start(interval_);
  if (!impl_->timer.isActive()) {
    enabled_ = false;
    throw EOutOfResources("Not enough timers available");
  }
}
