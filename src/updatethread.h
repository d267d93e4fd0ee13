// The prefetch worker: keeps one picture ready in a one-picture slot, decoded
// for the screen when the screen is known, and says whether it is still
// working on one.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "layout.h"
#include "thread.h"

class TJPEGImage;

// Where pictures will be drawn, known once the start layout has run: the
// window's width, the picture band, the side margin and the screen's depth.
// The worker decodes each picture at exactly the size that the placement
// gives it there, so the UI thread only copies ready pixels. Without a width,
// pictures are left for their first draw to decode.
struct TPictureTarget {
  int screen_width = 0;
  TBand band;
  int margin = 0;  // grows with the density, so every target with a width gives its own
  int screen_depth = 24;
  bool operator==(const TPictureTarget&) const = default;
  // A picture placed here has a size. A window too small for a band (under
  // about 101 pixels high at 96 dpi, as some settings dialogs' previews)
  // has none: a picture there would never be drawn.
  bool HasRoom() const noexcept { return screen_width <= 0 || (band.height > 0 && screen_width > 2 * margin); }
};

class TUpdaterThread : public TThread {
 public:
  // Starts fetching at once.
  explicit TUpdaterThread(TPictureTarget target = {});
  // Starts fetching before the window is laid out, so that the first
  // picture is fetched and read while the window comes up: what its decode
  // can do without the drawn size (every scan of a progressive picture) is
  // done at once, for a true-colour screen; the rest waits for SetTarget.
  static TUpdaterThread* StartAhead();
  ~TUpdaterThread() override;

  // Empties the slot and hands over its picture (the caller owns it) and URL;
  // none, with url untouched, when the slot is empty.
  std::unique_ptr<TJPEGImage> TakePicture(std::string& url);
  // No picture waits in the slot yet because one is being fetched and
  // prepared, or waits for a window with room: true from construction until
  // a picture is stored, through failed attempts too. False after a fetch
  // means the picture is stored.
  bool Loading() const noexcept { return FLoading.load(); }

  // Pictures are drawn elsewhere from now on (the window took another size).
  // A picture waiting in the slot that was prepared for the old target
  // leaves the slot and is prepared again on the worker before it comes
  // back, so the UI thread never takes one it would have to decode. While
  // the target has no room the worker neither fetches nor prepares: it
  // waits, and a picture it holds stays out of the slot.
  void SetTarget(const TPictureTarget& target);

  // Calls changed, on either thread, each time Loading() changes; none to
  // stop. It must not block: the worker holds its lock meanwhile.
  void OnLoadingChanged(std::function<void()> changed);

  void Terminate() noexcept override;

 protected:
  void Execute() override;

 private:
  struct TAhead {};
  explicit TUpdaterThread(TAhead);
  // Waits, without waking on its own, until ready holds (under the lock) or
  // the stop request comes; false on the stop request.
  bool WaitUntil(const std::function<bool()>& ready);
  // Whether the worker has anything to do: an empty slot, and a window with
  // room or one still to come.
  bool HasWork() const noexcept { return !FReady && (!FTargetKnown || FTarget.HasRoom()); }
  TPictureTarget Target();
  bool TargetKnown();
  void SetLoading(bool loading);  // under FLock
  // A picture SetTarget took out of the slot, or none.
  std::unique_ptr<TJPEGImage> TakeStale(std::string& url);
  // Stores the picture prepared for target unless the target has changed
  // meanwhile; false, with the picture left to the caller, when it has.
  bool Store(std::unique_ptr<TJPEGImage>& picture, std::string& url, const TPictureTarget& target);
  // One fetch from the library: the picture, or none after any failure
  // (errors leaving the fetch included), having paused after an item the
  // program refused.
  static std::unique_ptr<TJPEGImage> Fetch(std::string& url);
  static void Prepare(TJPEGImage& picture, const TPictureTarget& target) noexcept;

  std::mutex FLock;  // guards FTarget, FPicture, FURL, FReady, FStale and FLoadingChanged
  std::condition_variable FWake;  // the slot emptied, the target changed, or the stop request came
  TPictureTarget FTarget;
  bool FTargetKnown = true;
  std::unique_ptr<TJPEGImage> FPicture;
  std::string FURL;
  bool FReady = false;
  std::unique_ptr<TJPEGImage> FStale;  // prepared for an old target, with its URL
  std::string FStaleURL;
  std::atomic<bool> FLoading{true};
  std::function<void()> FLoadingChanged;
};
