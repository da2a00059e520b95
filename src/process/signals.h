// SIGINT, SIGTERM and SIGHUP while the program runs. A developer's Ctrl-C, a cancelled CI job or a
// hung-up terminal must stop the user's command and everything it started, and then the program,
// without leaving files half-written. So the handler only records the signal; a watcher thread
// sends it on to the running commands' process groups and runs the callbacks registered with
// SignalCallback (the run cancels its context there), the command's loop waits for the command
// to end, and the program exits with 128 + the signal's number.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>

#include "base/error.h"

namespace process {

// Installs the SIGINT, SIGTERM and SIGHUP handlers and starts the watcher thread. Call once at
// start-up, before any command runs; later calls do nothing. Fails only when the wake-up pipe,
// the thread or a handler cannot be set up.
base::Error InstallSignalHandlers();

// The first SIGINT, SIGTERM or SIGHUP received since the handlers were installed; 0 when none.
// Safe to call from any thread.
int ReceivedSignal();

// While it lives, calls on_signal once when the program receives its first signal: on the
// watcher thread, or at once on the constructing thread when the signal came before. The
// destructor waits for a call in progress. on_signal must be quick and must not create or
// destroy a SignalCallback.
class SignalCallback {
 public:
  explicit SignalCallback(std::function<void()> on_signal);
  ~SignalCallback();
  SignalCallback(const SignalCallback&) = delete;
  SignalCallback& operator=(const SignalCallback&) = delete;

 private:
  uint64_t id_ = 0;  // 0: already called
};

// ---- For the spawner ----------------------------------------------------------------------

// While registered, a process group receives every SIGINT, SIGTERM or SIGHUP that the program
// receives. Register a group right after it was spawned and remove it before its leader is
// reaped, so that the group id can never name another process's group.
void AddRunningGroup(pid_t pgid);
void RemoveRunningGroup(pid_t pgid);

}  // namespace process
