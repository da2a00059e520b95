/*
 * Checks a suite in two stages. ValidateSuite gathers structural failures (name, commands, option
 * ranges) in a Checker and returns them together, and only a suite without any goes on to
 * ValidateCommands. That second stage works out which variables a command refers to and compares
 * them with those it may use; the two analysis commands must also use at least one coverage
 * output.
 */
#include "testsuite/validate.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <set>

#include "base/utf8.h"
#include "replacer/analyzer.h"
#include "testsuite/errors.h"

namespace testsuite {

namespace {

using std::chrono::hours;
using std::chrono::minutes;

// The limits are repeated as text in the failure parameters below ("200", "100", "10"), so
// changing one means changing its text as well.
constexpr size_t kMaxNameChars = 200;
constexpr size_t kMaxIncludeEntries = 100;
constexpr int64_t kMaxAutoRerun = 10;

// Letters, numbers, "-", "_", "/" and spaces, once surrounding white space is trimmed.
bool AlphaNumUnicodeSpace(std::string_view value) {
  std::string_view trimmed = base::TrimSpace(value);
  // A name of nothing but white space is not empty to ValidateSuite's first test, so it is refused
  // here instead.
  if (trimmed.empty()) return false;
  while (!trimmed.empty()) {
    base::DecodedRune r = base::DecodeRune(trimmed);
    char32_t c = r.rune;
    if (!(base::IsLetter(c) || base::IsNumber(c) || c == '-' || c == '_' || c == '/' || c == ' ')) {
      return false;
    }
    trimmed.remove_prefix(r.size);
  }
  return true;
}

// Collects failures rather than stopping at the first, so that one run can report several fields.
class Checker {
 public:
  // Records the failure of a rule on a field (path after "Testsuite.").
  void Fail(const std::string& path, const std::string& tag, const std::string& param = "") {
    // The field is the last part of the path: "options.timeout" gives "timeout". Without a dot,
    // find_last_of returns npos and npos + 1 wraps to 0, so "name" stays whole.
    std::string field = path.substr(path.find_last_of('.') + 1);
    failures_.push_back({"Testsuite." + path, field, tag, param});
  }
  bool empty() const { return failures_.empty(); }
  // Moves the list out, so call it once, after the last check.
  std::vector<FieldFailure> Take() { return std::move(failures_); }

