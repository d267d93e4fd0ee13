// Forms and their controls, loaded from a form description.
//
// A form owns its controls. Labels and images are not windows of their own:
// the form draws them in the order the description declares them, later
// over earlier, on its background. Timers tick on the UI thread as
// low-priority events, so paint and input go first, and no tick reaches a
// handler before the form has been painted once at its full size.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

class TJPEGImage;
class TForm;
struct TFormObject;
struct TFormProperty;
class FormWidget;
class HostWindow;
class MonitorWatch;
class ScreenCovers;

class TComponent {
 public:
  virtual ~TComponent();
  const std::string& Name() const noexcept { return name_; }

 protected:
  friend class TForm;
  friend class FormWidget;
  TForm* owner_ = nullptr;
  std::string name_;
};

class TControl : public TComponent {
 public:
  int Left() const noexcept { return left_; }
  int Top() const noexcept { return top_; }
  int Width() const noexcept { return width_; }
  int Height() const noexcept { return height_; }
  bool Visible() const noexcept { return visible_; }
  void SetLeft(int value) { SetBounds(value, top_, width_, height_); }
  void SetTop(int value) { SetBounds(left_, value, width_, height_); }
  void SetWidth(int value) { SetBounds(left_, top_, value, height_); }
  void SetHeight(int value) { SetBounds(left_, top_, width_, value); }
  void SetVisible(bool value);

 protected:
  friend class TForm;
  friend class FormWidget;
  void SetBounds(int left, int top, int width, int height);
  void Invalidate();  // asks the form to repaint this control's rectangle
  int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
  bool visible_ = true;
};

enum class TAlignment { LeftJustify, RightJustify, Center };

struct TFont {
  std::string name = "Tahoma";
  int height = -11;  // negative: character height in pixels
  bool bold = false;
  bool underline = false;
  std::uint32_t color = 0x000000;  // 0xRRGGBB
};

class TLabel : public TControl {
 public:
  TLabel();
  ~TLabel() override;
  const std::string& Caption() const noexcept { return caption_; }
  // The label takes the size of its text; a right-justified one keeps its
  // right edge, the others their left edge.
  void SetCaption(std::string caption);
  std::function<void()> OnClick;

 private:
  friend class TForm;
  friend class FormWidget;
  struct Impl;
  void Measure();
  std::string caption_;
  TFont font_;
  int design_font_height_ = -11;  // the description's, before scaling
  TAlignment alignment_ = TAlignment::LeftJustify;
  bool transparent_ = false;
  bool hand_cursor_ = false;
  std::uint32_t color_ = 0;  // background of an opaque label
  std::unique_ptr<Impl> impl_;
};

class TImage : public TControl {
 public:
  TImage();
  ~TImage() override;
  bool AutoSize() const noexcept { return auto_size_; }
  void SetAutoSize(bool value) { auto_size_ = value; }
  bool Stretch() const noexcept { return stretch_; }
  void SetStretch(bool value);
  // Copies the picture, sharing its bytes and any pixels already prepared
  // for drawing, so a picture prepared at the control's size is not decoded
  // again.
  // With AutoSize the control takes the picture's size when both sides are
  // above 0.
  void SetPicture(const TJPEGImage& picture);

 private:
  friend class TForm;
  friend class FormWidget;
  struct Impl;
  bool auto_size_ = false;
  bool stretch_ = false;
  std::unique_ptr<Impl> impl_;
};

class TTimer : public TComponent {
 public:
  TTimer();
  ~TTimer() override;
  bool Enabled() const noexcept { return enabled_; }
  // Arming starts the interval afresh. Raises EOutOfResources ("Not enough
  // timers available") when Qt has no timer to give.
  void SetEnabled(bool value);
  int Interval() const noexcept { return interval_; }
  std::function<void()> OnTimer;

 private:
  friend class TForm;
  friend class FormWidget;
  struct Impl;
  void Arm();
  bool enabled_ = true;
  int interval_ = 1000;
  std::unique_ptr<Impl> impl_;
};

using TNotifyEvent = std::function<void()>;
// A key as the form's handlers see it: a small integer code of the
// platform layer's own, not an X keysym or a Qt::Key (space 32, Tab 9,
// Shift 16, Ctrl 17, Alt 18, Escape 27, F10 121, letters and digits their
// upper-case ASCII code). The slideshow's key rules are written in these
// fixed numbers, which keeps src/ free of Qt's headers.
using TKeyEvent = std::function<void(int& key)>;
using TEventHandler = std::variant<TNotifyEvent, TKeyEvent>;
using THandlers = std::map<std::string, TEventHandler>;  // by the names the description uses

// Binds a form field to the component of the same name in the description.
struct TFieldBinding {
  std::string name;
  std::function<bool(TComponent*)> assign;  // false when the kind differs
};
template <class T>
TFieldBinding Field(std::string name, T*& field) {
  return {std::move(name), [&field](TComponent* c) { return (field = dynamic_cast<T*>(c)) != nullptr; }};
}

class TForm {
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
  int Scaled(int design_pixels) const noexcept;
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
  // One loader for the form's own properties and one for each kind of
  // control the description may hold.
  void LoadFormProperties(const TFormObject& root, const THandlers& handlers, TFont& font, TNotifyEvent& on_create);
  // A control's design bounds, scaled for the screen; false for another property.
  bool LoadBounds(TControl& control, const TFormProperty& property) const;
  std::unique_ptr<TLabel> LoadLabel(const TFormObject& object, const THandlers& handlers, const TFont& form_font) const;
  std::unique_ptr<TImage> LoadImage(const TFormObject& object) const;
  std::unique_ptr<TTimer> LoadTimer(const TFormObject& object, const THandlers& handlers);
  void BindFields(const std::vector<TFieldBinding>& fields) const;

  friend class FormWidget;
  friend class TControl;
  // The window's size or screen changed: scales the fonts for the screen's
  // density and runs the resize handler when the form's size or density
  // differ from the last time (not at the first show: the start timer lays
  // the form out then). Its monitor took another mode, the form moved to
  // another monitor, or the window it was handed resized.
  void WindowChanged();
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
  std::string caption_;
  int design_left_ = 0, design_top_ = 0, design_width_ = 0, design_height_ = 0;
  int design_ppi_ = 96, ppi_ = 96;
  std::uint32_t color_ = 0;
  bool embedded_ = false;
  TNotifyEvent on_close_;
  TNotifyEvent on_resize_;  // the window has a new size
  TKeyEvent on_key_down_;
};
