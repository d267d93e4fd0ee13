// What the controls keep of Qt, shared by the controls and the window that
// draws them. Internal to the layer.
#pragma once

#include <QFont>
#include <QTimer>
#include <memory>

#include "forms.h"
#include "jpeg.h"

struct TLabel::Impl {
  QFont font;
  int win_ascent = 0;   // from the OS/2 usWin metrics: the label's height
  int win_height = 0;   // is the line height the layout was designed with
  int qt_ascent = 0;    // Qt's own ascent, to shift the baseline to win_ascent
};

struct TImage::Impl {
  std::unique_ptr<TJPEGImage> picture;
};

struct TTimer::Impl {
  QTimer timer;
  unsigned generation = 0;  // ticks of an earlier arming are dropped
  bool pending = false;     // a tick is posted and not yet handled
};