 private:
  std::vector<FieldFailure> failures_;
};

// A required command: missing as a whole, or present without its text.
void CheckCommand(Checker* check, const Command& c, const std::string& name, bool required) {
  if (c.Empty()) {
    if (required) check->Fail(name, "required");
    return;
  }
  // This holds for optional commands too: one may be left out, but not given without its text.
  if (c.command.empty()) check->Fail(name + ".command", "required");
}

// Both bounds are inclusive. Callers name T explicitly because minutes(1) or hours(5) would
// otherwise deduce a type different from the nanoseconds value.
template <typename T>
void CheckRange(Checker* check, const std::string& path, T value, T min, T max,
                const char* min_param, const char* max_param) {
  if (value < min) {
    check->Fail(path, "min", min_param);
  } else if (value > max) {
    check->Fail(path, "max", max_param);
  }
}

const std::vector<std::string> kCoverageOutputs = {"outputs.go-coverage", "outputs.lcov",
                                                   "outputs.tarnwick-coverage"};

// Null, or the warning-marked failure of one command.
base::Error CheckCommandVariables(Testsuite* suite, const Command& command, const std::string& name,
                                  const std::vector<std::string>& allowed) {
  // When the variables cannot be worked out, that error becomes the cause and the allowed list is
  // not consulted.
  base::Result<VariableMap> vars = suite->ReplacementVars({"test-atom"}, command);
  if (!vars.ok()) {
    return base::WrapWarning(
        base::MakeError<CommandValidationError>(vars.error(), name, command.command, allowed));
  }
  // The set serves only the lookup; the error gets the vector, in the caller's order. An empty
  // list, as for discover, refuses any variable.
  std::set<std::string> allowed_set(allowed.begin(), allowed.end());
  std::vector<std::string> referred;
  bool disallowed = false;
  // The loop does not stop at a disallowed variable, so that the error lists all those the command
  // refers to.
  for (const auto& [var, value] : *vars) {
    referred.push_back(var);
    if (!allowed_set.count(var)) disallowed = true;
  }
  if (disallowed) {
    return base::WrapWarning(base::MakeError<CommandValidationError>(
        kErrDisallowedVariables, name, command.command, allowed, referred));
  }
  return nullptr;
}

base::Error CheckAnalysisCommand(Testsuite* suite, const Command& command,
                                 const std::string& own_name) {
  const std::vector<std::string> allowed = {"test.atoms", "outputs.go-coverage", "outputs.lcov",
                                            "outputs.tarnwick-coverage"};
  // Both analysis commands are checked under the name "analysis".
  TT_RETURN_IF_ERROR(CheckCommandVariables(suite, command, "analysis", allowed));
  // Reached only once the variables have passed the allowed list. One coverage output is enough: a
  // command that uses just test.atoms passes the check above and fails below.
  for (const std::string& var : replacer::Analyze(command.blocks)) {
    if (std::find(kCoverageOutputs.begin(), kCoverageOutputs.end(), var) !=
        kCoverageOutputs.end()) {
      return nullptr;
    }
  }
  return base::WrapWarning(
      base::MakeError<CommandValidationError>(base::Errorf("{} {}", own_name, kErrMustUseOutput),
                                              own_name, command.command, kCoverageOutputs));
}

}  // namespace

base::Error ValidateSuite(Testsuite suite) {
  if (suite.name.empty()) return kErrNoSuiteName;

  Checker check;
  // The name gets at most one failure. Its length is counted in runes, not bytes, and over the
  // untrimmed text, so surrounding spaces count towards the 200.
  if (!AlphaNumUnicodeSpace(suite.name)) {
    check.Fail("name", "alphanumunicodespace");
  } else if (base::RuneCount(suite.name) > kMaxNameChars) {
    check.Fail("name", "max", "200");
  }
  CheckCommand(&check, suite.discover, "discover", true);
  CheckCommand(&check, suite.run, "run", true);
  CheckCommand(&check, suite.analysis, "analysis", false);
  CheckCommand(&check, suite.baseline, "analysis-baseline", false);
  CheckCommand(&check, suite.file_mapper, "file-mapper", false);

  const Options& o = suite.options;
  // A timeout of 0 is below the minimum and fails, whereas the two durations checked below accept
  // 0.
  CheckRange<nanoseconds>(&check, "options.timeout", o.timeout, minutes(1), minutes(60), "1m",
                          "60m");
  CheckRange<nanoseconds>(&check, "options.test-analysis-duration", o.test_analysis_duration,
                          nanoseconds(0), hours(5), "0", "5h");
  for (size_t i = 0; i < o.test_selection_rules.size(); ++i) {
    const TestSelectionRule& rule = o.test_selection_rules[i];
    // The index counts from 0, so a first rule without its atom is reported as
    // "Testsuite.options.test-selection-rules[0].test-atom".
    const std::string path = fmt::format("options.test-selection-rules[{}]", i);
    if (rule.test_atom.empty()) check.Fail(path + ".test-atom", "required");
    if (rule.include.size() > kMaxIncludeEntries) check.Fail(path + ".include", "max", "100");
  }
  CheckRange<int64_t>(&check, "options.max-auto-rerun", o.max_auto_rerun, 0, kMaxAutoRerun, "0",
                      "10");
  CheckRange<nanoseconds>(&check, "options.auto-rerun-duration", o.auto_rerun_duration,
                          nanoseconds(0), hours(5), "0", "5h");
  CheckRange<double>(&check, "options.auto-rerun-duration", o.auto_rerun_percentage, 0.0, 1.0,
                     "0.0", "1.0");

  if (!check.empty()) {
    return base::WrapWarning(
        base::MakeError<ValidationError>(base::MakeError<FieldFailures>(check.Take()), suite.name));
  }
  return ValidateCommands(std::move(suite));
}

base::Error ValidateCommands(Testsuite suite) {
  // Holds a null for a command that passed. Collecting before joining keeps one bad command from
  // hiding the next.
  std::vector<base::Error> errs;
  errs.push_back(CheckCommandVariables(&suite, suite.discover, "discover", {}));
  errs.push_back(CheckCommandVariables(&suite, suite.run, "run",
                                       {"test.atoms", "outputs.junit", "outputs.go-test-json"}));
  // Optional commands are skipped when empty; an empty analysis command would otherwise fail for
  // using no coverage output.
  if (!suite.file_mapper.Empty()) {
    errs.push_back(CheckCommandVariables(&suite, suite.file_mapper, "file-mapper",
                                         {"test.atoms", "outputs.go-list-json"}));
  }
  if (!suite.analysis.Empty()) {
    errs.push_back(CheckAnalysisCommand(&suite, suite.analysis, "analysis"));
  }
  if (!suite.baseline.Empty()) {
    errs.push_back(CheckAnalysisCommand(&suite, suite.baseline, "analysis-baseline"));
  }
  return base::Join(std::move(errs));
}

}  // namespace testsuite
