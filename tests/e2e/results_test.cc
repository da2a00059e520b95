// What a run records and leaves behind, run after run as CI runs it in one workspace: reports read
// only from the command that wrote them, atoms a failed command never reported, selection state
// that keeps atoms that did not run, the skipped report, temporary output directories, and the
// figures printed after Ctrl-C.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "tests/e2e/harness.h"

namespace e2e {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// Analysis of one test script (its name on standard input): runs it and writes an LCOV report
// to $1 saying that it covered lib/common.sh.
constexpr const char* kAnalyze = R"sh(out="$1"
t=$(cat)
sh "$t" < /dev/null || exit 1
printf 'SF:lib/common.sh\nDA:1,1\nend_of_record\n' > "$out"
)sh";

// A repository whose tests are shell scripts tests/<name>.sh, with test impact analysis when
// analysis is given (the suite's analysis command).
void ShellRepo(const TempRepo& repo, const std::vector<std::string>& tests,
               const std::string& analysis = "", const std::string& options = "") {
  repo.WriteFile("run-tests.sh", kShellRunner);
  repo.WriteFile("analyze.sh", kAnalyze);
  repo.WriteFile("lib/common.sh", "greeting=hello\n");
  for (const std::string& t : tests) repo.WriteFile("tests/" + t + ".sh", "exit 0\n");
  std::string suite =
      "name: unit\n"
      "discover: ls tests/*.sh\n"
      "run: sh ./run-tests.sh << outputs.junit >>\n";
  if (!analysis.empty()) suite += "analysis: " + analysis + "\n";
  suite += "outputs:\n  junit: reports/junit.xml\n";
  suite += "options:\n" + options;
  if (!analysis.empty()) suite += "  test-impact-analysis: true\n";
  repo.WriteFile(".tarnwick/test-suites.yml", suite);
}

const std::map<std::string, std::string> kOnMain = {{"TARNWICK_BRANCH", "main"},
                                                    {"TARNWICK_DEFAULT_BRANCH", "main"}};
const std::map<std::string, std::string> kOffMain = {{"TARNWICK_BRANCH", "feature"},
                                                     {"TARNWICK_DEFAULT_BRANCH", "main"}};

// The "Selected N test atoms, Skipped M test atoms" part of the selection line.
std::string Selection(const RunResult& r) {
  const std::string out = StripColor(r.out);
  const size_t start = out.find("Selected ");
  const size_t skipped = start == std::string::npos ? start : out.find(", Skipped ", start);
  const size_t end = skipped == std::string::npos ? skipped : out.find(" test atoms", skipped);
  if (end == std::string::npos) return "no selection line";
  return out.substr(start, end + std::string(" test atoms").size() - start);
}

// atom → recorded result in a selection state file.
std::map<std::string, std::string> StoredResults(const TempRepo& repo, const std::string& rel) {
  std::map<std::string, std::string> out;
  if (!repo.Exists(rel)) return out;
  const nlohmann::json j = nlohmann::json::parse(repo.ReadFile(rel));
  for (const auto& [atom, state] : j["test_atoms"].items()) out[atom] = state["result"];
  return out;
}

TEST(ResultsTest, ALastRunsReportIsNeverReadAsThisRuns) {
  TempRepo repo;
  ShellRepo(repo, {"a", "b", "c"}, "", "  max-auto-rerun: 1\n");
  repo.WriteFile("tests/b.sh", "[ -f .flaky-ran ] && exit 0\ntouch .flaky-ran\nexit 1\n");
  RunResult first = RunProgram({"unit"}, repo.path());
  ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
  ASSERT_THAT(first.out, HasSubstr("Reran 1 test atoms in 1 attempts"));
  ASSERT_TRUE(repo.Exists("reports/junit-1.xml"));

  // The runner now crashes before it writes anything: this run has no results at all.
  repo.WriteFile("run-tests.sh", "exit 2\n");
  RunResult crashed = RunProgram({"unit"}, repo.path());
  EXPECT_EQ(crashed.exit_code, 1) << crashed.out << crashed.err;
  EXPECT_THAT(crashed.out, HasSubstr("No JUnit results found, skipping auto-rerun"));
  EXPECT_THAT(crashed.out, Not(HasSubstr("Reran")));
  EXPECT_THAT(crashed.ErrLines(),
              Contains("==> 3 test atoms produced no results: tests/a.sh, tests/b.sh, tests/c.sh"));
  EXPECT_FALSE(repo.Exists("reports/junit-1.xml"));
}

