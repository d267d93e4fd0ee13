// Runs the decoder helper (decoder/), one run at a time for the whole
// process, whoever asks. The helper is started by a thread of the library's
// own that lives as long as the library is loaded, because the parent-death
// signal the helper is started with follows the thread that started it: a
// helper started by the caller's thread would be killed when that thread
// ended, and one that outlived its process would never be. The thread starts
// on the first run; unloading the library kills a helper that still runs,
// reaps it and joins the thread.
#pragma once

#include <chrono>
#include <string>

struct HelperRun {
  std::string path;      // the helper, by its full path
  std::string argument;  // its one argument
  int input;             // becomes its descriptor 0
  int output;            // its descriptor 1
  std::chrono::milliseconds deadline;
};

// How a run ended: the exit status, or -1 when it was killed by a signal,
// passed the deadline or could not be started.
int RunHelper(const HelperRun& run);
