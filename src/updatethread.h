// The prefetch worker: keeps one picture ready in a one-picture slot, decoded
// for the screen when the screen is known, and says whether it is still
// working on one.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "layout.h"
#include "thread.h"

class TJPEGImage;

// Where pictures will be drawn, known once the start layout has run: the
// window's width, the picture band, the side margin and the screen's depth. The worker
// decodes each picture at exactly the size that the placement gives it
// there, so the UI thread only copies ready pixels. Without a width,
// pictures are left for their first draw to decode.
struct TPictureTarget {
  int screen_width = 0;
  TBand band;
  int margin = 8;
  int screen_depth = 24;
};

class TUpdaterThread : public TThread {
 public:
  // Starts fetching at once.
  explicit TUpdaterThread(TPictureTarget target = {});

  // The window has a new size: pictures from now on are prepared for it,
  // and one waiting in the slot is prepared again, off the UI thread.
  void SetTarget(const TPictureTarget& target);
  ~TUpdaterThread() override;

  // Empties the slot and hands over its picture (the caller owns it) and URL;
  // none, with url untouched, when the slot is empty.
  std::unique_ptr<TJPEGImage> TakePicture(std::string& url);
  // No picture waits in the slot yet because one is being fetched and
  // prepared: true from construction until a picture is stored, through
  // failed attempts too. False after a fetch means the picture is stored.
  bool Loading() const noexcept { return FLoading.load(); }

 protected:
  void Execute() override;

 private:
  // Reads FReady under the lock, which is never held across a fetch, a
  // decode or a sleep.
  bool Ready();
  // The target under the lock, with its generation.
  TPictureTarget Target(unsigned& generation);
  static void Prepare(TJPEGImage& picture, const TPictureTarget& target) noexcept;
  // Prepares a copy of a waiting picture prepared for an older target, and
  // puts it in the slot in its place unless the UI has taken it meanwhile.
  void PrepareWaitingAgain();

  std::mutex FLock;  // guards everything below but FLoading
  TPictureTarget FTarget;
  unsigned FTargetGeneration = 0;
  std::unique_ptr<TJPEGImage> FPicture;
  std::string FURL;
  unsigned FPreparedGeneration = 0;  // the target FPicture was prepared for
  bool FReady = false;
  std::atomic<bool> FLoading{true};
};
