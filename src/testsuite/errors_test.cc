/*
 * Checks what the errors of test suite commands, globs, YAML files and coverage analysis tell the
 * user. The tests build an error by hand or through ExecRunError, then compare its message, its
 * warning mark and the action items that Items digs out of the wrapped chain. An action item is a
 * title, a template name and a set of props, and it is mostly compared whole, so a renamed prop or
 * moved template shows up here. Table-driven tests name the failing row with SCOPED_TRACE. The
 * last test also writes report files to a temporary tree, since some items quote from the report
 * itself.
 */
#include "testsuite/errors.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "coverage/coverage.h"
#include "process/errors.h"
#include "replacer/parse_error.h"
#include "replacer/parser.h"
#include "workspace/errors.h"
#include "workspace/test_util.h"

namespace testsuite {
namespace {

using ::testing::ElementsAre;

// Matches none of the sentinels used in this document, so the "glob pattern" row gets the general
// expansion item with this text in its "Err" prop.
base::Error kErrBadPatternForTest() { return base::Error::New("syntax error in pattern"); }

// FindActioner gives null when nothing in the error chain can explain itself. That becomes an
// empty list here, so "explains nothing" is tested with empty() and not with a null check in each
// test.
std::vector<TemplatedAction> Items(const base::Error& err) {
  const Actioner* a = FindActioner(err);
  return a ? a->ActionItems() : std::vector<TemplatedAction>{};
}

// Goes through the whole path of a failed validation: a list of field failures is the cause,
// ValidationError adds the suite name, and each failure becomes one action item in the order
// given.
TEST(ErrorsTest, ValidationItemsPerRule) {
  // Each row holds the full key, the field's own name, the rule that failed and the rule's
  // parameter, which is empty for rules that take none. "Testsuite.name" appears twice on purpose:
  // two failed rules on one field must give two lines and two items, not one merged entry.
  base::Error failures = base::MakeError<FieldFailures>(std::vector<FieldFailure>{
      {"Testsuite.name", "name", "max", "200"},
      {"Testsuite.options.timeout", "timeout", "min", "1m"},
      {"Testsuite.run", "run", "required", ""},
      {"Testsuite.discover", "discover", "required", ""},
      {"Testsuite.run.command", "command", "required", ""},
      {"Testsuite.name", "name", "alphanumunicodespace", ""},
  });
  // The warning wrapper goes outermost, so the checks below also prove that neither the message
  // nor the search for action items is disturbed by it.
  base::Error err = base::WrapWarning(base::MakeError<ValidationError>(failures, "unit"));
  // One line per failure with a line feed between them and none at the end. The suite name "unit"
  // does not appear in the message; only the action items carry it.
  EXPECT_EQ(err.Message(),
            "Key: 'Testsuite.name' Error:Field validation for 'name' failed on the 'max' tag\n"
            "Key: 'Testsuite.options.timeout' Error:Field validation for 'timeout' failed on the "
            "'min' tag\n"
            "Key: 'Testsuite.run' Error:Field validation for 'run' failed on the 'required' tag\n"
            "Key: 'Testsuite.discover' Error:Field validation for 'discover' failed on the "
            "'required' tag\n"
            "Key: 'Testsuite.run.command' Error:Field validation for 'command' failed on the "
            "'required' tag\n"
            "Key: 'Testsuite.name' Error:Field validation for 'name' failed on the "
            "'alphanumunicodespace' tag");
  EXPECT_TRUE(base::Is(err, base::kWarning));
  // Titles and the FieldName prop use the key without its leading "Testsuite.", so
  // "Testsuite.options.timeout" is shown as "options.timeout", not as the bare "timeout". The
  // required rule has special templates for exactly "run" and "discover", which carry only
  // SuiteName; a nested key such as "run.command" falls through to the general required.md and
  // does carry FieldName.
  EXPECT_THAT(
      Items(err),
      ElementsAre(TemplatedAction{"Field 'name' exceeds the maximum of 200 in test suite 'unit'",
                                  "",
                                  "action/validation/max.md",
                                  {{"SuiteName", "unit"}, {"FieldName", "name"}, {"Param", "200"}}},
                  TemplatedAction{
                      "Field 'options.timeout' is below the minimum of 1m in test suite 'unit'",
                      "",
                      "action/validation/min.md",
                      {{"SuiteName", "unit"}, {"FieldName", "options.timeout"}, {"Param", "1m"}}},
                  TemplatedAction{"The 'run' command is missing from test suite 'unit'",
                                  "",
                                  "action/validation/required_run.md",
                                  {{"SuiteName", "unit"}}},
                  TemplatedAction{"The 'discover' command is missing from test suite 'unit'",
                                  "",
                                  "action/validation/required_discover.md",
                                  {{"SuiteName", "unit"}}},
                  TemplatedAction{"Field 'run.command' is missing from test suite 'unit'",
                                  "",
                                  "action/validation/required.md",
                                  {{"SuiteName", "unit"}, {"FieldName", "run.command"}}},
                  TemplatedAction{"Field 'name' contains invalid characters in test suite 'unit'",
                                  "",
                                  "action/validation/alphanumunicodespace.md",
                                  {{"SuiteName", "unit"}, {"FieldName", "name"}}}));
  // A cause that is not a list of field failures explains nothing.
  EXPECT_TRUE(Items(base::MakeError<ValidationError>(base::Error::New("x"), "unit")).empty());
}

// The same error type gives different items depending on the sentinel found in its cause, and its
// lists of valid and referred variables feed the props.
TEST(ErrorsTest, CommandValidationItems) {
  // Builds the error for a command named "run", varying only the cause and the two variable lists,
  // and returns its single item by value so that the caller may index props, which needs a mutable
  // map.
  auto item = [](base::Error cause, std::vector<std::string> valid,
                 std::vector<std::string> referred) {
    auto items =
        Items(base::MakeError<CommandValidationError>(cause, "run", "cmd", valid, referred));
    // An ASSERT macro cannot be used in a lambda that returns a value, because it expands to a
    // plain return. The count is therefore only expected, and the next line avoids indexing an
    // empty vector.
    EXPECT_EQ(items.size(), 1u);
    return items.empty() ? TemplatedAction{} : items[0];
  };
  // The sentinel is formatted into a longer text and must still be recognised as the cause.
  // ErrorDetail then keeps the full text, including the variable that was named.
  TemplatedAction unknown =
      item(base::Errorf("{}: {}", kErrUnknownVariable, "outputs.gcov"), {"test.atoms"}, {});
  EXPECT_EQ(unknown.title, "The run command references an unknown template variable.");
  // std::get throws if the prop holds another alternative, so this line checks the type of the
  // prop as well as its text.
  EXPECT_EQ(std::get<std::string>(unknown.props["ErrorDetail"]),
            "unknown variable(s): outputs.gcov");

  // With no valid variables there is nothing to list, so Suggestion becomes a fixed sentence
  // instead of an "Available variables are:" with an empty tail.
  TemplatedAction none = item(kErrDisallowedVariables, {}, {"test.atoms"});
  EXPECT_EQ(none.template_name, "action/command_validation/disallowed_vars.md");
  EXPECT_EQ(std::get<std::string>(none.props["Suggestion"]),
            "This command may not use any variables");
  EXPECT_EQ(std::get<std::string>(none.props["DisallowedVars"]), "test.atoms");

  // DisallowedVars is what the command refers to minus what is valid: {test.atoms, outputs.lcov}
  // without {test.atoms, outputs.junit} leaves outputs.lcov. Suggestion lists the valid names in
  // the order they were passed.
  TemplatedAction some = item(kErrDisallowedVariables, {"test.atoms", "outputs.junit"},
                              {"test.atoms", "outputs.lcov"});
  EXPECT_EQ(std::get<std::string>(some.props["Suggestion"]),
            "Available variables are: test.atoms, outputs.junit");
  EXPECT_EQ(std::get<std::string>(some.props["DisallowedVars"]), "outputs.lcov");

  // Here the sentinel stands at the end of the text and not at the start, and both lists are
  // empty; neither may keep the item from being chosen.
  TemplatedAction must = item(base::Errorf("analysis-baseline {}", kErrMustUseOutput), {}, {});
  EXPECT_EQ(must.title, "The run command is missing a required coverage output variable.");
}

// ExecRunError sorts process failures into those the user can act on, which become a
// RunCommandError marked as a warning, and the rest, which count as internal.
TEST(ErrorsTest, ExecRunErrorClassification) {
  // A process failure together with the message, exit code and template that ExecRunError must
  // derive from it.
  struct Case {
    std::string name;
    base::Error process_error;
    std::string message;
    int exit_code;
    std::string template_name;
  };
  // The bracketed 3 in the messages is the command number passed to ExecRunError, not an exit
  // status. A command that never started has no status, so its exit_code is -1; only the "exit 2"
  // row carries a real one.
  const Case cases[] = {
      {"not found", base::MakeError<process::ExecError>("bash", process::kErrNotFound),
       "'run' [3] command executable not found in PATH", -1, "action/run_command/not_found.md"},
      {"relative", base::MakeError<process::ExecError>("bash", process::kErrDot),
       "'run' [3] command cannot run executable found relative to current directory", -1,
       "action/run_command/relative_path.md"},
      {"exit 2", base::MakeError<process::ExitError>(2, 0),
       "'run' [3] Tarnwick received a non-zero exit code from the test runner: exit status 2", 2,
       "action/run_command/non_zero_exit.md"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Error err = ExecRunError("run", "make test", 3, c.process_error);
    EXPECT_EQ(err.Message(), c.message);
    EXPECT_TRUE(base::Is(err, base::kWarning));
    // The type stays "command" for all three rows although their templates differ, so code that
    // groups errors by type sees them as one kind.
    EXPECT_EQ(base::TypeOf(err), "command");
    EXPECT_FALSE(workspace::IsInternal(err));
    auto rc = base::As<RunCommandError>(err);
    // Must stop the test on null, since the next line dereferences the pointer.
    ASSERT_NE(rc, nullptr);
    EXPECT_EQ(rc->exit_code, c.exit_code);
    auto items = Items(err);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].template_name, c.template_name);
    EXPECT_EQ(std::get<std::string>(items[0].props["Command"]), "make test");
  }
  // A failure of an unrecognised kind keeps its text at the end of the message but is not a
  // RunCommandError, so there is no exit code to read. It must be internal, the opposite of the
  // rows above.
  base::Error other = ExecRunError("run", "x", 0, base::Error::New("boom"));
  EXPECT_EQ(other.Message(), "'run' command [0] finished with an unknown error: boom");
  EXPECT_EQ(base::As<RunCommandError>(other), nullptr);
  EXPECT_TRUE(workspace::IsInternal(other));
}

// ExitStatusMeaning reads the command text and the status and returns an explanation, or an empty
// string when the status cannot be pinned on a known program or convention.
TEST(ErrorsTest, ExitStatusMeanings) {
  // An empty meaning is itself an expectation: no explanation may be given for that command and
  // status.
  struct Case {
    std::string command;
    int exit_code;
    std::string meaning;
  };
  // Shared by two rows, one running make and one running pytest, because status 127 comes from the
  // shell and must be explained alike whatever the command names.
  const std::string kPath =
      "exit status 127 usually means the shell could not find the command: check PATH (a tool "
      "installed in node_modules/.bin is found only when that directory is on PATH)";
  // pytest is recognised by the last part of its path, after leading variable assignments, and as
  // a module after python's own options; "python script.py -m pytest" is not, since there -m
  // belongs to the script. A pipe into sed and sort keeps the pytest meaning while one into grep
  // does not, as grep itself exits 1 when nothing matches. Statuses above 128 are read as 128 plus
  // a signal: 137 - 128 = 9 is SIGKILL. 128 itself and 200, which would be signal 72, get no
  // meaning.
  const Case cases[] = {
      {"pytest --junit-xml=/tmp/j.xml tests/test_a.py", 5,
       "pytest exit status 5 means no tests were collected"},
      {"pytest -q", 1, "pytest exit status 1 means tests were collected and run but some failed"},
      {"pytest -q", 2, "pytest exit status 2 means test execution was interrupted by the user"},
      {"pytest -q", 3,
       "pytest exit status 3 means an internal error happened while executing tests"},
      {"pytest --bad", 4, "pytest exit status 4 means pytest command line usage error"},
      {"/usr/local/bin/pytest", 5, "pytest exit status 5 means no tests were collected"},
      {"py.test x", 5, "pytest exit status 5 means no tests were collected"},
      {"python -m pytest tests", 5, "pytest exit status 5 means no tests were collected"},
      {"python3.11 -W error -X dev -m pytest", 5,
       "pytest exit status 5 means no tests were collected"},
      {"python3 -mpytest", 4, "pytest exit status 4 means pytest command line usage error"},
      {"COVERAGE_FILE=.c PYTHONPATH='a b' pytest", 5,
       "pytest exit status 5 means no tests were collected"},
      // The runner default's discover command: pytest's status comes through the filters.
      {"pytest --collect-only -qq | sed 's/:.*//' | sort -u", 5,
       "pytest exit status 5 means no tests were collected"},
      // The status may be another program's: no guess.
      {"pytest -q | grep passed", 1, ""},
      {"pytest -q; echo done", 5, ""},
      {"pytest -q && coverage report", 2, ""},
      {"cd sub && pytest", 5, ""},
      {"python -m unittest", 5, ""},
      {"python script.py -m pytest", 5, ""},
      {"python -c 'import pytest' -m pytest", 5, ""},
      {"echo pytest", 5, ""},
      {"pytest-watch", 5, ""},
      {"pytest -q", 6, ""},
      {"pytest -q", 0, ""},
      // What the shell says, whatever the program.
      {"make test", 127, kPath},
      {"pytest -q", 127, kPath},
      {"./run.sh", 126,
       "exit status 126 usually means the command was found but could not be executed (no "
       "execute permission, or not a program)"},
      {"make test", 137,
       "exit status 137 usually means the command was ended by signal 9 (SIGKILL), often sent by "
       "the kernel's out-of-memory killer"},
      {"make test", 130,
       "exit status 130 usually means the command was ended by signal 2 (SIGINT)"},
      {"pytest -q | sort", 143,
       "exit status 143 usually means the command was ended by signal 15 (SIGTERM)"},
      {"make test", 139,
       "exit status 139 usually means the command was ended by signal 11 (SIGSEGV)"},
      {"make test", 128, ""},
      {"make test", 200, ""},
      {"make test", 1, ""},
      {"", 5, ""},
  };
  // Both parts go into the trace because many rows share a command or a status, and neither alone
  // would tell which row failed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " -> " + std::to_string(c.exit_code));
    EXPECT_EQ(ExitStatusMeaning(c.command, c.exit_code), c.meaning);
  }
}

