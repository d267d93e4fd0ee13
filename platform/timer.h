// A form's timer. Its ticks reach the handler on the UI thread as
// low-priority events posted to a receiver of the timer's own, at most one
// waiting at a time, so paint and input go first. None reaches the handler
// before the form's window has been painted once at its full size, nor after
// it has closed; an error escaping the handler is reported in the error box.
// A timer whose handler has nothing to look at may rest until woken.
#pragma once

#include <memory>

#include "controls.h"

class TTimer : public TComponent {
 public:
  TTimer(const TTimerDesign& design, FormWidget& window);
  ~TTimer() override;
  bool Enabled() const noexcept { return enabled_; }
  // Arming starts the interval afresh. Raises EOutOfResources ("Not enough
  // timers available") when Qt has no timer to give.
  void SetEnabled(bool value);
  int Interval() const noexcept { return interval_; }
  std::function<void()> OnTimer;

  // For a handler that knows nothing can change until something else says
  // so: the timer, still armed, stops ticking until woken. Wake, safe on
  // any thread, has it tick at once and then every interval again. So a
  // timer that polls costs no wake-ups while there is nothing to see, and
  // sees a change as soon as it is told of it.
  void Rest();
  void Wake();

  // For the form: a timer the description leaves enabled starts counting
  // now.
  void Loaded() override;

 private:
  class Receiver;
  struct Impl;
  void Arm();
  // A tick posted while the timer was armed for the arming-th time arrived:
  // the handler runs if the timer is still armed that way and the window
  // has painted.
  void Tick(unsigned arming);
  void Post();
  bool enabled_;
  int interval_;
  std::unique_ptr<Impl> impl_;
};
