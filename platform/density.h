// Screen density. Qt's own high-DPI scaling draws every picture at half
// resolution on a screen of device pixel ratio 2 and upscales it, so the
// program takes the scaling over: windows, layout and pictures are in device
// pixels, and fonts and margins grow with the screen's dots per inch.
#pragma once

#include <QString>
#include <vector>

class QScreen;

// Switches Qt's scaling off and keeps the QT_SCALE_FACTOR and
// QT_SCREEN_SCALE_FACTORS the user set as part of the density instead. Call
// before the QApplication exists, and RestoreHighDpiEnvironment once it
// does: Qt reads the settings only while it starts, and programs started
// later (the URL opener) get the user's own.
void TakeOverHighDpiScaling();
void RestoreHighDpiEnvironment();

// The screen's dots per inch in device pixels, as fonts and design sizes are
// scaled for it: its logical DPI (Xft.dpi on X11, 96 on Wayland), or 96
// times the factor QT_SCREEN_SCALE_FACTORS gives it, which takes the
// logical DPI's place as it does in Qt; times the Wayland output's scale
// (1 on X11) and the user's QT_SCALE_FACTOR.
int PixelsPerInch(const QScreen& screen);

// One entry of QT_SCREEN_SCALE_FACTORS: a factor for the screen of that
// name, or, without a name, for the screen at the entry's place in Qt's
// list of screens.
struct TScreenFactor {
  QString name;
  double factor = 1;
};
// The variable read as Qt 6 reads it: entries separated by ";", each
// "factor" or "name=factor"; entries whose factor is no positive number are
// left out and take no place.
std::vector<TScreenFactor> ParseScreenScaleFactors(const QString& spec);
// The factor the entries give the screen at index in Qt's list with that
// name, the last matching entry winning; 0 when none names it. Qt never
// scales a screen down: factors below 1 count as 1.
double ScreenScaleFactor(const std::vector<TScreenFactor>& factors, int index, const QString& name);
