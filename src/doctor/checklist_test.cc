/*
 * Runs the checklist on small shell-script suites in a temporary tree and compares the errors,
 * action items and state it leaves. The fixture writes one script that acts as test runner and one
 * that acts as coverage tool, and makes the tree the current directory. RunTo then replays the
 * checks from the first up to the one under test, leaving the result in state_ and the check
 * itself in last_. Environment variables steer the scripts, so tests that set them also unset
 * them. SampleAtoms is tested separately, without a tree.
 */
#include "doctor/checklist.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/strings.h"
#include "workspace/test_util.h"

namespace doctor {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::UnorderedElementsAre;
using testsuite::Props;
using testsuite::TemplatedAction;

// Writes a JUnit report to $1 with a passing case named after each further argument, leaving out
// the atoms listed in $SKIP.
constexpr const char* kRunner = R"sh(out="$1"; shift
mkdir -p "$(dirname "$out")"
{ echo '<testsuite name="t">'
  for t in "$@"; do
    case " $SKIP " in *" $t "*) continue;; esac
    echo "<testcase classname=\"t\" name=\"$t\" time=\"0.001\"/>"
  done
  echo '</testsuite>'; } > "$out"
)sh";

// Writes an LCOV report to $2 covering the files listed in $COVER_<atom's base name without .sh>.
constexpr const char* kCover = R"sh(atom="$1"; out="$2"
var="COVER_$(basename "$atom" .sh)"
eval "files=\$$var"
: > "$out"
for f in $files; do printf 'SF:%s\nDA:1,1\nend_of_record\n' "$f" >> "$out"; done
)sh";

// Two shell-script tests, each with a source file, and a common file.
class ChecklistTest : public ::testing::Test {
 protected:
  // Writes the scripts and sources but no suite file. That is left to the test, so one that never
  // calls Suite sees a tree without a configuration.
  void SetUp() override {
    tree_.Write("run.sh", kRunner);
    tree_.Write("cover.sh", kCover);
    tree_.Write("tests/a.sh", "exit 0\n");
    tree_.Write("tests/b.sh", "exit 0\n");
    tree_.Write("src/a.sh", "echo a\n");
    tree_.Write("src/b.sh", "echo b\n");
    tree_.Write("src/common.sh", "echo c\n");
    // Commands run in the process's working directory, as in a CI job.
    old_wd_ = std::filesystem::current_path();
    // Relative paths such as tests/a.sh, in the suites and in the COVER variables, now resolve
    // inside the tree.
    std::filesystem::current_path(tree_.path());
  }
  // Runs before the fixture's members are destroyed, so the process has left the tree by the time
  // tree_ goes, and the next test starts from the original directory.
  void TearDown() override { std::filesystem::current_path(old_wd_); }

  // Writes to the place where the first check looks for the suite file. The table tests call it
  // once per case and rely on the later text replacing the earlier.
  void Suite(const std::string& body) { tree_.Write(".tarnwick/test-suites.yml", body); }

  // Runs the checklist up to and including the check named name; every check before it must
  // pass or be skipped.
  base::Error RunTo(const std::string& name, std::string wd = "") {
    // State and checks are new on each call, so within one test only files in the tree and
    // environment variables carry over. The commands of all the earlier checks run again each
    // time.
    state_ = State{};
    state_.wd = wd.empty() ? tree_.path() : wd;
    state_.suite_name = "unit";
    checks_ = Checklist();
    last_ = nullptr;
    for (auto& check : checks_) {
      base::Error err = check->Check(base::Context::Background(), state_);
      // Returns before the failure test below, so the outcome of the named check is left for the
      // caller to judge. Only a failure ahead of it is reported from here.
      if (check->Name() == name) {
        last_ = check.get();
        return err;
      }
      if (OutcomeOf(err) == Outcome::kFailed) {
        // Points at the check that failed, so that a caller printing last_->Stderr() shows the
        // right output and does not go through a null pointer.
        last_ = check.get();
        ADD_FAILURE() << check->Name() << " failed: " << err.Message();
        return err;
      }
    }
    ADD_FAILURE() << "no check " << name;
    return nullptr;
  }

