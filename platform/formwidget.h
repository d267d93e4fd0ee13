// The Qt window behind a TForm. It turns Qt's events into the form's
// (formevents.h) and draws what the form paints. Internal to the layer;
// tests use it to drive and grab the form.
#pragma once

#include <QWidget>
#include <exception>

class FormEvents;

class FormWidget : public QWidget {
 public:
  explicit FormWidget(FormEvents& events);

  // True from the end of a paint at the full target size until the window
  // closes; the form's timers tick only meanwhile.
  bool PaintedFull() const noexcept { return painted_full_; }
  void SetTargetSize(QSize size) { target_size_ = size; }
  // Inside a window another program handed over, the pointer is that
  // program's.
  void SetEmbedded() noexcept { embedded_ = true; }
  // Repaints the device pixels of rect once the event loop is back.
  void Invalidate(const QRect& device);
  // Before the window first maps: creates it and its pixels (Qt's backing
  // store, memory shared with the X server) at its size, and faults those
  // pages in with one call. Touched page by page by the first paint they
  // cost some 20 ms here, in a virtual machine where a page fault is dear:
  // time a key pressed just after the window maps would wait.
  void FaultInPixels();
  // Reports an error in the error box once the paint under way is done: the
  // box's modal event loop must not run inside a paint.
  void ReportAfterPaint(std::exception_ptr error);

  // Device pixels per unit of Qt's window coordinates: the Wayland output's
  // scale, 1 on X11 where Qt's own scaling is off. The form and its
  // controls live in device pixels; Qt's events and updates do not.
  qreal PixelRatio() const;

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
  // the pointer is hidden, the pointing hand where the form says so, else
  // the arrow. On X11 the application-wide hidden pointer covers it.
  void UpdatePointer();
  // A rectangle of device pixels as the window coordinates that cover it.
  QRect ToWindow(const QRect& device) const;
  QPoint ToDevice(QPointF window) const;
  FormEvents& events_;
  QPoint pointer_;  // where the pointer was last seen over the window, in device pixels
  QSize target_size_;
  bool painted_full_ = false;
  bool embedded_ = false;
};

// The form's key code of a Qt key (see TKeyEvent): space 32, Tab 9, Shift
// 16, letters their upper-case ASCII code, and so on; every key gets a
// non-zero code.
int VirtualKeyOf(int qt_key);