TEST(ResultsTest, AtomsAFailedCommandNeverReportedAreNamedAndSelectedNextTime) {
  TempRepo repo;
  ShellRepo(repo, {"a", "b", "c"}, "sh ./analyze.sh << outputs.lcov >>");
  RunResult learn = RunProgram({"unit", "--local"}, repo.path(), kOnMain);
  ASSERT_EQ(learn.exit_code, 0) << learn.out << learn.err;
  ASSERT_THAT(learn.out, HasSubstr("Analyzed 3 tests in"));

  // b breaks; the runner stops there and c never runs.
  repo.WriteFile("tests/b.sh", "exit 1\n");
  std::map<std::string, std::string> env = kOffMain;
  env["BAIL"] = "1";
  RunResult bailed = RunProgram({"unit", "--local", "--run-tests=all"}, repo.path(), env);
  EXPECT_EQ(bailed.exit_code, 1) << bailed.out << bailed.err;
  EXPECT_THAT(bailed.ErrLines(), Contains("==> 1 test atoms produced no results: tests/c.sh"));
  EXPECT_EQ(StoredResults(repo, ".tarnwick/state-feature.json"),
            (std::map<std::string, std::string>{
                {"tests/a.sh", "success"}, {"tests/b.sh", "failure"}, {"tests/c.sh", "failure"}}));

  // The next build of the branch runs what failed and what never ran.
  RunResult next = RunProgram({"unit", "--local"}, repo.path(), env);
  EXPECT_EQ(next.exit_code, 1) << next.out << next.err;
  EXPECT_THAT(next.out, HasSubstr("- 2 test atoms failed previously"));
  EXPECT_EQ(Selection(next), "Selected 2 test atoms, Skipped 1 test atoms");
}

TEST(ResultsTest, RepeatedBuildsOfABranchSelectTheSame) {
  TempRepo repo;
  ShellRepo(repo, {"a", "b", "c"}, "sh ./analyze.sh << outputs.lcov >>");
  RunResult learn = RunProgram({"unit", "--local"}, repo.path(), kOnMain);
  ASSERT_EQ(learn.exit_code, 0) << learn.out << learn.err;

  // The suite file is a full-test-run path: the first build of the change runs everything, and
  // every later build of the same tree finds nothing left to run.
  repo.WriteFile(".tarnwick/test-suites.yml",
                 repo.ReadFile(".tarnwick/test-suites.yml") + "# changed\n");
  std::vector<std::string> selections;
  for (int i = 0; i < 4; ++i) {
    RunResult r = RunProgram({"unit", "--local"}, repo.path(), kOffMain);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    selections.push_back(Selection(r));
  }
  EXPECT_EQ(selections, (std::vector<std::string>{"Selected 3 test atoms, Skipped 0 test atoms",
                                                  "Selected 0 test atoms, Skipped 3 test atoms",
                                                  "Selected 0 test atoms, Skipped 3 test atoms",
                                                  "Selected 0 test atoms, Skipped 3 test atoms"}));

  // A failure stands until the atom passes, however many builds select nothing else.
  repo.WriteFile("tests/b.sh", "exit 1\n");
  RunResult failed = RunProgram({"unit", "--local", "--run-tests=all"}, repo.path(), kOffMain);
  ASSERT_EQ(failed.exit_code, 1);
  for (int i = 0; i < 2; ++i) {
    RunResult r = RunProgram({"unit", "--local"}, repo.path(), kOffMain);
    EXPECT_EQ(Selection(r), "Selected 1 test atoms, Skipped 2 test atoms") << r.out;
    EXPECT_THAT(r.out, HasSubstr("- 1 test atoms failed previously"));
  }
  repo.WriteFile("tests/b.sh", "exit 0\n");
  RunResult fixed = RunProgram({"unit", "--local"}, repo.path(), kOffMain);
  EXPECT_EQ(fixed.exit_code, 0) << fixed.out << fixed.err;
  EXPECT_EQ(Selection(fixed), "Selected 1 test atoms, Skipped 2 test atoms");
  RunResult after = RunProgram({"unit", "--local"}, repo.path(), kOffMain);
  EXPECT_EQ(Selection(after), "Selected 0 test atoms, Skipped 3 test atoms");
}

