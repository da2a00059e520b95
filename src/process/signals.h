// SIGINT and SIGTERM while commands run. A developer's Ctrl-C or a cancelled CI job must stop the
// user's command and everything it started, and then the program, without leaving files
// half-written. So the handler only records the signal; the command's poll loop sends it on to
// the command's process group and waits for the command to end, and the program checks
// ReceivedSignal() between its steps and exits with 128 + the signal's number.
#pragma once

#include <sys/types.h>

#include "base/error.h"

namespace process {

// Installs the SIGINT and SIGTERM handlers. Call once at start-up, before any command runs;
// later calls do nothing. Fails only when the wake-up pipe or a handler cannot be set up.
base::Error InstallSignalHandlers();

// The first SIGINT or SIGTERM received since the handlers were installed; 0 when none.
// Safe to call from any thread.
int ReceivedSignal();

// ---- For the spawner ----------------------------------------------------------------------

// The read end of the wake-up pipe, non-blocking; -1 before InstallSignalHandlers. It becomes
// readable when a signal arrives.
int SignalWakeFd();

// While registered, a process group receives every SIGINT or SIGTERM that the program receives
// (see ForwardReceivedSignals). Register a group right after it was spawned and remove it before
// its leader is reaped, so that the group id can never name another process's group.
void AddRunningGroup(pid_t pgid);
void RemoveRunningGroup(pid_t pgid);

// Drains the wake-up pipe and sends each signal read from it to every registered group.
// Several commands may run at once (on different threads); whichever loop drains the pipe
// forwards to all of them.
void ForwardReceivedSignals();

}  // namespace process
