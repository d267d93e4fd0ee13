// How the GUI benchmarks see the screen: through an X connection of their
// own, reading back what the X server holds. Pictures are measured at the
// moment the server has them, not when the client asked.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

class ScreenReader {
 public:
  ScreenReader() : display_(XOpenDisplay(nullptr)) {
    if (!display_) throw std::runtime_error("cannot open the display");
    // A window that goes away while it is looked at is no error here.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  ~ScreenReader() { XCloseDisplay(display_); }
  ScreenReader(const ScreenReader&) = delete;
  ScreenReader& operator=(const ScreenReader&) = delete;

  Display* Get() const noexcept { return display_; }
  int Width() const { return WidthOfScreen(DefaultScreenOfDisplay(display_)); }
  int Height() const { return HeightOfScreen(DefaultScreenOfDisplay(display_)); }

  // The pixels of a rectangle, 0xRRGGBB, row by row.
  std::vector<std::uint32_t> Grab(int x, int y, int width, int height) {
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), x, y, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (!image) throw std::runtime_error("XGetImage failed");
    std::vector<std::uint32_t> pixels;
    pixels.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int j = 0; j < height; ++j)
      for (int i = 0; i < width; ++i) pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image, i, j)) & 0xFFFFFF);
    XDestroyImage(image);
    return pixels;
  }

  static bool Bright(std::uint32_t p) { return (p >> 16 & 0xFF) + (p >> 8 & 0xFF) + (p & 0xFF) > 60; }

  // Some pixel of the 32 x 32 patch in the middle of the screen is clearly
  // not black.
  bool CentreLit() {
    for (const std::uint32_t p : Grab(Width() / 2 - 16, Height() / 2 - 16, 32, 32))
      if (Bright(p)) return true;
    return false;
  }

  // Five rows across the whole width, at 10 % to 90 % of the height, every
  // fourth pixel: a picture is whole on the screen when these match the
  // final frame, not just its middle.
  std::vector<std::uint32_t> Rows() {
    std::vector<std::uint32_t> rows;
    for (int k = 1; k <= 9; k += 2) {
      const std::vector<std::uint32_t> row = Grab(0, Height() * k / 10, Width(), 1);
      for (std::size_t i = 0; i < row.size(); i += 4) rows.push_back(row[i]);
    }
    return rows;
  }

  // A viewable window is a direct child of the root (no window manager).
  bool WindowMapped() {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count)) return false;
    bool mapped = false;
    for (unsigned i = 0; i < count && !mapped; ++i) {
      XWindowAttributes attributes;
      mapped = XGetWindowAttributes(display_, children[i], &attributes) && attributes.map_state == IsViewable;
    }
    if (children) XFree(children);
    return mapped;
  }

 private:
  Display* display_;
};
