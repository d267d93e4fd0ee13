// The prefetch worker: keeps one loaded picture ready in a one-picture slot
// and says whether a fetch is under way.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "thread.h"

class TJPEGImage;

class TUpdaterThread : public TThread {
 public:
  // Starts fetching at once.
  TUpdaterThread();
  ~TUpdaterThread() override;

  // Empties the slot and hands over its picture (the caller owns it) and URL;
  // none, with url untouched, when the slot is empty.
  std::unique_ptr<TJPEGImage> TakePicture(std::string& url);
  // A fetch is under way.
  bool Loading() const noexcept { return FLoading.load(); }

 protected:
  void Execute() override;

 private:
  // Reads FReady under the lock, which is never held across a fetch or sleep.
  bool Ready();

  std::mutex FLock;  // guards FPicture, FURL and FReady
  std::unique_ptr<TJPEGImage> FPicture;
  std::string FURL;
  bool FReady = false;
  std::atomic<bool> FLoading{false};
};
