// SIGTERM, SIGINT and SIGHUP, with which screen-saver managers, terminals
// and session ends stop a program, end the screen saver as a key does. The
// handler only writes the signal's number into a pipe that Qt's event loop
// watches (the self-pipe trick); everything else runs on the UI thread.
#pragma once

#include <functional>

class QObject;

// Installs the handlers. Call it first thing, so that a manager that stops
// the program while it starts does not kill it; signals that come before
// the event loop runs wait in the pipe. SIGINT and SIGHUP that were ignored
// when the program started (nohup, a shell's background job) stay ignored.
void CatchStopSignals();

// Runs on_signal on the UI thread, from the event loop, for every signal
// caught. parent owns the watcher; the QCoreApplication must exist.
void WatchStopSignals(QObject* parent, std::function<void()> on_signal);
