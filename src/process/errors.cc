/*
 * Defines the shared error values for a refused start and builds the texts of the two error types
 * from their fields on each call to Message.
 */
#include "process/errors.h"

#include <fmt/format.h>
#include <string.h>

namespace process {

const base::Error kErrNotFound = base::Error::New("executable file not found in $PATH");
const base::Error kErrDot =
    base::Error::New("cannot run executable found relative to current directory");
const base::Error kErrInterrupted = base::Error::New("not started: the program was interrupted");

// The base text stays empty because Message composes its own; the cause is the only entry, so
// Message can take the front one unchecked.
ExecError::ExecError(std::string name_in, base::Error cause)
    : base::ErrorNode("", {std::move(cause)}), name(std::move(name_in)) {}

std::string ExecError::Message() const {
  return fmt::format("exec: \"{}\": {}", name, causes().front().Message());
}

ExitError::ExitError(int exit_code_in, int signal_in)
    : base::ErrorNode(""), exit_code(exit_code_in), signal(signal_in) {}

std::string ExitError::Message() const {
  if (exit_code >= 0) return fmt::format("exit status {}", exit_code);
  // Null for a number without a description: ExitError(-1, 0) gives "signal: signal 0".
  const char* descr = sigdescr_np(signal);
  std::string name = descr ? descr : fmt::format("signal {}", signal);
  // Lower-case like the rest of our messages ("signal: killed").
  if (!name.empty() && name[0] >= 'A' && name[0] <= 'Z') name[0] = static_cast<char>(name[0] + 32);
  return fmt::format("signal: {}", name);
}

}  // namespace process