// Covers how ExecRunError uses the meaning: it is appended to the message, while the exit code
// stays available separately.
TEST(ErrorsTest, TheMeaningFollowsTheStatusLine) {
  // ExitError takes the exit status and then the signal; 5 and 0 describe a process that ended by
  // itself with status 5.
  base::Error err =
      ExecRunError("run", "pytest --junit-xml=j.xml", 4, base::MakeError<process::ExitError>(5, 0));
  // The meaning goes on a line of its own, indented by four spaces, so the first line stays the
  // same as for a status that has no explanation.
  EXPECT_EQ(err.Message(),
            "'run' [4] Tarnwick received a non-zero exit code from the test runner: exit status 5\n"
            "    pytest exit status 5 means no tests were collected");
  auto rc = base::As<RunCommandError>(err);
  ASSERT_NE(rc, nullptr);
  EXPECT_EQ(rc->exit_code, 5);
  // Killed by a signal itself, the command has no status to explain.
  base::Error killed = ExecRunError("run", "pytest", 4, base::MakeError<process::ExitError>(-1, 9));
  // With status -1 and signal 9 the message names the signal and ends there. The explanation for
  // status 137 applies when a shell reports a killed child, not when the started process itself
  // was killed.
  EXPECT_EQ(killed.Message(),
            "'run' [4] Tarnwick received a non-zero exit code from the test runner: signal: "
            "killed");
}

