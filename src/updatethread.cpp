#include "updatethread.h"

#include "jpeg.h"
#include "zibblezdll.h"

namespace {

// After an item the library handed out and the program refused. The library
// pauses after its own failures only, so a folder whose one picture is
// refused would otherwise be read again at full speed, without end.
constexpr unsigned kRefusedPauseMs = 500;

// The depth the first picture is read for before the window is up; screens
// of 8 bits or fewer, which Qt 6 does not draw on, read it again.
constexpr int kTrueColour = 24;

}  // namespace

TUpdaterThread::TUpdaterThread(TPictureTarget target) : FTarget(target) { Start(); }

TUpdaterThread::TUpdaterThread(TAhead) : FTargetKnown(false) { Start(); }

TUpdaterThread* TUpdaterThread::StartAhead() { return new TUpdaterThread(TAhead{}); }

// Runs only once the body has finished (see TThread), so the slot is ours.
TUpdaterThread::~TUpdaterThread() = default;

std::unique_ptr<TJPEGImage> TUpdaterThread::TakePicture(std::string& url) {
  const std::lock_guard lock(FLock);
  if (!FPicture) return nullptr;
  url = std::move(FURL);
  FURL.clear();
  FReady = false;
  FWake.notify_all();
  return std::move(FPicture);
}

void TUpdaterThread::SetTarget(const TPictureTarget& target) {
  const std::lock_guard lock(FLock);
  if (target == FTarget && FTargetKnown) return;
  FTarget = target;
  FTargetKnown = true;
  FWake.notify_all();
  if (!FPicture) return;
  // Loading again until the worker has it ready for the new size, so the
  // UI does not take the empty slot for a stored picture.
  FStale = std::move(FPicture);
  FStaleURL = std::move(FURL);
  FURL.clear();
  FReady = false;
  SetLoading(true);
}

void TUpdaterThread::OnLoadingChanged(std::function<void()> changed) {
  const std::lock_guard lock(FLock);
  FLoadingChanged = std::move(changed);
}

void TUpdaterThread::Terminate() noexcept {
  TThread::Terminate();
  // Under the lock, so that a wait that has just found no stop request is
  // already waiting when the notice comes.
  const std::lock_guard lock(FLock);
  FWake.notify_all();
}

void TUpdaterThread::SetLoading(bool loading) {
  if (FLoading.exchange(loading) != loading && FLoadingChanged) FLoadingChanged();
}

bool TUpdaterThread::WaitUntil(const std::function<bool()>& ready) {
  std::unique_lock lock(FLock);
  FWake.wait(lock, [&] { return Terminated() || ready(); });
  return !Terminated();
}

TPictureTarget TUpdaterThread::Target() {
  const std::lock_guard lock(FLock);
  return FTarget;
}

bool TUpdaterThread::TargetKnown() {
  const std::lock_guard lock(FLock);
  return FTargetKnown;
}

std::unique_ptr<TJPEGImage> TUpdaterThread::TakeStale(std::string& url) {
  const std::lock_guard lock(FLock);
  if (FStale) url = std::move(FStaleURL);
  FStaleURL.clear();
  return std::move(FStale);
}

bool TUpdaterThread::Store(std::unique_ptr<TJPEGImage>& picture, std::string& url, const TPictureTarget& target) {
  const std::lock_guard lock(FLock);
  if (target != FTarget) return false;
  FPicture = std::move(picture);
  FURL = std::move(url);
  FReady = true;
  // Under the lock, so that SetTarget's "loading again" is never undone by
  // a store it has already emptied.
  SetLoading(false);
  return true;
}

void TUpdaterThread::Prepare(TJPEGImage& picture, const TPictureTarget& target) noexcept {
  if (target.screen_width <= 0) return;
  const TBounds drawn = PlacePicture(target.screen_width, target.band.top, target.band.height, picture.Width(),
                                     picture.Height(), target.margin);
  // Placed at no size, the picture is never drawn; preparing it would decode
  // it whole, at its natural size.
  if (drawn.width <= 0 || drawn.height <= 0) return;
  picture.Prepare(target.screen_depth, drawn.width, drawn.height);
}

std::unique_ptr<TJPEGImage> TUpdaterThread::Fetch(std::string& url) {
  TFetchOutcome outcome = TFetchOutcome::kLibraryFailed;
  std::unique_ptr<TJPEGImage> picture;
  try {
    picture = FetchRandomPicture(url, &outcome);
  } catch (...) {
    // A negative size, or memory exhausted: the item is skipped like any
    // other that gives no picture, and the show goes on.
  }
  if (!picture && outcome == TFetchOutcome::kRefused) Sleep(kRefusedPauseMs);
  return picture;
}

// FLoading stays true from one failed attempt to the next: dropping it
// between them would let the UI take the gap for a stored picture.
void TUpdaterThread::Execute() {
  RunInBackground();
  // A picture fetched for a window that has no room by now waits here.
  std::unique_ptr<TJPEGImage> picture;
  std::string url;
  // Nothing wakes the worker but a change it must act on: a paused show
  // costs no wake-ups.
  while (WaitUntil([this] { return HasWork(); })) {
    {
      const std::lock_guard lock(FLock);
      SetLoading(true);
    }
    if (!picture) picture = TakeStale(url);
    if (!picture) picture = Fetch(url);
    if (!picture) continue;
    if (!TargetKnown()) {
      picture->ReadAhead(kTrueColour);
      if (!WaitUntil([this] { return FTargetKnown; })) break;
    }
    // The window may take another size while a picture is prepared for the
    // old one; it is then prepared again, here.
    for (TPictureTarget target = Target(); target.HasRoom(); target = Target()) {
      Prepare(*picture, target);
      if (Store(picture, url, target)) break;
    }
    // Kept for a window with room: the scans read ahead are a dozen bytes
    // a pixel, the compressed picture one or two.
    if (picture) picture->ForgetReadAhead();
  }
}
