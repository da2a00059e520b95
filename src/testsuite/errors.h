// Error kinds and sentinels of test suites: reading, validation, commands.
// Every kind holds its cause as its first (only) cause; its message is the cause's unless stated.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "testsuite/action.h"

namespace testsuite {

extern const base::Error kErrNoSuiteName;          // "test suites must have a name field"
extern const base::Error kErrUnknownVariable;      // "unknown variable(s)"
extern const base::Error kErrMustUseOutput;        // "command must use at least one output ..."
extern const base::Error kErrDisallowedVariables;  // "command uses disallowed variables"
extern const base::Error kErrNoTestsDiscovered;    // "no tests discovered"
extern const base::Error kErrMixedSeparators;      // "cannot mix newline and space separators ..."
extern const base::Error kErrTestSuiteNotFound;    // "test suite not found"
extern const base::Error kErrEmptyCommand;         // "unable to run empty command"
extern const base::Error kErrAnalysingData;        // "error analysing data"
extern const base::Error kErrReadingFileMap;       // "error reading file map"
extern const base::Error kErrGettingRelativePath;  // "error getting relative path"
// Typed warnings labelled "command": failures of the user's commands.
extern const base::Error kErrCommandNonZeroExit;
extern const base::Error kErrCommandNotFound;
extern const base::Error kErrCommandRelativePath;

// Base of the kinds below: message = the cause's message.
class CauseError : public base::ErrorNode {
 public:
  explicit CauseError(base::Error err) : base::ErrorNode("", {std::move(err)}) {}
  std::string Message() const override { return err().Message(); }
  const base::Error& err() const { return causes().front(); }
};

// One failed structural rule.
struct FieldFailure {
  std::string path;   // "Testsuite.options.timeout"
  std::string field;  // the field's own display name, "timeout"
  std::string tag;    // "required", "min", "max", "alphanumunicodespace"
  std::string param;  // "60m", "200", ...
};

// The structural validator's list of failures (one line each).
class FieldFailures : public base::ErrorNode {
 public:
  explicit FieldFailures(std::vector<FieldFailure> failures);
  std::string Message() const override;
  const std::vector<FieldFailure> failures;
};

class ValidationError : public CauseError, public Actioner {
 public:
  ValidationError(base::Error err, std::string suite_name)
      : CauseError(std::move(err)), suite_name(std::move(suite_name)) {}
  std::vector<TemplatedAction> ActionItems() const override;
  const std::string suite_name;
};

class CommandValidationError : public CauseError, public Actioner {
 public:
  CommandValidationError(base::Error err, std::string name, std::string command,
                         std::vector<std::string> valid_variables,
                         std::vector<std::string> referred_variables = {})
      : CauseError(std::move(err)),
        name(std::move(name)),
        command(std::move(command)),
        valid_variables(std::move(valid_variables)),
        referred_variables(std::move(referred_variables)) {}
  std::vector<TemplatedAction> ActionItems() const override;
  const std::string name;
  const std::string command;
  const std::vector<std::string> valid_variables;
  const std::vector<std::string> referred_variables;
};

class CommandParseError : public CauseError, public Actioner {
 public:
  CommandParseError(base::Error err, std::string command_name)
      : CauseError(std::move(err)), command_name(std::move(command_name)) {}
  std::vector<TemplatedAction> ActionItems() const override;
  const std::string command_name;
};

class GlobError : public CauseError, public Actioner {
 public:
  GlobError(base::Error err, std::string field, std::string glob, std::string path)
      : CauseError(std::move(err)),
        field(std::move(field)),
        glob(std::move(glob)),
        path(std::move(path)) {}
  std::vector<TemplatedAction> ActionItems() const override;
  const std::string field;
  const std::string glob;
  const std::string path;
};

class DiscoverError : public CauseError, public Actioner {
 public:
  DiscoverError(base::Error err, std::string command, std::vector<std::string> atoms)
      : CauseError(std::move(err)), command(std::move(command)), atoms(std::move(atoms)) {}
  std::vector<TemplatedAction> ActionItems() const override;
  const std::string command;
  const std::vector<std::string> atoms;
};

class RunError : public CauseError {
 public:
  RunError(base::Error err, std::string command)
      : CauseError(std::move(err)), command(std::move(command)) {}
  const std::string command;
};

// "'<command_name>' [<counter>] <cause>", and when the exit status has a known meaning
// (ExitStatusMeaning), a second line with it, indented by four spaces.
class RunCommandError : public CauseError, public Actioner {
 public:
  RunCommandError(base::Error err, std::string command, std::string command_name, uint64_t counter,
                  int exit_code)
      : CauseError(std::move(err)),
        command(std::move(command)),
        command_name(std::move(command_name)),
        counter(counter),
        exit_code(exit_code) {}
  std::string Message() const override;
  std::vector<TemplatedAction> ActionItems() const override;
  const std::string command;
  const std::string command_name;
  const uint64_t counter;
  const int exit_code;
};

class FileMapperError : public CauseError, public Actioner {
 public:
  FileMapperError(base::Error err, std::string command)
      : CauseError(std::move(err)), command(std::move(command)) {}
  std::vector<TemplatedAction> ActionItems() const override;
  const std::string command;
};

class AnalysisError : public CauseError, public Actioner {
 public:
  AnalysisError(base::Error err, std::string command)
      : CauseError(std::move(err)), command(std::move(command)) {}
  std::vector<TemplatedAction> ActionItems() const override;
  const std::string command;
};

class ReadSuiteError : public CauseError, public Actioner {
 public:
  ReadSuiteError(base::Error err, std::string suite_name, std::vector<std::string> found_names)
      : CauseError(std::move(err)),
        suite_name(std::move(suite_name)),
        found_names(std::move(found_names)) {}
  std::vector<TemplatedAction> ActionItems() const override;
  const std::string suite_name;
  const std::vector<std::string> found_names;
};

// A YAML load error with an excerpt of the suite file: "<cause>\n<msg>", or msg alone.
class YamlError : public base::ErrorNode {
 public:
  YamlError(base::Error err, std::string msg);
  std::string Message() const override;
  const std::string msg;
};

// The action item of a missing required field (path without "Testsuite.").
TemplatedAction RequiredField(const std::string& suite_name, const std::string& field);

// The error to report for a command whose process failed (not found, refused relative path,
// non-zero exit, or anything else), numbered with the current command counter.
base::Error ExecRunError(const std::string& command_name, const std::string& command,
                         uint64_t counter, const base::Error& process_error);

// What a command's exit status means in plain words, or "" when it is not known: pytest's
// documented statuses 1 to 5 when the command's program is pytest (pytest, py.test, python -m
// pytest, with variable assignments before it, piped only into filters such as sed or sort),
// and for any command the shell's 126 and 127 and 128+N for a command ended by signal N.
std::string ExitStatusMeaning(std::string_view command, int exit_code);

// The excerpt of a YAML file for an error at 1-based line and column: lines 1..line verbatim,
// then a caret under the column.
std::string YamlExcerpt(std::string_view content, int line, int column);

}  // namespace testsuite