TEST(ResultsTest, ARunThatSkipsNothingRemovesTheSkippedReportOfAnEarlierRun) {
  TempRepo repo;
  ShellRepo(repo, {"a", "b", "c"}, "sh ./analyze.sh << outputs.lcov >>");
  RunResult learn = RunProgram({"unit", "--local"}, repo.path(), kOnMain);
  ASSERT_EQ(learn.exit_code, 0) << learn.out << learn.err;
  repo.WriteFile("tests/a.sh", "exit 0 # changed\n");
  RunResult some = RunProgram({"unit", "--local"}, repo.path(), kOffMain);
  ASSERT_EQ(Selection(some), "Selected 1 test atoms, Skipped 2 test atoms");
  ASSERT_TRUE(repo.Exists("reports/junit-skipped.xml"));
  repo.WriteFile("reports/mine-skipped.xml", "<testsuite/>");

  RunResult all = RunProgram({"unit", "--local", "--run-tests=all"}, repo.path(), kOffMain);
  EXPECT_EQ(all.exit_code, 0) << all.out << all.err;
  EXPECT_EQ(Selection(all), "Selected 3 test atoms, Skipped 0 test atoms");
  EXPECT_FALSE(repo.Exists("reports/junit-skipped.xml"));
  EXPECT_TRUE(repo.Exists("reports/mine-skipped.xml"));
}

// The entries of dir whose names start with prefix.
std::vector<std::string> Entries(const std::string& dir, const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.rfind(prefix, 0) == 0) out.push_back(name);
  }
  return out;
}

TEST(ResultsTest, TemporaryOutputDirectoriesGoAtTheEndOfTheRun) {
  TempRepo repo;
  TempRepo tmp;
  repo.WriteFile("run-tests.sh", kShellRunner);
  repo.WriteFile("tests/a.sh", "exit 0\n");
  repo.WriteFile("tests/b.sh", "exit 1\n");
  // No configured outputs: the program makes their files; a second suite of the file too.
  repo.WriteFile(".tarnwick/test-suites.yml",
                 "name: unit\n"
                 "discover: ls tests/*.sh\n"
                 "run: sh ./run-tests.sh << outputs.junit >>\n"
                 "options:\n  max-auto-rerun: 1\n"
                 "---\n"
                 "name: other\n"
                 "discover: ls tests/*.sh\n"
                 "run: sh ./run-tests.sh << outputs.junit >>\n"
                 "analysis: true << outputs.lcov >>\n");
  RunResult r = RunProgram({"unit"}, repo.path(), {{"TMPDIR", tmp.path()}});
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("Rerunning failed tests..."));
  EXPECT_THAT(Entries(tmp.path(), "test-suite-"), ::testing::IsEmpty());
}