// Contrasts two errors from loading suites: ReadSuiteError explains itself with an action item,
// while YamlError puts everything into its message and offers none.
TEST(ErrorsTest, ReadSuiteAndYamlErrors) {
  // The names of the suites that do exist are passed along already quoted; another test in this
  // file checks that they reach the FoundNames prop unchanged.
  base::Error nf = base::MakeError<ReadSuiteError>(kErrTestSuiteNotFound, "e2e",
                                                   std::vector<std::string>{"'unit'", "'lint'"});
  // The message is only that of the cause. The missing name "e2e" shows up in the item's title
  // instead.
  EXPECT_EQ(nf.Message(), "test suite not found");
  // The error is built without WrapWarning, and ReadSuiteError must not add the mark by itself.
  EXPECT_FALSE(base::Is(nf, base::kWarning));
  auto items = Items(nf);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].title, "The test suite e2e could not be found.");

  // The message is the cause, a line feed and then the excerpt as it is, including its final line
  // feed. Without a cause the excerpt stands alone, with no leading line feed.
  base::Error y = base::MakeError<YamlError>(base::Error::New("yaml: line 3: bad"), "a\n ^\n");
  EXPECT_EQ(y.Message(), "yaml: line 3: bad\na\n ^\n");
  EXPECT_EQ(base::MakeError<YamlError>(nullptr, "only").Message(), "only");
  EXPECT_EQ(FindActioner(y), nullptr);
}

