#include "screenlayout.h"

#include "layout.h"

Rect ScreenLayout::Picture(int w, int h) const {
  const Rect band = Band();
  const TBounds b = PlacePicture(screen.width, band.top - screen.top, band.height, w, h, 8);
  return {screen.left + b.left, screen.top + b.top, b.width, b.height};
}
