#include "main.h"

#include <charconv>
#include <utility>

#include "application.h"
#include "exception.h"
#include "jpeg.h"
#include "layout.h"
#include "updatethread.h"

extern const char kMainFormDescription[];

namespace {

constexpr int kSpace = 32;

// The counter's caption as a decimal integer.
int CounterValue(const std::string& caption) {
  int value = 0;
  const char* end = caption.data() + caption.size();
  const auto [stop, error] = std::from_chars(caption.data(), end, value);
  if (caption.empty() || error != std::errc() || stop != end)
    throw EConvertError("'" + caption + "' is not a valid integer value");
  return value;
}

}  // namespace

TfmZibbleSS::TfmZibbleSS() {
  LoadFromDescription(kMainFormDescription,
                      {
                          Field("lbMaterialCopyright", lbMaterialCopyright),
                          Field("lbSSCopyright", lbSSCopyright),
                          Field("imZibble", imZibble),
                          Field("lbLoading", lbLoading),
                          Field("lbPause", lbPause),
                          Field("lbURL", lbURL),
                          Field("tiInit", tiInit),
                          Field("tiLoading", tiLoading),
                          Field("tiUpdate", tiUpdate),
                          Field("lbCounter", lbCounter),
                      },
                      {
                          {"tiInitTimer", TNotifyEvent([this] { tiInitTimer(); })},
                          {"FormKeyDown", TKeyEvent([this](int& key) { FormKeyDown(key); })},
                          {"lbURLClick", TNotifyEvent([this] { lbURLClick(); })},
                          {"FormClose", TNotifyEvent([this] { FormClose(); })},
                          {"tiLoadingTimer", TNotifyEvent([this] { tiLoadingTimer(); })},
                          {"tiUpdateTimer", TNotifyEvent([this] { tiUpdateTimer(); })},
                          {"FormCreate", TNotifyEvent([this] { FormCreate(); })},
                          {"FormResize", TNotifyEvent([this] { FormResize(); })},
                      });
}

TfmZibbleSS::~TfmZibbleSS() {
  // The worker outlives the form.
  if (FUpdater) FUpdater->OnLoadingChanged(nullptr);
}

namespace {

// The worker started before the form, until the start timer takes it over.
TUpdaterThread* g_updater_ahead = nullptr;

}  // namespace

void StartUpdaterAhead() {
  try {
    if (!g_updater_ahead) g_updater_ahead = TUpdaterThread::StartAhead();
  } catch (...) {
    // No thread to be had now: the start timer makes the worker.
  }
}

void TfmZibbleSS::FormCreate() { FFirstPicture = true; }

void TfmZibbleSS::ApplyStartLayout() {
  const auto size = [](const TLabel* l) { return TSize{l->Width(), l->Height()}; };
  const TStartLayout layout = ComputeStartLayout(
      Width(), Height(),
      {size(lbMaterialCopyright), size(lbSSCopyright), size(lbLoading), size(lbPause), size(lbCounter)},
      Margin());
  const auto place = [](TLabel* label, const TBounds& b) {
    label->SetLeft(b.left);
    label->SetTop(b.top);
  };
  place(lbMaterialCopyright, layout.material_copyright);
  lbMaterialCopyright->SetVisible(true);
  place(lbSSCopyright, layout.ss_copyright);
  lbSSCopyright->SetVisible(true);
  place(lbLoading, layout.loading);
  place(lbPause, layout.pause);
  place(lbCounter, layout.counter);
  lbCounter->SetVisible(true);
}

TBand TfmZibbleSS::Band() const {
  const auto bounds_of = [](const TLabel* l) { return TBounds{l->Left(), l->Top(), l->Width(), l->Height()}; };
  return PictureBand(bounds_of(lbPause), bounds_of(lbSSCopyright), Margin());
}

TPictureTarget TfmZibbleSS::Target() const { return {Width(), Band(), Margin(), ScreenDepth()}; }

