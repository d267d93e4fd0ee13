#include "updatethread.h"

#include "jpeg.h"
#include "zibblezdll.h"

TUpdaterThread::TUpdaterThread(TPictureTarget target) : FTarget(target) { Start(); }

// Runs only once the body has finished (see TThread), so the slot is ours.
TUpdaterThread::~TUpdaterThread() = default;

std::unique_ptr<TJPEGImage> TUpdaterThread::TakePicture(std::string& url) {
  const std::lock_guard lock(FLock);
  if (!FPicture) return nullptr;
  url = std::move(FURL);
  FURL.clear();
  FReady = false;
  return std::move(FPicture);
}

bool TUpdaterThread::Ready() {
  const std::lock_guard lock(FLock);
  return FReady;
}

void TUpdaterThread::Prepare(TJPEGImage& picture) const noexcept {
  if (FTarget.screen_width <= 0) return;
  const TBounds drawn = PlacePicture(FTarget.screen_width, FTarget.band.top, FTarget.band.height,
                                     picture.Width(), picture.Height(), FTarget.margin);
  picture.Prepare(FTarget.screen_depth, drawn.width, drawn.height);
}

// FLoading stays true from one failed attempt to the next: dropping it
// between them would let the UI take the gap for a stored picture.
// An error leaving FetchRandomPicture is not caught here: it ends the thread
// with FLoading still true, so the UI keeps saying "Loading..." and no more
// pictures come.
void TUpdaterThread::Execute() {
  while (!Terminated()) {
    if (Ready()) {
      Sleep(500);
      continue;
    }
    FLoading.store(true);
    std::string url;
    std::unique_ptr<TJPEGImage> picture = FetchRandomPicture(url);
    if (!picture) continue;
    Prepare(*picture);
    {
      const std::lock_guard lock(FLock);
      FPicture = std::move(picture);
      FURL = std::move(url);
      FReady = true;
    }
    FLoading.store(false);
  }
}
