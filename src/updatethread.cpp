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

void TUpdaterThread::SetTarget(const TPictureTarget& target) {
  const std::lock_guard lock(FLock);
  FTarget = target;
  ++FTargetGeneration;
}

TPictureTarget TUpdaterThread::Target(unsigned& generation) {
  const std::lock_guard lock(FLock);
  generation = FTargetGeneration;
  return FTarget;
}

void TUpdaterThread::Prepare(TJPEGImage& picture, const TPictureTarget& target) noexcept {
  if (target.screen_width <= 0) return;
  const TBounds drawn = PlacePicture(target.screen_width, target.band.top, target.band.height, picture.Width(),
                                     picture.Height(), target.margin);
  picture.Prepare(target.screen_depth, drawn.width, drawn.height);
}

// The copy shares the waiting picture's bytes, which never change, so it is
// prepared without the lock while the UI may take the original.
void TUpdaterThread::PrepareWaitingAgain() {
  std::unique_ptr<TJPEGImage> copy;
  const TJPEGImage* waiting = nullptr;
  TPictureTarget target;
  unsigned generation = 0;
  {
    const std::lock_guard lock(FLock);
    if (!FPicture || FPreparedGeneration == FTargetGeneration) return;
    waiting = FPicture.get();
    copy = std::make_unique<TJPEGImage>();
    copy->Assign(*FPicture);
    target = FTarget;
    generation = FTargetGeneration;
  }
  Prepare(*copy, target);
  const std::lock_guard lock(FLock);
  if (FPicture.get() != waiting) return;
  FPicture = std::move(copy);
  FPreparedGeneration = generation;
}

// FLoading stays true from one failed attempt to the next: dropping it
// between them would let the UI take the gap for a stored picture.
// An error leaving FetchRandomPicture is not caught here: it ends the thread
// with FLoading still true, so the UI keeps saying "Loading..." and no more
// pictures come.
void TUpdaterThread::Execute() {
  while (!Terminated()) {
    if (Ready()) {
      PrepareWaitingAgain();
      Sleep(500);
      continue;
    }
    FLoading.store(true);
    std::string url;
    std::unique_ptr<TJPEGImage> picture = FetchRandomPicture(url);
    if (!picture) continue;
    unsigned generation = 0;
    Prepare(*picture, Target(generation));
    {
      const std::lock_guard lock(FLock);
      FPicture = std::move(picture);
      FURL = std::move(url);
      FPreparedGeneration = generation;
      FReady = true;
    }
    FLoading.store(false);
  }
}
