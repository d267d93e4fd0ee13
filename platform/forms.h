// Forms, loaded from a form description.
//
// A form owns its components and its window (formwidget.h), which it
// drives: it shows the window over a monitor or inside a host's window and
// keeps it there. The window hands Qt's events back to the form through
// FormEvents only; the form paints its background and has each control
// paint itself.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "controls.h"
#include "formevents.h"
#include "formloader.h"
#include "timer.h"

class FormWidget;
class HostWindow;
class MonitorWatch;
class ScreenCovers;

// Binds a form field to the component of the same name in the description.
struct TFieldBinding {
  std::string name;
  std::function<bool(TComponent*)> assign;  // false when the kind differs
};
template <class T>
TFieldBinding Field(std::string name, T*& field) {
  return {std::move(name), [&field](TComponent* c) { return (field = dynamic_cast<T*>(c)) != nullptr; }};
}

class TForm : private FormEvents {
 public:
  virtual ~TForm();
  TForm(const TForm&) = delete;
  TForm& operator=(const TForm&) = delete;

  // In the screen's device pixels, as every control's bounds: on a Wayland
  // output of scale 2 twice Qt's window size.
  int Width() const noexcept;
  int Height() const noexcept;
  // Bits a pixel of the screen the form is on.
  int ScreenDepth() const noexcept;
  // A length in the description's pixels (at its PixelsPerInch) in pixels
  // of the form's screen: 8 stays 8 at 96 dpi and becomes 16 at 192.
  int Scaled(int design_pixels) const noexcept { return scale_(design_pixels); }
  // Shows the form borderless and covering the monitor its design
  // rectangle lies on, and every other monitor black. The form follows that
  // monitor: a new mode resizes it, and when the monitor goes the form
  // moves to the primary one.
  void Show();
  // Shows the form inside a window another program handed over, at that
  // window's size and following it: no covers, and the pointer and the
  // keyboard focus are left to that program.
  void ShowIn(HostWindow& host);
  // Runs the close handler, then closes the window; the event loop ends.
  void Close();

  FormWidget* Widget() const noexcept { return widget_.get(); }
  ScreenCovers* Covers() const noexcept { return covers_.get(); }

 protected:
  TForm();
  // Creates the components of the description, stores each into the field
  // bound to its name and connects the named event handlers; then runs the
  // create handler. Raises Exception on a malformed description.
  void LoadFromDescription(std::string_view description, const std::vector<TFieldBinding>& fields,
                           const THandlers& handlers);

 private:
  void Paint(QPainter& painter, const QRegion& region) override;
  void KeyDown(int key) override;
  void MouseDown(const QPoint& where, bool left) override;
  void MouseUp(const QPoint& where, bool left) override;
  void DoubleClick() override;
  bool HandPointerAt(const QPoint& where) const override;
  void Closing() override;
  // Scales the fonts for the screen's density and runs the resize handler
  // when the form's size or density differ from the last time (not at the
  // first show: the start timer lays the form out then). Its monitor took
  // another mode, the form moved to another monitor, or the window it was
  // handed resized.
  void WindowChanged() override;

  std::unique_ptr<TComponent> Create(const TComponentDesign& design);
  void BindFields(const std::vector<TFieldBinding>& fields) const;
  // The topmost visible label under the point, if it is clickable.
  TLabel* ClickableLabelAt(const QPoint& where) const;
  // Scales every label's font for ppi and measures the label again.
  void Rescale(int ppi);
  // Moves and sizes the window over its monitor as it is now, or over the
  // primary monitor when its own has gone.
  void FollowMonitor();

  std::unique_ptr<FormWidget> widget_;
  std::unique_ptr<MonitorWatch> monitors_;
  std::unique_ptr<ScreenCovers> covers_;  // goes before the window it watches
  std::string monitor_;  // the name of the monitor the form covers
  int reported_width_ = 0, reported_height_ = 0, reported_ppi_ = 0;  // what the resize handler last saw
  std::vector<std::unique_ptr<TComponent>> components_;
  TDesignBounds design_;
  TScale scale_;
  std::uint32_t color_ = 0;
  TNotifyEvent on_close_;
  TNotifyEvent on_resize_;  // the window has a new size
  TKeyEvent on_key_down_;
  TLabel* pressed_label_ = nullptr;  // under the left button's press
};
