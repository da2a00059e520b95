// A test suite as declared in .tarnwick/test-suites.yml, after reading and post-processing.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "replacer/block.h"

namespace testsuite {

using std::chrono::nanoseconds;

// Names of the template variables.
inline constexpr std::string_view kVarTestAtoms = "test.atoms";
inline constexpr std::string_view kVarJunit = "outputs.junit";
// The event stream of `go test -json`; the program turns it into the JUnit report at the
// outputs.junit path and shows it on the console as plain `go test` would.
inline constexpr std::string_view kVarGoTestJson = "outputs.go-test-json";
inline constexpr std::string_view kVarGoCoverage = "outputs.go-coverage";
inline constexpr std::string_view kVarLcov = "outputs.lcov";
inline constexpr std::string_view kVarTarnwickCoverage = "outputs.tarnwick-coverage";
inline constexpr std::string_view kVarGoListJson = "outputs.go-list-json";

// Variable name to value, for one invocation of one command.
using VariableMap = std::map<std::string, std::string>;

// One shell command.
struct Command {
  std::string command;                             // the template as written
  std::map<std::string, std::string> environment;  // added to the process environment
  std::vector<std::string> shell;                  // program and arguments; the text goes last
  replacer::Blocks blocks;                         // the parsed template

  bool Empty() const {
    return command.empty() && environment.empty() && shell.empty() && blocks.empty();
  }
};

struct Outputs {
  std::string junit;
  std::string go_test_json;
  std::string go_coverage;
  std::string lcov;
  std::string gcov;  // read and kept; no variable refers to it
  std::string tarnwick_coverage;
  std::string go_list;  // set only by output-file preparation
};

struct TestSelectionRule {
  std::string test_atom;
  std::vector<std::string> include;  // patterns; the matching files after reading
  bool always = false;               // `include: true`
};

// A run's test-selection or test-analysis mode, resolved from the command line and the branch.
enum class Mode { kAll, kImpacted, kNone };

// "all", "impacted" or "none": the text users, analytics and metrics see.
std::string_view ModeName(Mode mode);

// Used when a suite does not give full-test-run-paths.
const std::vector<std::string>& DefaultFullTestRunPaths();

struct Options {
  nanoseconds timeout{0};
  bool test_impact_analysis = false;
  std::vector<std::string> full_test_run_paths = DefaultFullTestRunPaths();
  Mode test_selection = Mode::kAll;  // the run's modes, set when the suite is read
  Mode test_analysis = Mode::kAll;
  nanoseconds test_analysis_duration{0};
  bool dynamic_test_splitting = false;
  std::vector<TestSelectionRule> test_selection_rules;
  std::string impact_key;
  int64_t max_auto_rerun = 0;
  nanoseconds auto_rerun_duration{0};
  double auto_rerun_percentage = 0;  // a fraction: 0.2 for "20%"
  bool file_mapper_full = false;     // the file mapper runs once for all atoms
  bool analysis_full = false;        // analysis runs once for all atoms
};

// The temporary directories GenOutputFiles created. They are removed, with whatever the commands
// wrote into them, when the last suite that holds them goes away (at the end of the run; at once
// for the suites of the file that were not chosen). Configured output paths are never in here.
class GeneratedOutputDirs {
 public:
  GeneratedOutputDirs() = default;
  ~GeneratedOutputDirs();
  GeneratedOutputDirs(const GeneratedOutputDirs&) = delete;
  GeneratedOutputDirs& operator=(const GeneratedOutputDirs&) = delete;

  void Add(std::string dir) { dirs_.push_back(std::move(dir)); }
  const std::vector<std::string>& dirs() const { return dirs_; }

 private:
  std::vector<std::string> dirs_;
};

struct Testsuite {
  std::string name;
  Command discover;
  Command run;
  Command analysis;
  Command baseline;  // analysis-baseline
  Command file_mapper;
  Outputs outputs;
  Options options;

  // Run-time state, changed while commands run (one at a time).
  uint64_t junit_file_counter = 0;
  // The number of the command started last; replaced (never changed) for each new command so
  // that log lines holding the old cell keep their number. Null before the first command.
  std::shared_ptr<const uint64_t> command_run_counter;
  // Called with the duration of each finished command, when set.
  std::function<void(nanoseconds)> command_results;
  // Set by GenOutputFiles when it created directories; shared by the suite's copies.
  std::shared_ptr<GeneratedOutputDirs> generated_outputs;

  bool AnalysisEnabled() const;
  bool RunnerEnabled() const;
  bool TestImpactAnalysisEnabled() const { return options.test_impact_analysis; }
  bool DynamicTestSplittingEnabled() const;
  bool AutoRerunEnabled() const { return options.max_auto_rerun > 0; }

  // The five commands with their names, in the order discover, run, analysis,
  // analysis-baseline, file-mapper.
  std::vector<std::pair<std::string_view, const Command*>> Commands() const;
  std::vector<std::pair<std::string_view, Command*>> Commands();

  // The path behind an "outputs." variable; unknown names fail with
  // "unknown variable(s) \"<name>\"" (wrapping kErrUnknownVariable).
  base::Result<std::string> GetVar(std::string_view name) const;
  base::Error SetVar(std::string_view name, std::string path);

  // The values of the variables command refers to, for one invocation with these atoms. Each
  // call that needs outputs.junit or outputs.go-test-json hands out the next numbered paths of
  // both (also when it fails): the JUnit report is made from the events.
  // Unknown names fail with "unknown variable(s): <names>" (wrapping kErrUnknownVariable).
  base::Result<VariableMap> ReplacementVars(const std::vector<std::string>& atoms,
                                            const Command& command);

  // The printed YAML form (used in debug output).
  base::Result<std::string> ToYaml() const;
};

// Gives every "outputs." variable that a command refers to and that has no path a fresh empty
// file in its own temporary directory ("test-suite-<variable>-<random>"), recorded in
// generated_outputs (so removed when the suite's last copy goes, also after a failure here), then
// sets the full-mode flags. Configured paths are never touched.
base::Error GenOutputFiles(Testsuite* suite);

}  // namespace testsuite