  workspace::testing::TempTree tree_;
  std::filesystem::path old_wd_;
  State state_;
  std::vector<std::unique_ptr<Checker>> checks_;
  // Points into checks_, so it is valid only until the next RunTo replaces them. It stays null
  // when no check has the name asked for.
  Checker* last_ = nullptr;
};

// ls prints the two scripts in sorted order, which lets tests compare atoms in sequence. There are
// no options, so impact analysis is off until kAnalysis is appended.
constexpr const char* kShellSuite =
    "name: unit\n"
    "discover: ls tests/*.sh\n"
    "run: sh run.sh << outputs.junit >> << test.atoms >>\n";

// Starts at the top level of the YAML, so it can follow any suite text that ends in a newline. The
// option matters as much as the command: without it the last two checks are skipped.
constexpr const char* kAnalysis =
    "analysis: sh cover.sh << test.atoms >> << outputs.lcov >>\n"
    "options:\n"
    "  test-impact-analysis: true\n";

// RunTo finds checks by these titles, so a renamed check fails here and in every test that asks
// for it by the old name. The notice about time belongs to the fifth and seventh checks only.
TEST_F(ChecklistTest, NamesDescriptionsAndOrder) {
  std::vector<std::string> names;
  std::vector<std::string> descriptions;
  for (const auto& check : Checklist()) {
    names.push_back(check->Name());
    descriptions.push_back(check->Description());
  }
  EXPECT_THAT(names, ElementsAre("test-suite configuration exists", "detect test runner",
                                 "test-suite configuration is valid",
                                 "discover command can discover test atoms",
                                 "run command can run discovered test atoms",
                                 "file-mapper command can map test atoms to files",
                                 "analysis command can analyze test atoms"));
  const std::string slow = "runs tests, this may take some time to complete";
  EXPECT_THAT(descriptions, ElementsAre("", "", "", "", slow, "", slow));
}

// A default State lacks every input. This matters most for the last two checks: with no suite to
// read the option from, they must report an unknown failure and not a skip. The comparison is with
// the bare marker, since there is no cause to add.
TEST_F(ChecklistTest, EveryCheckWithoutItsInputsIsAnUnknownFailure) {
  for (const auto& check : Checklist()) {
    SCOPED_TRACE(check->Name());
    State state;
    base::Error err = check->Check(base::Context::Background(), state);
    EXPECT_EQ(err, kErrUnknownFailureRunningCheck);
    EXPECT_THAT(state.action_items, IsEmpty());
  }
}

// Without their own files the two atoms keep src/a.sh with src/common.sh and src/b.sh with
// src/common.sh. So there is a source mapping and the sets differ, which meets both conditions of
// CheckImpactData although one file is shared.
TEST_F(ChecklistTest, FullPassWithAnalysis) {
  Suite(std::string(kShellSuite) + kAnalysis);
  setenv("COVER_a", "tests/a.sh src/a.sh src/common.sh", 1);
  setenv("COVER_b", "tests/b.sh src/b.sh src/common.sh", 1);
  EXPECT_TRUE(RunTo("discover command can discover test atoms").ok());
  EXPECT_THAT(last_->Outputs(state_), ElementsAre("Discovered 2 test atoms"));
  EXPECT_THAT(state_.discovered_atoms, ElementsAre("tests/a.sh", "tests/b.sh"));

  base::Error err = RunTo("file-mapper command can map test atoms to files");
  EXPECT_EQ(err.Message(), "check skipped: all test atoms are files, file-mapper is not needed");
  EXPECT_EQ(OutcomeOf(err), Outcome::kSkipped);

  // The skipped file-mapper check does not stop RunTo on the way. file_mapping stays empty, and
  // OwnFiles falls back on the atoms being files themselves.
  err = RunTo("analysis command can analyze test atoms");
  EXPECT_TRUE(err.ok()) << err.Message() << last_->Stderr();
  EXPECT_THAT(last_->Outputs(state_), ElementsAre("2 test atoms are impacted by source files"));
  EXPECT_THAT(state_.run_atoms, ElementsAre("tests/a.sh", "tests/b.sh"));
  EXPECT_EQ(state_.impact_data.edges.size(), 2u);
  // The doctor's own store files, never those of real runs.
  EXPECT_TRUE(std::filesystem::exists(tree_.Path(".tarnwick/impact-doctor-unit.json")));
  EXPECT_FALSE(std::filesystem::exists(tree_.Path(".tarnwick/impact.json")));
  unsetenv("COVER_a");
  unsetenv("COVER_b");
}

