// Errors of starting and waiting for processes. The spawning layer produces them; callers
// classify a failed command by them.
#pragma once

#include <string>

#include "base/error.h"

namespace process {

// The program search found nothing ("executable file not found in $PATH").
extern const base::Error kErrNotFound;
// The program search found the program only relative to the current directory and refuses it.
extern const base::Error kErrDot;
// The program received SIGINT or SIGTERM before the command could start, so it was not started.
extern const base::Error kErrInterrupted;

// A program that could not be started; wraps kErrNotFound, kErrDot or an errno error.
// Message: "exec: \"<name>\": <cause>".
class ExecError : public base::ErrorNode {
 public:
  ExecError(std::string name, base::Error cause);
  std::string Message() const override;
  const std::string name;
};

// A process that ended unsuccessfully: "exit status <n>" or "signal: <name>".
class ExitError : public base::ErrorNode {
 public:
  // exit_code is -1 when the process was ended by a signal.
  ExitError(int exit_code, int signal);
  std::string Message() const override;
  const int exit_code;
  const int signal;
};

}  // namespace process