// The excerpt is the file from its start through the faulty line, then a caret line. Line and
// column count from 1.
TEST(ErrorsTest, YamlExcerpt) {
  const std::string file = "name: a\nrun: b\n  bad: [\nlater: x\n";
  // Column 5 puts four spaces before the caret, one fewer than the column, and the line after the
  // faulty one is left out. Column 1 would give zero spaces by that rule, which is why the next
  // case has a minimum of one.
  EXPECT_EQ(YamlExcerpt(file, 3, 5), "name: a\nrun: b\n  bad: [\n    ^\n");
  EXPECT_EQ(YamlExcerpt(file, 1, 1), "name: a\n ^\n");  // at least one space before the caret
  EXPECT_EQ(YamlExcerpt("a\nb", 2, 2), "a\nb\n ^\n");   // the last line gains a line feed
  EXPECT_EQ(YamlExcerpt("a\n", 4, 1), "a\n");           // fewer lines: the file, no caret
}

// Both error types pick their item from the cause: a missing file, a path outside the project, or
// an empty command.
TEST(ErrorsTest, FileMapperAndAnalysisPathItems) {
  base::Error stat =
      base::MakeError<workspace::FileError>("Stat", "x.go", workspace::kErrFileNotExist);
  // The file error sits under a warning wrapper and must still be found, because the Path prop
  // comes from it and not from the "map" argument.
  auto fm = Items(base::MakeError<FileMapperError>(base::WrapWarning(stat), "map"));
  ASSERT_EQ(fm.size(), 1u);
  EXPECT_EQ(fm[0].template_name, "action/file_mapper/stat_error.md");
  EXPECT_EQ(std::get<std::string>(fm[0].props["Path"]), "x.go");

  // The sentinel within the path error decides the template here; the operation name "openat"
  // plays no part in the expected item.
  base::Error escape =
      base::MakeError<workspace::PathError>("openat", "../y", workspace::kErrPathEscapes);
  auto fm2 = Items(base::MakeError<FileMapperError>(escape, "map"));
  ASSERT_EQ(fm2.size(), 1u);
  EXPECT_EQ(fm2[0].template_name, "action/file_mapper/path_escapes.md");

  // An empty command leaves nothing to quote, so this item must come without props.
  auto empty = Items(base::MakeError<AnalysisError>(kErrEmptyCommand, ""));
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_EQ(empty[0].template_name, "action/analysis/command_empty.md");
  EXPECT_TRUE(empty[0].props.empty());
}

