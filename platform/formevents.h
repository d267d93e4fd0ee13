// What a form's window tells its form. The window (formwidget.h) turns Qt's
// events into these calls and knows nothing else of the form; the form
// implements them and drives its window in turn. Points and regions are in
// the screen's device pixels, as the form's bounds are.
#pragma once

class QPainter;
class QPoint;
class QRegion;

class FormEvents {
 public:
  // Paints the region with a painter that draws in device pixels, clipped
  // to it.
  virtual void Paint(QPainter& painter, const QRegion& region) = 0;
  // A key went down; key is the form's code for it (see TKeyEvent).
  virtual void KeyDown(int key) = 0;
  // A mouse button went down or up; left tells the left button from the
  // others.
  virtual void MouseDown(const QPoint& where, bool left) = 0;
  virtual void MouseUp(const QPoint& where, bool left) = 0;
  // The second press of a double click, which is no click of its own.
  virtual void DoubleClick() = 0;
  // Whether the pointer over where is the pointing hand.
  virtual bool HandPointerAt(const QPoint& where) const = 0;
  // The window is closing.
  virtual void Closing() = 0;
  // The window's size or screen changed, or its first paint at its full
  // size has finished.
  virtual void WindowChanged() = 0;

 protected:
  ~FormEvents() = default;
};