TEST(ResultsTest, CtrlCDuringAnalysisCountsWhatWasAnalysed) {
  TempRepo repo;
  TempRepo tmp;
  // The analysis of d is where the user presses Ctrl-C.
  ShellRepo(repo, {"a", "b", "c", "d", "e", "f"},
            "|-\n  t=$(cat); if [ \"$t\" = tests/d.sh ]; then kill -INT $PPID; exit 1; fi; "
            "echo \"$t\" | sh ./analyze.sh << outputs.lcov >>");
  RunResult r = RunProgram({"unit", "--local", "--run-tests=none", "--analyze-tests=all"},
                           repo.path(), {{"TMPDIR", tmp.path()}});
  EXPECT_EQ(r.exit_code, 130) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("Analyzing 6 test atoms"));
  EXPECT_THAT(r.OutLines(), Contains(::testing::StartsWith("==> Analyzed 3 tests in "))) << r.out;
  EXPECT_THAT(Entries(tmp.path(), "test-suite-"), ::testing::IsEmpty());
}

// The go default gives every test a result of its own from go's event stream: the console reads
// as plain go test, the summary names the failed test and why, a flaky test passes on its rerun,
// and what failed is stored for the next build.
TEST(ResultsTest, GoDefaultReportsEachTest) {
  TempRepo repo;
  repo.WriteFile("go.mod", "module example.com/e2e\n\ngo 1.19\n");
  repo.WriteFile("ok/ok_test.go",
                 "package ok\n\nimport \"testing\"\n\nfunc TestAdd(t *testing.T) {}\n");
  repo.WriteFile("bad/bad_test.go",
                 "package bad\n\nimport \"testing\"\n\n"
                 "func TestBad(t *testing.T) {\n\tt.Fatalf(\"want %d, got %d\", 3, 4)\n}\n");
  // Fails the first time it runs, passes after.
  repo.WriteFile("flaky/flaky_test.go",
                 "package flaky\n\nimport (\n\t\"os\"\n\t\"testing\"\n)\n\n"
                 "func TestFlaky(t *testing.T) {\n"
                 "\tif _, err := os.Stat(\"../.flaky-ran\"); err != nil {\n"
                 "\t\tos.WriteFile(\"../.flaky-ran\", nil, 0o644)\n\t\tt.Fatal(\"first time\")\n\t}\n}\n");
  repo.WriteFile(".tarnwick/test-suites.yml",
                 "name: go\nrunner: go\noutputs:\n  junit: reports/junit.xml\n"
                 "options:\n  max-auto-rerun: 1\n  test-impact-analysis: true\n");
  TempRepo cache;
  RunResult r = RunProgram({"go", "--local"}, repo.path(), GoEnv(kOffMain, cache));
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("ok  \texample.com/e2e/ok\t"));
  EXPECT_THAT(r.out, HasSubstr("--- FAIL: TestBad (")) << r.out;
  EXPECT_THAT(r.out, Not(HasSubstr("\"Action\"")));  // the events themselves stay in their file
  EXPECT_THAT(r.out, HasSubstr("ok  \texample.com/e2e/flaky\t"));  // its rerun
  const std::string err = StripColor(r.err);
  EXPECT_THAT(err, HasSubstr("Failed rerunning 2 test atoms in 1 attempts in "));
  EXPECT_THAT(err, HasSubstr("=== Test Failures (1) ===\n"
                             "==> example.com/e2e/bad > TestBad\n"
                             "==>     bad_test.go:6: want 3, got 4\n"));
  EXPECT_THAT(repo.ReadFile("reports/junit-1.xml"), HasSubstr("name=\"TestFlaky\""));
  // A test that failed before it passed counts as failed, so that the next build runs it again.
  EXPECT_EQ(StoredResults(repo, ".tarnwick/state-feature.json"),
            (std::map<std::string, std::string>{{"example.com/e2e/bad", "failure"},
                                                {"example.com/e2e/flaky", "failure"},
                                                {"example.com/e2e/ok", "success"}}));
}

}  // namespace
}  // namespace e2e