// Compares complete items, one row for each kind of cause, where the tests above look at single
// props. An extra or missing prop therefore fails here.
TEST(ErrorsTest, ActionItemsOfEachKind) {
  // The opening "<<" is never closed, which makes the parser fail. The assertion guards the use of
  // parse.error() just below.
  auto parse = replacer::Parse("make << x");
  ASSERT_FALSE(parse.ok());
  // The expected detail is taken from the parse error's own String(), so a change in the parser's
  // wording does not break the "parse" row.
  const std::string parse_display = base::As<replacer::ParseError>(parse.error())->String();
  // Used under both GlobError and AnalysisError below, where the same cause must lead to different
  // templates: the outer type decides first, then the cause.
  const base::Error escape =
      base::MakeError<workspace::PathError>("openat", "../c.out", workspace::kErrPathEscapes);
  // Carries the system's ENOENT instead of a workspace sentinel, so the "coverage file missing"
  // row proves that an errno value is also understood as a file that does not exist.
  const base::Error missing =
      base::MakeError<workspace::PathError>("openat", "c.out", base::ErrnoError("", ENOENT));
  struct Case {
    std::string name;
    base::Error err;
    TemplatedAction want;
  };
  // The two glob rows differ in which argument matters: a bad pattern reports the glob "[", while
  // an escaping path reports the matched "x1" and drops the pattern. The discover rows pass their
  // atoms through as a list, even when it is empty. In the "exit code" row the 3 is the command
  // number and the 2 is the status that ends up in ExitCode.
  const std::vector<Case> cases = {
      {"parse",
       base::MakeError<CommandParseError>(parse.error(), "run"),
       {"The run command could not be parsed.",
        "",
        "action/command_parse/parse_error.md",
        {{"CommandName", "run"}, {"ErrorDetail", parse_display}}}},
      {"glob pattern",
       base::MakeError<GlobError>(kErrBadPatternForTest(), "full-test-run-paths", "[", ""),
       {"Failed to expand glob in full-test-run-paths",
        "",
        "action/glob/glob_expand_failed.md",
        {{"Field", "full-test-run-paths"}, {"Glob", "["}, {"Err", "syntax error in pattern"}}}},
      {"glob path",
       base::MakeError<GlobError>(escape, "test-selection-rules[2].include", "x*", "x1"),
       {"Failed to expand glob in test-selection-rules[2].include",
        "",
        "action/glob/path_not_found.md",
        {{"Field", "test-selection-rules[2].include"}, {"Path", "x1"}}}},
      {"no tests",
       base::MakeError<DiscoverError>(base::WrapWarning(kErrNoTestsDiscovered), "ls",
                                      std::vector<std::string>{}),
       {"The discover command did not return any test atoms.",
        "",
        "action/discover/no_tests.md",
        {{"Command", "ls"}, {"Atoms", std::vector<std::string>{}}}}},
      {"mixed",
       base::MakeError<DiscoverError>(kErrMixedSeparators, "ls",
                                      std::vector<std::string>{"a", "b", "c"}),
       {"The discover command returned mixed space and newline separated test atoms.",
        "",
        "action/discover/mixed_atoms.md",
        {{"Command", "ls"}, {"Atoms", std::vector<std::string>{"a", "b", "c"}}}}},
      {"not found suite",
       base::MakeError<ReadSuiteError>(kErrTestSuiteNotFound, "e2e",
                                       std::vector<std::string>{"'unit'"}),
       {"The test suite e2e could not be found.",
        "",
        "action/read_suite/not_found.md",
        {{"SuiteName", "e2e"}, {"FoundNames", std::vector<std::string>{"'unit'"}}}}},
      {"exit code",
       ExecRunError("run", "make", 3, base::MakeError<process::ExitError>(2, 0)),
       {"The run command exited with a non-zero exit code.",
        "",
        "action/run_command/non_zero_exit.md",
        {{"CommandName", "run"}, {"Command", "make"}, {"ExitCode", int64_t{2}}}}},
      {"coverage file missing",
       base::MakeError<AnalysisError>(base::WrapWarning(missing), "cov"),
       {"The analysis command encountered a problem reading the coverage file: file does not "
        "exist.",
        "",
        "action/analysis/file_not_exist.md",
        {{"Path", "c.out"}, {"Command", "cov"}}}},
      {"covered file outside",
       base::MakeError<AnalysisError>(escape, "cov"),
       {"Analysis command could not locate covered files in the project directory.",
        "",
        "action/analysis/path_escapes.md",
        {{"Path", "../c.out"}}}},
      {"must use",
       base::MakeError<CommandValidationError>(
           base::Errorf("analysis {}", kErrMustUseOutput), "analysis", "a",
           std::vector<std::string>{"outputs.go-coverage", "outputs.lcov",
                                    "outputs.tarnwick-coverage"}),
       {"The analysis command is missing a required coverage output variable.",
        "",
        "action/command_validation/must_use_output.md",
        {{"Name", "analysis"},
         {"ValidVariables", std::vector<std::string>{"outputs.go-coverage", "outputs.lcov",
                                                     "outputs.tarnwick-coverage"}}}}},
      {"unknown",
       base::MakeError<CommandValidationError>(
           base::Errorf("{}: {}", kErrUnknownVariable, "outputs.gcov"), "run", "r",
           std::vector<std::string>{"test.atoms", "outputs.junit"}),
       {"The run command references an unknown template variable.",
        "",
        "action/command_validation/unknown_variable.md",
        {{"Name", "run"},
         {"ErrorDetail", "unknown variable(s): outputs.gcov"},
         {"ValidVariables", std::vector<std::string>{"test.atoms", "outputs.junit"}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // ElementsAre with one matcher also demands that there is exactly one item, so a cause that
    // matched two kinds would fail.
    EXPECT_THAT(Items(c.err), ElementsAre(c.want));
  }
  // Causes that none of the rows name explain nothing.
  EXPECT_TRUE(
      Items(base::MakeError<DiscoverError>(base::Error::New("x"), "ls", std::vector<std::string>{}))
          .empty());
  // Wrapping an unrecognised cause in a type that can explain itself is not enough: the list must
  // be empty, not hold a blank or general item.
  EXPECT_TRUE(
      Items(base::MakeError<RunCommandError>(base::Error::New("x"), "c", "run", 1, 1)).empty());
}

// Coverage report failures reach the user through several layers of wrapping, and the item depends
// on the innermost cause and on what the report file holds.
TEST(ErrorsTest, AnalysisItemsOfCoverageReports) {
  // The files must exist before the items are made: the FileHead text expected below appears in
  // none of the causes, so it can only come from disk.
  workspace::testing::TempTree tree;
  // Seven lines, two more than the item quotes. The expected head stops after "end_of_record",
  // with no trailing line feed.
  tree.Write("long.info", "TN:\nSF:a.js\nDA:x,1\nDA:2,1\nend_of_record\nSF:b.js\nDA:1,1\n");
  // One line with a Windows line ending; the expected head is "mode: sideways" with both the
  // carriage return and the line feed gone.
  tree.Write("short.out", "mode: sideways\r\n");
  tree.Write("empty.json", "");
  // Only the path is made and nothing is written there, so the "cannot be read" row names a file
  // that is really absent.
  const std::string missing = tree.Path("missing.info");
  // From the inside out the layers are the cause, the parse error with file and type, the warning,
  // the formatted sentinel and the AnalysisError. The type arrives as a view and is copied into a
  // string for the parse error to own.
  auto parse_error = [](const std::string& file, std::string_view type, base::Error cause) {
    // As analysis reports it: a warning wrapped with the analysis sentinel.
    return base::MakeError<AnalysisError>(
        base::Errorf("{}: {}", kErrAnalysingData,
                     base::WrapWarning(base::MakeError<coverage::ParseError>(
                         file, std::string(type), std::move(cause)))),
        "make cover");
  };
  struct Case {
    std::string name;
    base::Error err;
    TemplatedAction want;
  };
  // Order of choice matters for the second row: its cause is ENOENT, which elsewhere gives
  // file_not_exist.md, but under a parse error it must give parse_error_unreadable.md. That item
  // has no FileHead, as there is no content to quote.
  const std::vector<Case> cases = {
      {"empty report",
       parse_error(tree.Path("empty.json"), coverage::kTypeTarnwickCoverage,
                   coverage::kErrFileEmpty),
       {"Analysis command did not create a coverage data file.",
        "",
        "action/analysis/empty_coverage.md",
        {{"Filename", tree.Path("empty.json")}, {"Command", "make cover"}}}},
      // A missing report is a parse error too: the parse rows come first.
      {"report that cannot be read",
       parse_error(
           missing, coverage::kTypeLcov,
           base::MakeError<workspace::PathError>("open", missing, base::ErrnoError("", ENOENT))),
       {"Analysis command could not read lcov data file.",
        "",
        "action/analysis/parse_error_unreadable.md",
        {{"CoverageType", "lcov"}, {"Filename", missing}}}},
      {"malformed report: its first five lines",
       parse_error(tree.Path("long.info"), coverage::kTypeLcov,
                   base::Error::New("error parsing line 'DA:x,1'")),
       {"Analysis command could not parse lcov data file.",
        "",
        "action/analysis/parse_error.md",
        {{"CoverageType", "lcov"},
         {"Filename", tree.Path("long.info")},
         {"Command", "make cover"},
         {"FileHead", "TN:\nSF:a.js\nDA:x,1\nDA:2,1\nend_of_record"}}}},
      {"malformed report shorter than five lines",
       parse_error(tree.Path("short.out"), coverage::kTypeGoCoverage,
                   base::Error::New("bad mode line")),
       {"Analysis command could not parse go-coverage data file.",
        "",
        "action/analysis/parse_error.md",
        {{"CoverageType", "go-coverage"},
         {"Filename", tree.Path("short.out")},
         {"Command", "make cover"},
         {"FileHead", "mode: sideways"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(Items(c.err), ElementsAre(c.want));
  }
}

}  // namespace
}  // namespace testsuite
