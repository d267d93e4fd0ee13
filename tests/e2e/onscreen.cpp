#include "onscreen.h"

#include <algorithm>
#include <cstdlib>

#include "colours.h"
#include "wait.h"

testing::AssertionResult PictureShownAt(XScreen& screen, const Rect& r, std::uint32_t colour,
                                        std::chrono::milliseconds timeout) {
  int wrong = 0, outside = 0;
  const bool shown = WaitFor(
      [&] {
        const Shot shot = screen.Grab(WithRing(r));
        wrong = r.width * r.height - shot.Count(r, Near(colour));
        outside = LitInRing(shot, r);
        return wrong == 0 && outside == 0;
      },
      timeout);
  if (shown) return testing::AssertionSuccess();
  return testing::AssertionFailure() << wrong << " pixels of the picture at " << r.left << "," << r.top << " "
                                     << r.width << "x" << r.height << " and " << outside
                                     << " of the ring around it are off";
}

testing::AssertionResult UrlCentredIn(XScreen& screen, const Rect& row) {
  const Shot shot = screen.Grab(row);
  int first = -1, last = -1;
  for (int y = row.top; y < row.Bottom(); ++y)
    for (int x = row.left; x < row.Right(); ++x)
      if (IsBlue(shot.At(x, y))) {
        if (first < 0 || x < first) first = x;
        last = std::max(last, x);
      }
  if (first < 0) return testing::AssertionFailure() << "no URL at y " << row.top;
  // The underline spans the label.
  if (std::abs(first + last + 1 - (2 * row.left + row.width)) > 2)
    return testing::AssertionFailure() << "URL from x " << first << " to " << last;
  return testing::AssertionSuccess();
}