// The two cases fail one condition each. In the first nothing is left beyond the atoms' own files.
// In the second src/common.sh counts as a source, so the first condition holds, but it is all that
// remains for both atoms, so their sets are equal.
TEST_F(ChecklistTest, AnalysisDataThatCannotSelect) {
  struct Case {
    std::string name;
    std::string cover_a, cover_b;
    std::string want_error, want_title, want_page;
  };
  const Case cases[] = {
      {"each atom only impacted by itself", "tests/a.sh", "tests/b.sh",
       "analysis did not find source file mappings for at least one test atom",
       "There is not enough information in the analysis data to run test selection.",
       "action/analysis_check/no_source_mappings.md"},
      {"every atom impacted by the same files", "tests/a.sh src/common.sh",
       "tests/b.sh src/common.sh",
       "analysis did not find unique impactors for at least one test atom",
       "Every test atom impacted the same files.", "action/analysis_check/no_unique_impactors.md"},
  };
  Suite(std::string(kShellSuite) + kAnalysis);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setenv("COVER_a", c.cover_a.c_str(), 1);
    setenv("COVER_b", c.cover_b.c_str(), 1);
    // The store file outlives RunTo, so it is removed to start each case without the data of the
    // one before. In the first case there is nothing to remove, which std::filesystem::remove
    // reports by returning false, not by throwing.
    std::filesystem::remove(tree_.Path(".tarnwick/impact-doctor-unit.json"));
    base::Error err = RunTo("analysis command can analyze test atoms");
    EXPECT_EQ(err.Message(), c.want_error);
    EXPECT_EQ(OutcomeOf(err), Outcome::kFailed);
    ASSERT_EQ(state_.action_items.size(), 1u);
    TemplatedAction item = state_.action_items[0];
    EXPECT_EQ(item.title, c.want_title);
    EXPECT_EQ(item.template_name, c.want_page);
    // The analysis command also uses test.atoms, but only names that start with outputs. are
    // passed to the guide.
    EXPECT_EQ(item.props, (Props{{"AnalysisVars", std::vector<std::string>{"outputs.lcov"}}}));
    // The data is handed on whatever the outcome.
    EXPECT_EQ(state_.impact_data.edges.size(), 2u);
  }
  unsetenv("COVER_a");
  unsetenv("COVER_b");
}

// Here the suite was read and its option is off, so both checks skip before they look at their
// other inputs.
TEST_F(ChecklistTest, WithoutImpactAnalysisTheLastTwoChecksAreSkipped) {
  Suite(kShellSuite);
  for (const std::string name : {"file-mapper command can map test atoms to files",
                                 "analysis command can analyze test atoms"}) {
    SCOPED_TRACE(name);
    base::Error err = RunTo(name);
    EXPECT_EQ(err.Message(), "check skipped: options.test-impact-analysis is not enabled");
    EXPECT_TRUE(base::Is(err, kErrCheckSkipped));
  }
  // No store file shows that the analysis check returned before it opened its store.
  EXPECT_FALSE(std::filesystem::exists(tree_.Path(".tarnwick/impact-doctor-unit.json")));
}

