// Commands must not outlive the program when it is killed. Each command runs in a process group
// of its own (so that a signal reaches everything it started), which also means that a SIGKILL to
// the program, or to the program's process group, reaches none of them. A small watchdog process
// outside the program's group and session holds the ids of the commands' groups; when the program
// ends without saying that its commands may stay (killed, crashed, or ended by a signal it
// received), the watchdog ends those groups.
//
// Limits, as far as Linux allows without a cgroup: a process that leaves its group (setsid,
// setpgid) is not found, and the watchdog itself can be killed.
#pragma once

#include <sys/types.h>

#include "base/error.h"

namespace process {

// Starts the watchdog now, while the program is small: it is a fork of the program and keeps
// what the program had in memory at this moment. Without this call the first GuardGroup starts
// it. Does nothing when it runs already. Thread-safe.
base::Error StartWatchdog();

// Hands the process group to the watchdog (starting it when needed). If the program then ends
// without LeaveGroupsRunning, the watchdog sends SIGTERM and SIGCONT to each handed group that
// still has processes, and SIGKILL to what is left a second later. Groups that have no process
// left are forgotten within a second, so that a reused id is not taken for ours. Thread-safe.
base::Error GuardGroup(pid_t pgid);

// The program ends normally: background processes its commands left keep running, as a shell
// leaves them. Ends the watchdog without it killing anything; a later GuardGroup starts a new one.
void LeaveGroupsRunning();

}  // namespace process
