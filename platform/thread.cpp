#include "thread.h"

#include <chrono>
#include <thread>

void TThread::Start() {
  std::thread([this] {
    try {
      Execute();
    } catch (...) {
      // An error leaving the body ends this thread only; the program goes on.
    }
    finished_.store(true);
  }).detach();
}

void Sleep(unsigned milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
