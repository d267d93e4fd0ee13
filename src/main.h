// The screen saver's window: the fixed text lines, the picture with its URL
// beneath it and the counter, driven by three timers and the keyboard.
#pragma once

#include <memory>
#include <string>

#include "forms.h"
#include "layout.h"

class TJPEGImage;
class TUpdaterThread;
struct TPictureTarget;

// Starts the worker before the form is created, so that the first picture
// is fetched and read while Qt starts and the window comes up; the form's
// start timer takes it over instead of creating one. At most one.
void StartUpdaterAhead();

class TfmZibbleSS : public TForm {
 public:
  TfmZibbleSS();
  ~TfmZibbleSS() override;

  TLabel* lbMaterialCopyright = nullptr;
  TLabel* lbSSCopyright = nullptr;
  TImage* imZibble = nullptr;
  TLabel* lbLoading = nullptr;
  TLabel* lbPause = nullptr;
  TLabel* lbURL = nullptr;
  TTimer* tiInit = nullptr;
  TTimer* tiLoading = nullptr;
  TTimer* tiUpdate = nullptr;
  TLabel* lbCounter = nullptr;

  void tiInitTimer();
  void FormKeyDown(int& key);
  void lbURLClick();
  void FormClose();
  void tiLoadingTimer();
  void tiUpdateTimer();
  void FormCreate();
  // The window took another size or density: its monitor changed mode, the
  // form moved to another monitor, or the window it was handed resized. Lays
  // the form out as a fresh start would (the fixed lines, the picture on the
  // screen and its URL) and tells the worker where pictures go from now on.
  void FormResize();

  // Puts the picture on the screen, scaled into the band, with its URL
  // beneath it, and counts it. The caller keeps its picture object.
  void ShowPicture(const TJPEGImage& picture, const std::string& url);
  // Places the fixed text lines for the window's current size.
  void ApplyStartLayout();

  TUpdaterThread* Updater() const noexcept { return FUpdater; }

 private:
  // The layout's margin: 8 pixels at 96 dpi, scaled with the fonts.
  int Margin() const { return Scaled(8); }
  // The band between the pause label and the lower credit line.
  TBand Band() const;
  // Where the worker prepares pictures for.
  TPictureTarget Target() const;
  // Places the picture of natural size w x h in the band and its URL
  // beneath it.
  void PlaceShownPicture(int w, int h);

  // Never destroyed: the worker may still be inside a library call when the
  // process ends.
  TUpdaterThread* FUpdater = nullptr;
  bool FFirstPicture = false;
  // The natural size the shown picture was placed from; 0 before the first.
  int FShownWidth = 0, FShownHeight = 0;
};
