// A form's timer. Its ticks reach the handler on the UI thread as
// low-priority events posted to the form's window, at most one waiting at a
// time, so paint and input go first; and none reaches the handler before
// the form has been painted once at its full size.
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

  // For the form: a timer the description leaves enabled starts counting
  // now.
  void Loaded() override;
  // For the form: a tick posted while the timer was armed for the arming-th
  // time arrived. It runs the handler if the timer is still armed that way
  // and the form has been painted at its full size.
  void Tick(unsigned arming, bool form_painted);

 private:
  struct Impl;
  void Arm();
  bool enabled_;
  int interval_;
  std::unique_ptr<Impl> impl_;
};
