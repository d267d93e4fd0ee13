// A form's components and its controls, built from the form's design.
//
// Labels and images are not windows of their own: they draw on the form's
// window, each painting itself when the form paints them, in the order the
// description declares them, later over earlier, on the form's background.
// Their bounds are in the screen's device pixels.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "formloader.h"

class FormWidget;
class QPainter;
class QRect;
class TJPEGImage;
struct TJPEGPixels;
struct TLabelFont;

// Lengths of the description (at its PixelsPerInch) in pixels of the form's
// screen: 8 stays 8 at 96 dpi and becomes 16 at 192.
struct TScale {
  int design_ppi = 96;
  int ppi = 96;
  int operator()(int design_pixels) const noexcept;
};

class TComponent {
 public:
  virtual ~TComponent();
  const std::string& Name() const noexcept { return name_; }
  // For the form: the whole form has been loaded and its fields bound.
  virtual void Loaded() {}

 protected:
  // window is the owning form's, which outlives the component.
  TComponent(std::string name, FormWidget& window);
  FormWidget& Window() const noexcept { return window_; }

 private:
  std::string name_;
  FormWidget& window_;
};

class TControl : public TComponent {
 public:
  int Left() const noexcept { return left_; }
  int Top() const noexcept { return top_; }
  int Width() const noexcept { return width_; }
  int Height() const noexcept { return height_; }
  bool Visible() const noexcept { return visible_; }
  // Left, Top, Width and Height as one rectangle.
  QRect BoundsRect() const;
  void SetLeft(int value) { SetBounds(value, top_, width_, height_); }
  void SetTop(int value) { SetBounds(left_, value, width_, height_); }
  void SetWidth(int value) { SetBounds(left_, top_, value, height_); }
  void SetHeight(int value) { SetBounds(left_, top_, width_, value); }
  void SetVisible(bool value);

  // For the form, in each paint, for every visible control with an area
  // that the paint reaches: first PrepareToPaint for all of them, which
  // returns the part of the bounds the control will cover with opaque
  // pixels, then Paint for each in order. The painter draws in device
  // pixels.
  virtual QRect PrepareToPaint(int screen_depth);
  virtual void Paint(QPainter& painter) = 0;

 protected:
  TControl(std::string name, FormWidget& window, const TDesignBounds& bounds, bool visible, const TScale& scale);
  void SetBounds(int left, int top, int width, int height);
  void Invalidate();  // asks the form's window to repaint this control's rectangle

 private:
  int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
  bool visible_ = true;
};

class TLabel : public TControl {
 public:
  TLabel(const TLabelDesign& design, FormWidget& window, const TScale& scale);
  ~TLabel() override;
  const std::string& Caption() const noexcept { return caption_; }
  // The label takes the size of its text; a right-justified one keeps its
  // right edge, the others their left edge.
  void SetCaption(std::string caption);
  std::function<void()> OnClick;
  // The pointer over the label is the pointing hand.
  bool HandPointer() const noexcept { return hand_pointer_; }

  // For the form: the font at the screen's new density, and the label
  // measured again.
  void Rescale(const TScale& scale);
  void Paint(QPainter& painter) override;

 private:
  void Measure();
  std::string caption_;
  TFont font_;               // at the screen's density
  int design_font_height_;   // the description's
  TAlignment alignment_;
  bool transparent_;
  bool hand_pointer_;
  std::uint32_t color_;      // background of an opaque label
  std::unique_ptr<TLabelFont> drawn_;
};

class TImage : public TControl {
 public:
  TImage(const TImageDesign& design, FormWidget& window, const TScale& scale);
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

  // The picture's pixels as drawn, decoded on the first paint; an error is
  // reported after the paint. Nothing is covered when there is nothing to
  // draw.
  QRect PrepareToPaint(int screen_depth) override;
  void Paint(QPainter& painter) override;

 private:
  bool auto_size_;
  bool stretch_;
  std::unique_ptr<TJPEGImage> picture_;
  const TJPEGPixels* ready_ = nullptr;  // what PrepareToPaint found to draw
};