// With no suite file in the tree, the runners are detected from the working directory, where
// pyproject.toml gives pytest. The search also climbs to parent directories, so none above the
// temporary tree may hold a suite file.
TEST_F(ChecklistTest, MissingSuiteFileGuidesWithRunnersOfTheWorkingDirectory) {
  tree_.Write("pyproject.toml", "[project]\nname='x'\n");
  base::Error err = RunTo("test-suite configuration exists");
  EXPECT_EQ(OutcomeOf(err), Outcome::kFailed);
  EXPECT_FALSE(base::Is(err, kErrUnknownFailureRunningCheck));
  EXPECT_THAT(state_.detected_runners, ElementsAre("pytest"));
  ASSERT_EQ(state_.action_items.size(), 1u);
  EXPECT_EQ(state_.action_items[0].title,
            "The 'test-suites.yml' file was not found in the current directory (or any parent "
            "directory)");
  EXPECT_EQ(state_.action_items[0].template_name, "action/testsuite_exists/create_config.md");
  EXPECT_THAT(state_.action_items[0].props, IsEmpty());
  // The view opened just to detect runners must not reach the state, or later checks would take it
  // for a suite's.
  EXPECT_EQ(state_.fs, nullptr);
}

// The process stays in the tree's root while wd names a directory two levels down, so this shows
// that the check goes by state.wd and climbs from there.
TEST_F(ChecklistTest, FoundSuiteFileFromASubdirectory) {
  Suite(kShellSuite);
  tree_.Mkdir("sub/dir");
  EXPECT_TRUE(RunTo("test-suite configuration exists", tree_.Path("sub/dir")).ok());
  ASSERT_NE(state_.fs, nullptr);
  EXPECT_EQ(state_.fs->root_dir(), tree_.path());
  EXPECT_EQ(state_.fs->rel_dir(), "sub/dir");
}

