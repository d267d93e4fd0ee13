// A thread object in the style the program expects: the body is Execute(),
// the stop request is an atomic flag, and the thread is never joined: the
// process ends without waiting for it.
#pragma once

#include <atomic>

class TThread {
 public:
  TThread() = default;
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;
  // Only safe once the body has finished: nothing waits for it here.
  virtual ~TThread() = default;

  // Sets the stop request and returns at once. A body that waits for
  // something else than time overrides this to wake itself as well.
  virtual void Terminate() noexcept { terminated_.store(true); }
  bool Terminated() const noexcept { return terminated_.load(); }
  // True once Execute() has returned or an error has left it.
  bool Finished() const noexcept { return finished_.load(); }

 protected:
  // Starts the thread; a derived class calls this last in its constructor,
  // so the body never sees a half-built object. An error leaving Execute()
  // ends the thread quietly.
  void Start();
  virtual void Execute() = 0;

 private:
  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};
};

void Sleep(unsigned milliseconds);

// Lowers the calling thread's priority (nice 5 above the rest of the
// process), and so that of the threads it starts: work in the background,
// such as preparing the next picture, then never holds up the UI thread or
// the display server, which must answer a key or paint at once, and leaves
// the machine's other programs the larger share.
void RunInBackground() noexcept;
