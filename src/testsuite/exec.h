// Running a suite's commands: building the process of a command (shell, evaluated template,
// input, environment, the command counter), discover, and run with its JUnit results.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "console/logger.h"
#include "process/spawn.h"
#include "testresults/results.h"
#include "testsuite/suite.h"
#include "workspace/fs.h"

namespace testsuite {

// A command ready to run, and its evaluated text.
struct BuiltCommand {
  process::Command process;
  std::string text;
};

// Numbers a new command (a new counter cell) and builds its process: the first shell word is the
// program, the other shell words and the evaluated template its arguments; input (none: empty
// input) on standard input, standard output to out, standard error to the logger's error stream;
// the program's environment plus the command's entries.
BuiltCommand BuildQuietCommand(Testsuite& suite, const console::Logger& logger,
                               const VariableMap& vars, std::optional<std::string> input,
                               const Command& command, process::Output out);
// The same, and prints the command ("   <text>") with the new number.
BuiltCommand BuildCommand(Testsuite& suite, const console::Logger& logger,
                          const VariableMap& vars, std::optional<std::string> input,
                          const Command& command, process::Output out);

// Time spent in a suite's commands.
using CommandClock = std::chrono::steady_clock;
std::chrono::nanoseconds Since(CommandClock::time_point start);
// The time since start rounded to the millisecond, as log lines print it ("1.5s").
std::string Elapsed(CommandClock::time_point start);
// Passes the time since start to the suite's command_results callback, when one is set.
void ReportDuration(const Testsuite& suite, CommandClock::time_point start);

// The current command number (0 before the first command).
uint64_t CommandNumber(const Testsuite& suite);

// Runs the discover command and returns its atoms in output order: lines split at single
// spaces, trimmed, empty ones dropped; an atom that names an existing file becomes its path
// relative to the working directory. Fails with the command's error (ExecRunError), or a
// DiscoverError wrapping kErrNoTestsDiscovered or kErrMixedSeparators (warnings).
base::Result<std::vector<std::string>> RunDiscover(const base::Context& ctx,
                                                   const console::Logger& logger,
                                                   workspace::FS& fs, Testsuite& suite);

// Removes the file at path, left there by an earlier run or an earlier command, before a command
// is handed path as an output that the program reads afterwards: what is read there must be what
// that command wrote, and a command that wrote nothing must read as no output. Only that exact
// path is touched; a missing file is fine, another failure is a warning on the console.
void RemoveLeftoverOutput(const console::Logger& logger, const std::string& path);

// What RunTestAtoms returns: results are read also when the command failed.
struct AtomsRun {
  testresults::TestResults results;
  base::Error err;
};

// Runs the run command once for atoms (on standard input, one per line, unless the command
// refers to test.atoms), then reads and annotates its JUnit report with the atoms and attempt.
// A file left at the report's path is removed before the command starts. A report that cannot
// be read or annotated is a warning on the console, not an error. When the command failed, the
// atoms without any result are named on the console ("N test atoms produced no results: ...").
// Fails with a RunError when the command's variables cannot be computed (the command is not run),
// or with the command's error (ExecRunError).
AtomsRun RunTestAtoms(const base::Context& ctx, const console::Logger& logger, workspace::FS& fs,
                      Testsuite& suite, const std::vector<std::string>& atoms, int64_t attempt);

}  // namespace testsuite
