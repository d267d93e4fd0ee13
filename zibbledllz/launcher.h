// Runs the decoder helper (decoder/), one run at a time for the whole
// process, whoever asks. The helper is started by a thread of the library's
// own that lives as long as the library is loaded, because the parent-death
// signal the helper is started with follows the thread that started it: a
// helper started by the caller's thread would be killed when that thread
// ended, and one that outlived its process would never be. The thread starts
// on the first run; unloading the library kills a helper that still runs,
// reaps it and joins the thread.
//
// A run may yield: the web module's download thread converts its pictures so,
// in the background, and a run that does not yield (a call's own) ends a
// yielding run under way rather than wait for it, so that a web picture
// that takes the helper its whole deadline never holds a call.
#pragma once

#include <chrono>
#include <string>

struct HelperRun {
  std::string path;      // the helper, by its full path
  std::string argument;  // its one argument
  int input;             // becomes its descriptor 0
  int output;            // its descriptor 1
  std::chrono::milliseconds deadline;
  int cancel = -1;      // when readable, the run ends at once; -1 for none
  bool yields = false;  // ended for a run that does not yield
};

inline constexpr int kHelperFailed = -1;       // killed by a signal, past the deadline, or not started
inline constexpr int kHelperInterrupted = -2;  // ended by `cancel`, or for a run that does not yield

// How a run ended: the exit status, or one of the two above.
int RunHelper(const HelperRun& run);
