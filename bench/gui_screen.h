// How the GUI benchmarks see a picture arrive: through an X connection of
// their own, the middle of the screen stops being black. Pictures are
// measured at the moment the X server has them, not when the client asked.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <stdexcept>

class ScreenCentre {
 public:
  ScreenCentre() : display_(XOpenDisplay(nullptr)) {
    if (!display_) throw std::runtime_error("cannot open the display");
  }
  ~ScreenCentre() { XCloseDisplay(display_); }
  ScreenCentre(const ScreenCentre&) = delete;
  ScreenCentre& operator=(const ScreenCentre&) = delete;

  // Some pixel of the 32 x 32 patch in the middle is clearly not black.
  bool Lit() {
    const Screen* screen = DefaultScreenOfDisplay(display_);
    const int x = WidthOfScreen(screen) / 2 - 16, y = HeightOfScreen(screen) / 2 - 16;
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), x, y, 32, 32, AllPlanes, ZPixmap);
    if (!image) throw std::runtime_error("XGetImage failed");
    bool lit = false;
    for (int j = 0; j < 32 && !lit; ++j)
      for (int i = 0; i < 32 && !lit; ++i) {
        const unsigned long p = XGetPixel(image, i, j);
        lit = (p >> 16 & 0xFF) + (p >> 8 & 0xFF) + (p & 0xFF) > 60;
      }
    XDestroyImage(image);
    return lit;
  }

 private:
  Display* display_;
};
