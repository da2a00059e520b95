/*
 * Turns failures of test suites and their commands into messages and action items that tell the
 * user what to do. An error kind wraps its cause, and its ActionItems() picks a title, a guide
 * file and the guide's properties by searching that cause for sentinels or typed errors; a cause
 * it does not recognise gives an empty list. ExecRunError() sorts a failed process into such a
 * kind, and RunCommandError::Message() then asks ExitStatusMeaning() to explain the status, which
 * first parses the command text to see whether its status can be pytest's. FindActioner() is how a
 * reporter gets from an error to its action items.
 */
#include "testsuite/errors.h"

#include <fmt/format.h>
#include <signal.h>
#include <string.h>

#include <algorithm>
#include <optional>
#include <set>

#include "base/strings.h"
#include "coverage/coverage.h"
#include "process/errors.h"
#include "replacer/parse_error.h"
#include "workspace/errors.h"
#include "workspace/fs.h"

namespace testsuite {

// The sentinels are told apart by base::Is, so an error built around one must keep it findable
// among its causes; otherwise the ActionItems() that tests for it returns nothing.
const base::Error kErrNoSuiteName = base::Error::New("test suites must have a name field");
const base::Error kErrUnknownVariable = base::Error::New("unknown variable(s)");
const base::Error kErrMustUseOutput =
    base::Error::New("command must use at least one output variable, e.g. << outputs.lcov >>");
const base::Error kErrDisallowedVariables = base::Error::New("command uses disallowed variables");
const base::Error kErrNoTestsDiscovered = base::Error::New("no tests discovered");
const base::Error kErrMixedSeparators =
    base::Error::New("cannot mix newline and space separators in test suite");
const base::Error kErrTestSuiteNotFound = base::Error::New("test suite not found");
const base::Error kErrEmptyCommand = base::Error::New("unable to run empty command");
const base::Error kErrAnalysingData = base::Error::New("error analysing data");
const base::Error kErrReadingFileMap = base::Error::New("error reading file map");
const base::Error kErrGettingRelativePath = base::Error::New("error getting relative path");
// Command failures are the user's to fix, and typed so that error reports can tell them apart.
const base::Error kErrCommandNonZeroExit = base::NewWarningSentinel(
    "Tarnwick received a non-zero exit code from the test runner", "command");
const base::Error kErrCommandNotFound =
    base::NewWarningSentinel("command executable not found in PATH", "command");
const base::Error kErrCommandRelativePath = base::NewWarningSentinel(
    "command cannot run executable found relative to current directory", "command");

// Actioner is not an error type, so the search cross-casts each node to it. The returned pointer
// refers to a node held by err: keep err alive while using it. Null means that no error found can
// offer actions.
const Actioner* FindActioner(const base::Error& err) {
  const base::Error* found = base::Find(
      err, [](const base::Error& e) { return dynamic_cast<const Actioner*>(e.node()) != nullptr; });
  return found ? dynamic_cast<const Actioner*>(found->node()) : nullptr;
}

// The base gets an empty text because Message() builds the whole text from the list each time.
FieldFailures::FieldFailures(std::vector<FieldFailure> failures_in)
    : base::ErrorNode(""), failures(std::move(failures_in)) {}

std::string FieldFailures::Message() const {
  std::string text;
  for (const FieldFailure& f : failures) {
    // The newline goes between entries, so there is none at the end, and an empty list gives an
    // empty text.
    if (!text.empty()) text += '\n';
    text += fmt::format("Key: '{}' Error:Field validation for '{}' failed on the '{}' tag", f.path,
                        f.field, f.tag);
  }
  return text;
}

// "run" and "discover" have guides of their own, which need just the suite name; any other field
// shares the general guide and so must pass its name as well.
TemplatedAction RequiredField(const std::string& suite_name, const std::string& field) {
  if (field == "run") {
    return {fmt::format("The 'run' command is missing from test suite '{}'", suite_name),
            "",
            "action/validation/required_run.md",
            {{"SuiteName", suite_name}}};
  }
  if (field == "discover") {
    return {fmt::format("The 'discover' command is missing from test suite '{}'", suite_name),
            "",
            "action/validation/required_discover.md",
            {{"SuiteName", suite_name}}};
  }
  return {fmt::format("Field '{}' is missing from test suite '{}'", field, suite_name),
          "",
          "action/validation/required.md",
          {{"SuiteName", suite_name}, {"FieldName", field}}};
}

// Gives one item for each failure whose tag is handled below, in the order of the list. A failure
// with another tag adds no item, though it still shows in the error's message.
std::vector<TemplatedAction> ValidationError::ActionItems() const {
  std::vector<TemplatedAction> items;
  // Looks at the direct cause alone, without searching deeper: a FieldFailures wrapped in another
  // error gives no items.
  auto failures = std::dynamic_pointer_cast<const FieldFailures>(err().shared_node());
  if (!failures) return items;
  constexpr std::string_view kPrefix = "Testsuite.";
  for (const FieldFailure& f : failures->failures) {
    // Users know the key as it stands in their YAML, so "Testsuite.options.timeout" becomes
    // "options.timeout". A path without the prefix is kept whole. RequiredField() relies on this,
    // as it compares with the bare "run" and "discover".
    std::string field = f.path.starts_with(kPrefix) ? f.path.substr(kPrefix.size()) : f.path;
    if (f.tag == "required") {
      items.push_back(RequiredField(suite_name, field));
    } else if (f.tag == "max") {
      items.push_back({fmt::format("Field '{}' exceeds the maximum of {} in test suite '{}'", field,
                                   f.param, suite_name),
                       "",
                       "action/validation/max.md",
                       {{"SuiteName", suite_name}, {"FieldName", field}, {"Param", f.param}}});
    } else if (f.tag == "min") {
      items.push_back({fmt::format("Field '{}' is below the minimum of {} in test suite '{}'",
                                   field, f.param, suite_name),
                       "",
                       "action/validation/min.md",
                       {{"SuiteName", suite_name}, {"FieldName", field}, {"Param", f.param}}});
    } else if (f.tag == "alphanumunicodespace") {
      items.push_back({fmt::format("Field '{}' contains invalid characters in test suite '{}'",
                                   field, suite_name),
                       "",
                       "action/validation/alphanumunicodespace.md",
                       {{"SuiteName", suite_name}, {"FieldName", field}}});
    }
  }
  return items;
}

// The three sentinels are tested in turn and the first match decides, so a cause that held two of
// them would still give one item.
std::vector<TemplatedAction> CommandValidationError::ActionItems() const {
  if (base::Is(err(), kErrUnknownVariable)) {
    return {
        {fmt::format("The {} command references an unknown template variable.", name),
         "",
         "action/command_validation/unknown_variable.md",
         {{"Name", name}, {"ErrorDetail", err().Message()}, {"ValidVariables", valid_variables}}}};
  }
  if (base::Is(err(), kErrMustUseOutput)) {
    return {{fmt::format("The {} command is missing a required coverage output variable.", name),
             "",
             "action/command_validation/must_use_output.md",
             {{"Name", name}, {"ValidVariables", valid_variables}}}};
  }
  if (base::Is(err(), kErrDisallowedVariables)) {
    // With valid variables {a, b} and referred variables {a, c, d}, the guide names "c, d". The
    // order of referred_variables is kept, and a variable listed there twice is named twice.
    std::set<std::string> valid(valid_variables.begin(), valid_variables.end());
    std::vector<std::string> disallowed;
    for (const std::string& v : referred_variables) {
      if (!valid.count(v)) disallowed.push_back(v);
    }
    std::string suggestion =
        valid_variables.empty()
            ? "This command may not use any variables"
            : fmt::format("Available variables are: {}", base::Join(valid_variables, ", "));
    return {{fmt::format("The {} command uses template variables that are not allowed for this "
                         "command type.",
                         name),
             "",
             "action/command_validation/disallowed_vars.md",
             {{"Name", name},
              {"DisallowedVars", base::Join(disallowed, ", ")},
              {"Suggestion", suggestion}}}};
  }
  return {};
}

// The detail comes from the parse error itself and not from err().Message(), so text added by
// errors wrapped around it stays out of the guide.
std::vector<TemplatedAction> CommandParseError::ActionItems() const {
  auto parse = base::As<replacer::ParseError>(err());
  if (!parse) return {};
  return {{fmt::format("The {} command could not be parsed.", command_name),
           "",
           "action/command_parse/parse_error.md",
           {{"CommandName", command_name}, {"ErrorDetail", parse->String()}}}};
}

// The choice rests on path and not on the cause: whoever creates the error selects the "path not
// found" guide by giving a non-empty path. With an empty path the guide shows the glob and the
// cause's message instead.
std::vector<TemplatedAction> GlobError::ActionItems() const {
  std::string title = fmt::format("Failed to expand glob in {}", field);
  if (!path.empty()) {
    return {{title, "", "action/glob/path_not_found.md", {{"Field", field}, {"Path", path}}}};
  }
  return {{title,
           "",
           "action/glob/glob_expand_failed.md",
           {{"Field", field}, {"Glob", glob}, {"Err", err().Message()}}}};
}

std::vector<TemplatedAction> DiscoverError::ActionItems() const {
  // Both guides show the command and the atoms it returned, so the properties are built once,
  // before the cause is known.
  Props props = {{"Command", command}, {"Atoms", atoms}};
  if (base::Is(err(), kErrNoTestsDiscovered)) {
    return {{"The discover command did not return any test atoms.", "",
             "action/discover/no_tests.md", props}};
  }
  if (base::Is(err(), kErrMixedSeparators)) {
    return {{"The discover command returned mixed space and newline separated test atoms.", "",
             "action/discover/mixed_atoms.md", props}};
  }
  return {};
}

// For command "pytest", name "run", counter 3 and exit code 5, the first line starts with "'run'
// [3] " and the second says that no tests were collected.
std::string RunCommandError::Message() const {
  std::string message = fmt::format("'{}' [{}] {}", command_name, counter, err().Message());
  // On a line of its own, so that the status line stays what scripts and people grep for.
  if (base::Is(err(), kErrCommandNonZeroExit)) {
    // The meaning is looked up for non-zero exits alone, because the other kinds made by
    // ExecRunError() carry -1, which is no real status.
    if (std::string meaning = ExitStatusMeaning(command, exit_code); !meaning.empty()) {
      message += "\n    " + meaning;
    }
  }
  return message;
}

std::vector<TemplatedAction> RunCommandError::ActionItems() const {
  Props props = {{"CommandName", command_name}, {"Command", command}};
  if (base::Is(err(), kErrCommandNotFound)) {
    return {{fmt::format("The {} command executable was not found in PATH.", command_name), "",
             "action/run_command/not_found.md", props}};
  }
  if (base::Is(err(), kErrCommandNonZeroExit)) {
    // Added here and not to the shared properties, since the other two guides have no exit code to
    // show.
    props["ExitCode"] = static_cast<int64_t>(exit_code);
    return {{fmt::format("The {} command exited with a non-zero exit code.", command_name), "",
             "action/run_command/non_zero_exit.md", props}};
  }
  if (base::Is(err(), kErrCommandRelativePath)) {
    return {
        {fmt::format("The {} command uses a relative path that cannot be resolved.", command_name),
         "", "action/run_command/relative_path.md", props}};
  }
  return {};
}

namespace {

// The type alone is not enough: a FileError from another operation, such as a read, does not mean
// that a reported path is missing. The predicate passes over those and the search goes on. Returns
// null when there is no failed "Stat".
std::shared_ptr<const workspace::FileError> FindStatError(const base::Error& err) {
  const base::Error* found = base::Find(err, [](const base::Error& e) {
    auto* fe = dynamic_cast<const workspace::FileError*>(e.node());
    return fe != nullptr && fe->op() == "Stat";
  });
  return found ? std::dynamic_pointer_cast<const workspace::FileError>(found->shared_node())
               : nullptr;
}

// The case is recognised by its message text, so rewording that message where it is produced would
// silently turn off the guides that depend on it.
bool EscapesParent(const workspace::PathError& pe) {
  return pe.Message().find("path escapes from parent") != std::string::npos;
}

}  // namespace

// A missing file is looked for first, then a path outside the project. A PathError with any other
// message gives no item.
std::vector<TemplatedAction> FileMapperError::ActionItems() const {
  if (auto stat = FindStatError(err())) {
    return {
        {"File-mapper command output a file path which couldn't be found in the project "
         "directory.",
         "",
         "action/file_mapper/stat_error.md",
         {{"Path", stat->path()}}}};
  }
  if (auto pe = base::As<workspace::PathError>(err()); pe && EscapesParent(*pe)) {
    return {{"File-mapper command output a file path which is outside the project directory.",
             "",
             "action/file_mapper/path_escapes.md",
             {{"Path", pe->path()}}}};
  }
  return {};
}

// The order of the checks matters: a coverage parse error is the most telling cause and is tried
// first, then a failed stat, then other path errors, and last the empty command. Each branch that
// matches returns, so later ones are not consulted.
std::vector<TemplatedAction> AnalysisError::ActionItems() const {
  if (auto parse = base::As<coverage::ParseError>(err())) {
    // Tested before the file is read, as an empty report has no first lines to show and needs
    // different advice.
    if (base::Is(parse->err(), coverage::kErrFileEmpty)) {
      return {{"Analysis command did not create a coverage data file.",
               "",
               "action/analysis/empty_coverage.md",
               {{"Filename", parse->filename}, {"Command", command}}}};
    }
    // The guide shows the start of the report, so that users see what their tool wrote.
    base::Result<std::vector<std::string>> head = workspace::Head(parse->filename, 5);
    // Failing to read the report must not hide the first problem, so the read error is dropped and
    // a guide without the file's head is used.
    if (!head.ok()) {
      return {{fmt::format("Analysis command could not read {} data file.", parse->coverage_type),
               "",
               "action/analysis/parse_error_unreadable.md",
               {{"CoverageType", parse->coverage_type}, {"Filename", parse->filename}}}};
    }
    return {{fmt::format("Analysis command could not parse {} data file.", parse->coverage_type),
             "",
             "action/analysis/parse_error.md",
             {{"CoverageType", parse->coverage_type},
              {"Filename", parse->filename},
              {"Command", command},
              {"FileHead", base::Join(*head, "\n")}}}};
  }
  if (auto stat = FindStatError(err())) {
    return {{"Analysis command could not locate covered files in the project directory.",
             "",
             "action/analysis/stat_error.md",
             {{"Path", stat->path()}}}};
  }
  if (auto pe = base::As<workspace::PathError>(err())) {
    // Here the coverage file itself is missing, whereas the next case concerns a path that leads
    // out of the project. Hence this guide also shows the command that should have written the
    // file.
    if (base::Is(pe->err(), base::kErrNotExist)) {
      return {
          {"The analysis command encountered a problem reading the coverage file: file does "
           "not exist.",
           "",
           "action/analysis/file_not_exist.md",
           {{"Path", pe->path()}, {"Command", command}}}};
    }
    if (EscapesParent(*pe)) {
      return {{"Analysis command could not locate covered files in the project directory.",
               "",
               "action/analysis/path_escapes.md",
               {{"Path", pe->path()}}}};
    }
    // Any other PathError ends the search here, without trying the empty-command case below.
    return {};
  }
  if (base::Is(err(), kErrEmptyCommand)) {
    return {{"The 'analysis' command is missing when 'test-impact-analysis' is enabled.",
             "",
             "action/analysis/command_empty.md",
             {}}};
  }
  return {};
}

// found_names lets the guide list the suites that do exist, so that a mistyped name is easy to
// spot.
std::vector<TemplatedAction> ReadSuiteError::ActionItems() const {
  if (!base::Is(err(), kErrTestSuiteNotFound)) return {};
  return {{fmt::format("The test suite {} could not be found.", suite_name),
           "",
           "action/read_suite/not_found.md",
           {{"SuiteName", suite_name}, {"FoundNames", found_names}}}};
}

// Unlike the kinds derived from CauseError, this one may have no cause: a null err becomes an
// empty cause list and not a list holding a null error. Code using causes() must therefore check
// for emptiness first, as Message() does.
YamlError::YamlError(base::Error err, std::string msg_in)
    : base::ErrorNode("",
                      err ? std::vector<base::Error>{std::move(err)} : std::vector<base::Error>{}),
      msg(std::move(msg_in)) {}

std::string YamlError::Message() const {
  if (causes().empty()) return msg;
  return causes().front().Message() + "\n" + msg;
}

// Maps process errors to the command sentinels that RunCommandError tests for. The known failures
// become warnings, as they are the user's to fix; anything else is returned as a plain error,
// without action items.
base::Error ExecRunError(const std::string& command_name, const std::string& command,
                         uint64_t counter, const base::Error& process_error) {
  if (base::Is(process_error, process::kErrNotFound)) {
    // The program never ran, so there is no exit status and -1 takes its place.
    return base::WrapWarning(
        base::MakeError<RunCommandError>(kErrCommandNotFound, command, command_name, counter, -1));
  }
  if (base::Is(process_error, process::kErrDot)) {
    return base::WrapWarning(base::MakeError<RunCommandError>(kErrCommandRelativePath, command,
                                                              command_name, counter, -1));
  }
  if (auto exit = base::As<process::ExitError>(process_error)) {
    // The sentinel is put in front of the process error, so that base::Is still finds it while the
    // message keeps the process's own description.
    return base::WrapWarning(base::MakeError<RunCommandError>(
        base::Errorf("{}: {}", kErrCommandNonZeroExit, process_error), command, command_name,
        counter, exit->exit_code));
  }
  return base::Errorf("'{}' command [{}] finished with an unknown error: {}", command_name, counter,
                      process_error);
}

namespace {

// The words of one simple command, quotes removed, as far as telling its program needs.
using Words = std::vector<std::string>;

// The pipeline stages of command split into words, or nullopt when the command is more than one
// pipeline (";", "&&", "||", "&", a newline) or its quoting does not end: then its status may be
// any of its programs'.
std::optional<std::vector<Words>> SplitPipeline(std::string_view command) {
  // Starts with one stage, so the result is never an empty list and callers may use front(). A
  // stage itself can be empty, as the second one in "pytest |".
  std::vector<Words> stages(1);
  std::string word;
  // Tells an empty quoted word from no word at all: '' counts as a word, while a run of several
  // spaces adds none.
  bool in_word = false;
  auto end_word = [&] {
    if (in_word) stages.back().push_back(std::move(word));
    // A moved-from string has an unspecified value, so it is cleared before the next word is
    // gathered.
    word.clear();
    in_word = false;
  };
  int depth = 0;  // inside $( ... ): its own operators do not count
  for (size_t i = 0; i < command.size(); ++i) {
    const char c = command[i];
    // Escapes and quotes are handled before the operators, so "a\;b" and "'a;b'" both give the
    // word "a;b" and do not end the pipeline.
    if (c == '\\' && i + 1 < command.size()) {
      word += command[++i];
      in_word = true;
    } else if (c == '\'') {
      // Nothing is special between single quotes, not even a backslash, so the next quote closes
      // them.
      const size_t close = command.find('\'', i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      word.append(command.substr(i + 1, close - i - 1));
      in_word = true;
      i = close;
    } else if (c == '"') {
      size_t j = i + 1;
      for (; j < command.size() && command[j] != '"'; ++j) {
        // Steps over the backslash, so that an escaped quote joins the word and does not end it.
        if (command[j] == '\\' && j + 1 < command.size()) ++j;
        word += command[j];
      }
      if (j >= command.size()) return std::nullopt;
      in_word = true;
      i = j;
    } else if (c == '$' && i + 1 < command.size() && command[i + 1] == '(') {
      ++depth;
      word += "$(";
      in_word = true;
      ++i;
    } else if (c == ')' && depth > 0) {
      --depth;
      word += c;
    } else if (depth > 0) {
      // Spaces and operators inside a substitution are plain text, so "$(ls | head)" stays part of
      // one word and starts no new stage.
      word += c;
    } else if (c == ';' || c == '&' || c == '\n' || c == '`') {
      return std::nullopt;
    } else if (c == '|') {
      // A single "|" opens the next stage, but "||" makes a second command whose status may be the
      // one reported.
      if (i + 1 < command.size() && command[i + 1] == '|') return std::nullopt;
      end_word();
      stages.emplace_back();
    } else if (c == ' ' || c == '\t') {
      end_word();
    } else {
      word += c;
      in_word = true;
    }
  }
  // An unclosed substitution leaves the end of the command unknown, just as an unclosed quote
  // does.
  if (depth > 0) return std::nullopt;
  end_word();
  return stages;
}

// "/usr/bin/pytest" gives "pytest". The result is a view into path and must not outlive it.
std::string_view BaseName(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The part before the first "=" must be a shell variable name: "CI=1" and "CI=" pass, while "=1",
// "1A=x" and "--cov=src" do not.
bool IsAssignment(std::string_view word) {
  const size_t eq = word.find('=');
  if (eq == 0 || eq == std::string_view::npos) return false;
  for (size_t i = 0; i < eq; ++i) {
    const char c = word[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
  }
  return true;
}

// pytest, py.test, or python (python3, python3.11, ...) -m pytest.
bool RunsPytest(const Words& words) {
  size_t i = 0;
  while (i < words.size() && IsAssignment(words[i])) ++i;
  // Nothing but assignments, or an empty stage: no program is run.
  if (i == words.size()) return false;
  const std::string_view program = BaseName(words[i]);
  if (program == "pytest" || program == "py.test") return true;
  // After "python" only digits and dots may follow, so "python3.11" passes and "pythonw" does not.
  // The 6 is the length of "python".
  if (!program.starts_with("python") ||
      program.find_first_not_of("0123456789.", 6) != std::string_view::npos) {
    return false;
  }
  // Walks the interpreter's options up to the one that decides what runs. In "python -W error -m
  // pytest", "-W" skips "error", which would otherwise be taken for a script name, and "-m" then
  // finds pytest.
  for (++i; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == "-m") return i + 1 < words.size() && words[i + 1] == "pytest";
    if (w.starts_with("-m")) return w == "-mpytest";
    if (w == "-c" || !w.starts_with("-")) return false;  // code or a script, not a module
    if (w == "-W" || w == "-X") ++i;                     // options with an argument
  }
  return false;
}

// Programs that pass their input on whatever it holds: pytest's status survives them (the
// default shell runs with pipefail).
bool IsFilter(const Words& words) {
  // An empty stage has no words[0] to read.
  if (words.empty()) return false;
  static constexpr std::string_view kFilters[] = {"sed", "sort", "uniq", "cut", "tr", "cat", "tee"};
  const std::string_view program = BaseName(words[0]);
  return std::find(std::begin(kFilters), std::end(kFilters), program) != std::end(kFilters);
}

// True for "pytest -q | tee log", but not for "pytest | grep FAILED": grep exits with 1 when
// nothing matches, which would be misread as failed tests. With a single stage there are no
// filters to check and the first stage decides.
bool CommandIsPytest(std::string_view command) {
  std::optional<std::vector<Words>> stages = SplitPipeline(command);
  if (!stages || !RunsPytest(stages->front())) return false;
  return std::all_of(stages->begin() + 1, stages->end(), IsFilter);
}

}  // namespace

// Pytest's codes are tried first because they mean something only for that program; the shell's
// conventions below hold for any command. A status that fits neither, such as 1 from another tool,
// gives an empty text.
std::string ExitStatusMeaning(std::string_view command, int exit_code) {
  // pytest's documented exit codes.
  static constexpr std::string_view kPytest[] = {
      "",
      "tests were collected and run but some failed",
      "test execution was interrupted by the user",
      "an internal error happened while executing tests",
      "pytest command line usage error",
      "no tests were collected",
  };
  // The range check also guards the table, which is indexed directly by the code; its empty first
  // entry just makes the indexes line up. It comes before the command is parsed, so other statuses
  // skip that work.
  if (exit_code >= 1 && exit_code <= 5 && CommandIsPytest(command)) {
    return fmt::format("pytest exit status {} means {}", exit_code, kPytest[exit_code]);
  }
  if (exit_code == 126) {
    return "exit status 126 usually means the command was found but could not be executed (no "
           "execute permission, or not a program)";
  }
  if (exit_code == 127) {
    return "exit status 127 usually means the shell could not find the command: check PATH (a "
           "tool installed in node_modules/.bin is found only when that directory is on PATH)";
  }
  // The shell reports a command ended by signal N as 128+N.
  const int signal = exit_code - 128;
  // 137 gives signal 9, SIGKILL. Statuses up to 128, negative ones included, give less than 1 and
  // are left unexplained, as are those above 192.
  if (signal < 1 || signal > 64) return "";
  const char* abbrev = sigabbrev_np(signal);
  // sigabbrev_np() returns null for a number without a name, such as most real-time signals; then
  // the number stands alone.
  const std::string name = abbrev ? fmt::format(" (SIG{})", abbrev) : "";
  return fmt::format("exit status {} usually means the command was ended by signal {}{}{}",
                     exit_code, signal, name,
                     signal == SIGKILL ? ", often sent by the kernel's out-of-memory killer" : "");
}

// Copies the text line by line until the wanted line is in, so the caret can follow right below
// it.
std::string YamlExcerpt(std::string_view content, int line, int column) {
  std::string out;
  int current = 1;
  size_t pos = 0;
  while (current <= line) {
    // With no such line to point at, the whole content is returned without a caret.
    if (pos >= content.size()) return std::string(content);  // fewer lines than the error's
    size_t nl = content.find('\n', pos);
    if (nl == std::string_view::npos) {
      // The last line may lack a newline; one is added so that the caret gets a line of its own.
      out.append(content.substr(pos));
      out += '\n';
      pos = content.size();
    } else {
      out.append(content.substr(pos, nl + 1 - pos));
      pos = nl + 1;
    }
    ++current;
  }
  // Column 5 is padded with four spaces, which puts the caret in the fifth place. The lower bound
  // of 1 keeps the width positive for small or zero columns, as fmt rejects a negative width.
  out += fmt::format("{:>{}}^\n", " ", std::max(column - 1, 1));
  return out;
}

}  // namespace testsuite