// Before the start timer has run there is nothing laid out to redo: the
// timer lays the form out for whatever size it has then.
void TfmZibbleSS::FormResize() {
  if (!FUpdater) return;
  ApplyStartLayout();
  if (FShownWidth > 0) PlaceShownPicture(FShownWidth, FShownHeight);
  FUpdater->SetTarget(Target());
}

void TfmZibbleSS::tiInitTimer() {
  tiInit->SetEnabled(false);
  ApplyStartLayout();
  ShowCursor(false);
  // The layout is final now, so the worker can decode each picture at the
  // size ShowPicture will give it.
  if (g_updater_ahead) {
    FUpdater = std::exchange(g_updater_ahead, nullptr);
    FUpdater->SetTarget(Target());
  } else {
    FUpdater = new TUpdaterThread(Target());
  }
  // The loading timer looks again whenever the worker's flag changes, and
  // only then.
  FUpdater->OnLoadingChanged([timer = tiLoading] { timer->Wake(); });
  tiLoading->Wake();
}

// What this handler looks at changes only with the worker's loading flag,
// which wakes the timer (and the start timer wakes it once the worker is
// there): between changes it rests, so a paused show is not woken ten times
// a second, and a picture ready first shows at once.
void TfmZibbleSS::tiLoadingTimer() {
  tiLoading->Rest();
  if (!FUpdater) return;
  lbLoading->SetVisible(FUpdater->Loading());
  if (!lbLoading->Visible() && FFirstPicture) {
    FFirstPicture = false;
    tiUpdateTimer();
  }
}

void TfmZibbleSS::tiUpdateTimer() {
  if (!FUpdater) return;
  // No one sees a new picture while the monitors sleep: nothing is taken, so
  // the worker, its slot full, fetches and decodes nothing either. The timer
  // stays armed, and the show goes on at the first tick after they wake.
  if (DisplaySleeps()) return;
  const bool was_armed = tiUpdate->Enabled();
  tiUpdate->SetEnabled(false);
  // The slideshow timer comes back whatever happens to this picture; arming
  // it restarts the interval, so the next one comes 10 seconds from now.
  try {
    std::string url;
    if (std::unique_ptr<TJPEGImage> picture = FUpdater->TakePicture(url)) ShowPicture(*picture, url);
  } catch (...) {
    if (was_armed) tiUpdate->SetEnabled(true);
    throw;
  }
  if (was_armed) tiUpdate->SetEnabled(true);
}

void TfmZibbleSS::ShowPicture(const TJPEGImage& picture, const std::string& url) {
  imZibble->SetAutoSize(true);
  imZibble->SetPicture(picture);
  imZibble->SetAutoSize(false);
  imZibble->SetStretch(true);
  lbURL->SetCaption(url);
  PlaceShownPicture(imZibble->Width(), imZibble->Height());
  lbURL->SetVisible(true);

  lbCounter->SetCaption(std::to_string(CounterValue(lbCounter->Caption()) + 1));
}

void TfmZibbleSS::PlaceShownPicture(int w, int h) {
  FShownWidth = w;
  FShownHeight = h;
  const int W = Width();
  const int margin = Margin();
  const TBand band = Band();
  const TBounds bounds = PlacePicture(W, band.top, band.height, w, h, margin);
  imZibble->SetWidth(bounds.width);
  imZibble->SetHeight(bounds.height);
  imZibble->SetLeft(bounds.left);
  imZibble->SetTop(bounds.top);

  lbURL->SetLeft(Div(W - lbURL->Width(), 2));
  lbURL->SetTop(imZibble->Top() + imZibble->Height() + margin);
}

void TfmZibbleSS::FormKeyDown(int& key) {
  if (key != kSpace) {
    Close();
    return;
  }
  if (!FUpdater || tiInit->Enabled()) return;
  tiUpdate->SetEnabled(!tiUpdate->Enabled());
  lbPause->SetVisible(!tiUpdate->Enabled());
  ShowCursor(lbPause->Visible());
}

void TfmZibbleSS::lbURLClick() { OpenURL(lbURL->Caption()); }

void TfmZibbleSS::FormClose() {
  if (FUpdater) FUpdater->Terminate();
}
