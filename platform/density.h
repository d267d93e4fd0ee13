// Screen density. Qt's own high-DPI scaling draws every picture at half
// resolution on a screen of device pixel ratio 2 and upscales it, so the
// program takes the scaling over: windows, layout and pictures are in device
// pixels, and fonts and margins grow with the screen's dots per inch.
#pragma once

class QScreen;

// Switches Qt's scaling off and keeps a QT_SCALE_FACTOR the user set as part
// of the density instead. Call before the QApplication exists, and
// RestoreHighDpiEnvironment once it does: Qt reads the settings only while
// it starts, and programs started later (the URL opener) get the user's own.
void TakeOverHighDpiScaling();
void RestoreHighDpiEnvironment();

// The screen's dots per inch, as fonts and design sizes are scaled for it:
// the logical DPI (Xft.dpi on X11) times the user's QT_SCALE_FACTOR.
int PixelsPerInch(const QScreen& screen);
