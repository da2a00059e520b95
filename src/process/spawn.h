// Running one program to its end: arguments, environment, standard input from memory, standard
// output and error captured or copied to sinks as they arrive.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "console/writer.h"

namespace process {

// Where one output stream of a command goes.
class Output {
 public:
  enum class Kind { kDiscard, kCapture, kWriter };

  // Sent to /dev/null.
  static Output Discard() { return Output(Kind::kDiscard, nullptr); }
  // Kept in memory and returned by Run.
  static Output Capture() { return Output(Kind::kCapture, nullptr); }
  // Copied to sink as it arrives, on the caller's thread. The sink must outlive the Run call.
  // A console::FdWriter that is not a terminal is handed to the command as its descriptor, as a
  // shell does, so a background process the command leaves can go on writing there.
  static Output To(console::Writer& sink) { return Output(Kind::kWriter, &sink); }

  Kind kind() const { return kind_; }
  console::Writer* writer() const { return writer_; }

 private:
  Output(Kind kind, console::Writer* writer) : kind_(kind), writer_(writer) {}
  Kind kind_;
  console::Writer* writer_;
};

// How long Run keeps reading output pipes once the command itself has ended; see Run.
inline constexpr std::chrono::milliseconds kOutputGrace{250};

// One command to run.
struct Command {
  // A name searched in our own $PATH (LookPath), or a path with a slash used as it is.
  std::string program;
  // The argument words after the program's name, passed exactly as they are.
  std::vector<std::string> args;
  // Entries over our own environment: a name already present gets the new value in place,
  // other names are appended in this order.
  std::vector<std::pair<std::string, std::string>> env;
  // Written to the command's standard input while it runs; none: the command reads end of file
  // at once (/dev/null).
  std::optional<std::string> input;
  Output out = Output::Capture();
  Output err = Output::Discard();
  // See Run; a setting for tests.
  std::chrono::nanoseconds output_grace = kOutputGrace;
};

// What a successful command left in memory.
struct Captured {
  std::string out;  // standard output, when captured
  std::string err;  // standard error, when captured
};

// Runs the command in a process group of its own and waits until it has ended. The command gets
// default signal dispositions, an empty signal mask and no descriptor of ours but 0, 1 and 2.
//
// Output that goes through a pipe (captured, a sink that is not a descriptor, or a terminal) is
// read until the pipe's end of file, but once the command itself has ended for at most
// output_grace more: everything the command wrote is in the pipe by then and is read first, and
// the grace catches what its last helpers (a process substitution, a job just ending) write right
// after it. A background process the command left is not waited for: it keeps running, and
// writing to such a pipe after Run returned fails for it (EPIPE), as for any pipeline whose
// reader has gone.
//
// The command's group is handed to the watchdog (see watchdog.h). While it runs, a SIGINT,
// SIGTERM or SIGHUP received by the program (see InstallSignalHandlers) is sent to the command's
// whole process group; Run still waits for the command to end and returns its outcome, and the
// caller learns of the signal from ReceivedSignal().
//
// Errors a caller can test for:
// - ExecError wrapping kErrNotFound or kErrDot: the program search refused the name;
// - ExecError wrapping kErrInterrupted: a signal was received before the command could start,
//   so it was not started;
// - ExecError wrapping an errno error (base::ErrnoNode): the program could not be started
//   (for example not executable, or out of descriptors);
// - ExecError wrapping a plain error: an argument or an environment entry holds a NUL byte, or
//   an environment name is empty or holds "=" (such text would reach the command cut or
//   changed);
// - ExitError: the command ended with a non-zero status or by a signal.
// Standard input the command did not read is dropped without error.
// Safe to call from several threads at once.
base::Result<Captured> Run(const Command& command);

// The seam for code that runs commands, so that its tests can substitute the process layer.
class Runner {
 public:
  virtual ~Runner() = default;
  virtual base::Result<Captured> Run(const Command& command) = 0;
};

// Runs commands with process::Run.
class SpawnRunner : public Runner {
 public:
  base::Result<Captured> Run(const Command& command) override { return process::Run(command); }
};

}  // namespace process
