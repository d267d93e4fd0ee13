// The Qt window behind a TForm. Internal to the layer; tests use it to
// drive and grab the form.
#pragma once

#include <QWidget>

class TForm;
class TImage;
class TLabel;
struct TJPEGPixels;
class TTimer;

class FormWidget : public QWidget {
 public:
  explicit FormWidget(TForm* form);

  // True once a paint at the full target size has finished; ticks wait
  // for it.
  bool PaintedFull() const noexcept { return painted_full_; }
  void SetTargetSize(QSize size) { target_size_ = size; }
  // Posts one tick of the timer unless one is pending already.
  void PostTick(TTimer* timer, unsigned generation);

  // Device pixels per unit of Qt's window coordinates: the Wayland output's
  // scale, 1 on X11 where Qt's own scaling is off. The form and its
  // controls live in device pixels; Qt's events and updates do not.
  qreal PixelRatio() const;
  // A rectangle of device pixels as the window coordinates that cover it.
  QRect ToWindow(const QRect& device) const;

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  // Gives the window the pointer it shows where the pointer is: none while
  // the pointer is hidden, the pointing hand over a clickable label, else
  // the arrow. On X11 the application-wide hidden pointer covers it.
  void UpdatePointer();
  QPoint ToDevice(QPointF window) const;
  TLabel* ClickableLabelAt(QPoint device) const;
  // The picture's pixels as drawn, decoding them on the first paint; an
  // error is reported after the paint. None when there is nothing to draw.
  const TJPEGPixels* PicturePixels(TImage* image, int depth);
  TForm* form_;
  TLabel* pressed_label_ = nullptr;
  QPoint pointer_;  // where the pointer was last seen over the window, in device pixels
  QSize target_size_;
  bool painted_full_ = false;
};

// The form's key code of a Qt key (see TKeyEvent): space 32, Tab 9, Shift
// 16, letters their upper-case ASCII code, and so on; every key gets a
// non-zero code.
int VirtualKeyOf(int qt_key);