// The first case gets its item from the error's own guidance, the second from the check's YAML
// branch. An empty want_title means that the title is not compared, and want_props lists only the
// keys, in the order Props iterates over them.
TEST_F(ChecklistTest, InvalidSuites) {
  struct Case {
    std::string name;
    std::string yaml;
    std::string want_title, want_page;
    std::vector<std::string> want_props;
  };
  const Case cases[] = {
      {"suite not in the file",
       "name: other\ndiscover: echo a\nrun: echo << outputs.junit >>\n",
       "",
       "action/read_suite/not_found.md",
       {"FoundNames", "SuiteName"}},
      {"YAML syntax error",
       "name: [unit\n",
       "Your 'test-suites.yml' file contains a YAML syntax error.",
       "action/testsuite_validates/yaml_error.md",
       {"ErrorDetail", "YAMLContent"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Suite(c.yaml);
    base::Error err = RunTo("test-suite configuration is valid");
    EXPECT_EQ(OutcomeOf(err), Outcome::kFailed);
    EXPECT_FALSE(base::Is(err, kErrUnknownFailureRunningCheck)) << err.Message();
    // A suite that was not read must leave this null, as the later checks use it to see whether
    // they can run.
    EXPECT_EQ(state_.suite, nullptr);
    ASSERT_EQ(state_.action_items.size(), 1u);
    const TemplatedAction& item = state_.action_items[0];
    if (!c.want_title.empty()) {
      EXPECT_EQ(item.title, c.want_title);
    }
    EXPECT_EQ(item.template_name, c.want_page);
    std::vector<std::string> keys;
    for (const auto& [key, value] : item.props) keys.push_back(key);
    EXPECT_EQ(keys, c.want_props);
  }
}

// The bracket that is never closed makes this invalid YAML. at throws on a missing key and
// std::get on a value of another type, so the test also fixes the names and types of both props.
TEST_F(ChecklistTest, YamlErrorCarriesTheReaderErrorAndTheExcerpt) {
  Suite("name: [unit\n");
  base::Error err = RunTo("test-suite configuration is valid");
  ASSERT_EQ(state_.action_items.size(), 1u);
  const Props& props = state_.action_items[0].props;
  const std::string detail = std::get<std::string>(props.at("ErrorDetail"));
  const std::string excerpt = std::get<std::string>(props.at("YAMLContent"));
  EXPECT_FALSE(detail.empty());
  EXPECT_THAT(excerpt, HasSubstr("name: [unit"));
  // The error's text is the reader's error followed by the excerpt.
  EXPECT_EQ(err.Message(), detail + "\n" + excerpt);
}

// The command writes to standard error and exits with 3. Its error brings its own guide, so
// GuidedFailure returns it as it is and not as an unknown failure, while the command's output
// stays readable through Stderr.
TEST_F(ChecklistTest, FailingDiscoverKeepsItsStandardError) {
  Suite(
      "name: unit\ndiscover: echo 'no such runner' >&2; exit 3\n"
      "run: sh run.sh << outputs.junit >> << test.atoms >>\n");
  base::Error err = RunTo("discover command can discover test atoms");
  EXPECT_EQ(OutcomeOf(err), Outcome::kFailed);
  EXPECT_FALSE(base::Is(err, kErrUnknownFailureRunningCheck)) << err.Message();
  ASSERT_EQ(state_.action_items.size(), 1u);
  EXPECT_EQ(state_.action_items[0].template_name, "action/run_command/non_zero_exit.md");
  EXPECT_THAT(last_->Stderr(), HasSubstr("no such runner"));
  // Only error lines reach the buffer: not "Discovering...".
  EXPECT_THAT(last_->Stderr(), Not(HasSubstr("Discovering")));
}

// SKIP makes the runner script leave t1 and t3 out of the report but still exit with zero, so the
// run succeeds and only the mapping of results finds the gap.
TEST_F(ChecklistTest, RunResultsThatDoNotCoverTheAtoms) {
  Suite(
      "name: unit\ndiscover: printf '%s\\n' t1 t2 t3\n"
      "run: sh run.sh << outputs.junit >> << test.atoms >>\n");
  setenv("SKIP", "t1 t3", 1);
  base::Error err = RunTo("run command can run discovered test atoms");
  // Unset before any ASSERT, which would return from the test on failure and leave the variable
  // set for the tests that follow.
  unsetenv("SKIP");
  const std::string msg = err.Message();
  // The order in which missing atoms are listed is not fixed, so both are accepted.
  EXPECT_TRUE(msg == "could not find JUnit XML result for test atoms: t1,t3" ||
              msg == "could not find JUnit XML result for test atoms: t3,t1")
      << msg;
  ASSERT_EQ(state_.action_items.size(), 1u);
  EXPECT_EQ(state_.action_items[0].title,
            "The run command's JUnit output is missing results for some test atoms.");
  EXPECT_EQ(state_.action_items[0].template_name, "action/run_check/missing_atom_results.md");
  EXPECT_EQ(state_.action_items[0].props, (Props{{"ErrorDetail", msg}}));
  // t2 did get a result, but nothing of an incomplete run is handed on.
  EXPECT_THAT(state_.run_atoms, IsEmpty());
}

// A failing test fails the check with the non-zero-exit guide; the runner's own explanation went
// to standard output, so the failed cases and their first lines are kept for the guide.
TEST_F(ChecklistTest, FailingTestsAreNamedInTheStandardErrorOfTheGuide) {
  Suite(
      "name: unit\ndiscover: echo t1\n"
      "run: echo '<testsuite name=\"t\"><testcase classname=\"c\" name=\"t1\">"
      "<failure message=\"want 1, got 2\"/></testcase></testsuite>' > << outputs.junit >>; "
      "echo 'FAILED t1' ; exit 1\n");
  base::Error err = RunTo("run command can run discovered test atoms");
  EXPECT_FALSE(err.ok());
  ASSERT_EQ(state_.action_items.size(), 1u);
  EXPECT_EQ(state_.action_items[0].template_name, "action/run_command/non_zero_exit.md");
  // The command's own FAILED line is absent because standard output is dropped. What remains is
  // the summary written through the logger: the count, the case as class and name, and the first
  // line of its message.
  EXPECT_EQ(last_->Stderr(),
            "==> === Test Failures (1) ===\n==> c > t1\n==>     want 1, got 2\n");
}

// The report is well formed but has no cases. That must give the guide for no results and not a
// list in which every atom is missing. The whole item is compared, including its empty second
// field and empty props.
TEST_F(ChecklistTest, RunWithoutAnyResult) {
  Suite(
      "name: unit\ndiscover: echo t1\n"
      "run: echo '<testsuite name=\"t\"></testsuite>' > << outputs.junit >>\n");
  base::Error err = RunTo("run command can run discovered test atoms");
  EXPECT_EQ(err.Message(), "no test results found");
  ASSERT_EQ(state_.action_items.size(), 1u);
  EXPECT_EQ(state_.action_items[0],
            (TemplatedAction{"The run command did not return any test results.",
                             "",
                             "action/run_check/no_results.md",
                             {}}));
}

// 15 atoms are below the minimum sample, so all of them run. For 150 a tenth is 15, which is
// raised to 20.
TEST_F(ChecklistTest, RunSamplesTheDiscoveredAtoms) {
  struct Case {
    int discovered;
    size_t want_run;
  };
  for (const Case c : {Case{15, 15}, Case{150, 20}}) {
    SCOPED_TRACE(c.discovered);
    Suite(
        fmt::format("name: unit\ndiscover: seq 1 {} | sed s/^/t/\n"
                    "run: sh run.sh << outputs.junit >> << test.atoms >>\n",
                    c.discovered));
    ASSERT_TRUE(RunTo("run command can run discovered test atoms").ok());
    EXPECT_THAT(last_->Outputs(state_), ElementsAre(fmt::format("Ran {} test atoms", c.want_run)));
    ASSERT_EQ(state_.run_atoms.size(), c.want_run);
    // SampleAtoms returns the middle in random order, so a sorted list for 150 atoms shows that
    // the order is set after sampling. It is text order, in which t10 comes before t2.
    EXPECT_TRUE(std::is_sorted(state_.run_atoms.begin(), state_.run_atoms.end()));
    auto has = [&](const std::string& atom) {
      return std::find(state_.run_atoms.begin(), state_.run_atoms.end(), atom) !=
             state_.run_atoms.end();
    };
    // The first and the last name printed by seq are in the sample however the shuffle fell, so
    // these two checks cannot fail by chance.
    EXPECT_TRUE(has("t1"));
    EXPECT_TRUE(has(fmt::format("t{}", c.discovered)));
  }
}

// 20 and 21 lie on either side of the point where sampling starts: 20 come back whole, while 21
// lose one atom. 250 gives a plain tenth, and for 2000 the tenth of 200 is cut to 100.
TEST(SampleAtomsTest, Sizes) {
  struct Case {
    int n;
    size_t want;
  };
  for (const Case c : {Case{2, 2}, Case{15, 15}, Case{20, 20}, Case{21, 20}, Case{150, 20},
                       Case{250, 25}, Case{2000, 100}}) {
    SCOPED_TRACE(c.n);
    std::vector<std::string> atoms;
    // Padding to four digits makes text order equal to number order for all sizes used here, as
    // the binary_search below needs a sorted list.
    for (int i = 0; i < c.n; ++i) atoms.push_back(fmt::format("a{:04}", i));
    std::vector<std::string> sample = SampleAtoms(atoms);
    ASSERT_EQ(sample.size(), c.want);
    EXPECT_EQ(sample.front(), atoms.front());
    EXPECT_EQ(sample.back(), atoms.back());
    // A list that is not cut must come back in its original order, which is stronger than the
    // membership tests that follow.
    if (c.want == atoms.size()) {
      EXPECT_EQ(sample, atoms);
      continue;
    }
    std::vector<std::string> sorted = sample;
    std::sort(sorted.begin(), sorted.end());
    // Sorting puts equal atoms side by side, so std::unique returns the end only if there are
    // none. The copy keeps sample itself in order.
    EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end()) << "an atom twice";
    for (const std::string& atom : sample) {
      EXPECT_TRUE(std::binary_search(atoms.begin(), atoms.end(), atom)) << atom;
    }
  }
}

// alpha and beta name no file in the tree, while tests/a.sh does and so stays out of the list. The
// earlier checks still pass, because the runner script writes a case for any name it is given.
TEST_F(ChecklistTest, NonFileAtomsWithoutAFileMapper) {
  Suite(
      "name: unit\ndiscover: printf '%s\\n' alpha tests/a.sh beta\n"
      "run: sh run.sh << outputs.junit >> << test.atoms >>\n"
      "analysis: sh cover.sh << test.atoms >> << outputs.lcov >>\n"
      "options:\n  test-impact-analysis: true\n");
  base::Error err = RunTo("file-mapper command can map test atoms to files");
  EXPECT_EQ(err.Message(),
            "found non-file test atoms, and there is no file-mapper command configured");
  ASSERT_EQ(state_.action_items.size(), 1u);
  EXPECT_EQ(
      state_.action_items[0],
      (TemplatedAction{"Found non-file test atoms, and there is no file-mapper command configured",
                       "", "action/file_mapper_check/missing_command.md",
                       Props{{"NonFileAtoms", std::string("alpha\nbeta")}}}));
}

// The mapper turns atom a into tests/a.sh. The coverage script takes the atom's base name without
// .sh, so a reads COVER_a just as tests/a.sh would.
TEST_F(ChecklistTest, FileMapperMapsNonFileAtoms) {
  Suite(
      "name: unit\ndiscover: printf '%s\\n' a b\n"
      "run: sh run.sh << outputs.junit >> << test.atoms >>\n"
      "file-mapper: echo tests/<< test.atoms >>.sh\n"
      "analysis: sh cover.sh << test.atoms >> << outputs.lcov >>\n"
      "options:\n  test-impact-analysis: true\n");
  base::Error err = RunTo("file-mapper command can map test atoms to files");
  EXPECT_TRUE(err.ok()) << err.Message() << last_->Stderr();
  // This check has no lines to show when it passes, so the mapping has to be read from the state.
  EXPECT_THAT(last_->Outputs(state_), IsEmpty());
  EXPECT_EQ(state_.file_mapping, (std::map<std::string, std::vector<std::string>>{
                                     {"a", {"tests/a.sh"}}, {"b", {"tests/b.sh"}}}));

  // An atom impacted only by its mapped test file has no source mapping.
  setenv("COVER_a", "tests/a.sh", 1);
  setenv("COVER_b", "tests/b.sh", 1);
  err = RunTo("analysis command can analyze test atoms");
  EXPECT_EQ(err.Message(), "analysis did not find source file mappings for at least one test atom");
  // The mapping makes tests/a.sh and tests/b.sh the atoms' own files. What is left is src/a.sh for
  // one and src/b.sh for the other, so there is a source mapping and the sets differ.
  setenv("COVER_a", "tests/a.sh src/a.sh", 1);
  setenv("COVER_b", "tests/b.sh src/b.sh", 1);
  // Clears what the failed analysis above stored, so that the second one is judged on its own
  // data.
  std::filesystem::remove(tree_.Path(".tarnwick/impact-doctor-unit.json"));
  err = RunTo("analysis command can analyze test atoms");
  EXPECT_TRUE(err.ok()) << err.Message();
  unsetenv("COVER_a");
  unsetenv("COVER_b");
}

// The mapper is configured but exits with 2, so the check ends before it looks for missing atoms.
// The guide is that of the failed command, and its standard error is kept.
TEST_F(ChecklistTest, FailingFileMapperIsGuided) {
  Suite(
      "name: unit\ndiscover: printf '%s\\n' a b\n"
      "run: sh run.sh << outputs.junit >> << test.atoms >>\n"
      "file-mapper: echo mapper broke >&2; exit 2\n"
      "analysis: sh cover.sh << test.atoms >> << outputs.lcov >>\n"
      "options:\n  test-impact-analysis: true\n");
  base::Error err = RunTo("file-mapper command can map test atoms to files");
  EXPECT_EQ(OutcomeOf(err), Outcome::kFailed);
  EXPECT_FALSE(base::Is(err, kErrUnknownFailureRunningCheck)) << err.Message();
  ASSERT_EQ(state_.action_items.size(), 1u);
  EXPECT_EQ(state_.action_items[0].template_name, "action/run_command/non_zero_exit.md");
  EXPECT_THAT(last_->Stderr(), HasSubstr("mapper broke"));
}

// The mapper's output describes example.com/a only, so the other two atoms are missing. The
// leading true takes the atoms as arguments and ignores them, which puts them into the command
// text without changing what it does.
TEST_F(ChecklistTest, FileMapperListingWithoutSomeAtoms) {
  tree_.Write("pkg/a/a_test.go", "package a\n");
  Suite(
      "name: unit\n"
      "discover: printf '%s\\n' example.com/a example.com/b example.com/c\n"
      "run: sh run.sh << outputs.junit >> << test.atoms >>\n"
      "file-mapper: true << test.atoms >> && printf "
      "'{\"Dir\":\"%s/pkg/a\",\"ImportPath\":\"example.com/a\","
      "\"TestGoFiles\":[\"a_test.go\"]}' \"$PWD\" > << outputs.go-list-json >>\n"
      "analysis: sh cover.sh << test.atoms >> << outputs.lcov >>\n"
      "options:\n  test-impact-analysis: true\n");
  base::Error err = RunTo("file-mapper command can map test atoms to files");
  const std::string msg = err.Message();
  EXPECT_TRUE(msg == "file-mapper did not find files for example.com/b, example.com/c" ||
              msg == "file-mapper did not find files for example.com/c, example.com/b")
      << msg << last_->Stderr();
  ASSERT_EQ(state_.action_items.size(), 1u);
  const TemplatedAction& item = state_.action_items[0];
  EXPECT_EQ(item.title, "File-mapper wasn't able to find files for every test atom.");
  EXPECT_EQ(item.template_name, "action/file_mapper_check/missing_atoms.md");
  ASSERT_EQ(item.props.size(), 2u);
  EXPECT_THAT(std::get<std::vector<std::string>>(item.props.at("TestAtoms")),
              UnorderedElementsAre("example.com/b", "example.com/c"));
  // The command with each missing atom in place of its atoms.
  std::vector<std::string> suggested =
      std::get<std::vector<std::string>>(item.props.at("SuggestedCommands"));
  ASSERT_EQ(suggested.size(), 2u);
  // Only the part before the first && is compared. The atom is filled in there, and what follows
  // is the same printf for both commands.
  for (std::string& command : suggested) command = command.substr(0, command.find(" &&"));
  EXPECT_THAT(suggested, UnorderedElementsAre("true example.com/b", "true example.com/c"));
  // example.com/a was found, yet the state gets no mapping, because it is filled only once every
  // atom has one.
  EXPECT_THAT(state_.file_mapping, IsEmpty());
}

}  // namespace
}  // namespace doctor
