// Running real suites end to end: a shell runner writing JUnit XML, the pytest and go runner
// defaults, automatic reruns, annotation of the reports, and a cancelled run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "tests/e2e/harness.h"

namespace e2e {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// A test that fails on its first run and passes afterwards.
constexpr const char* kFlakyScript = "[ -f .flaky-ran ] && exit 0\ntouch .flaky-ran\nexit 1\n";

// The report is read as junit-1.xml although the suites here configure plain names such as
// reports/junit.xml: the first attempt's report carries the number 1, and a rerun's report the
// next number.
TEST(RunTest, PassingSuiteRunsEveryAtomAndAnnotatesTheReport) {
  TempRepo repo;
  ShellRepo(repo);
  RunResult r = RunProgram({"unit"}, repo.path());
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("Running 2 test atoms"));
  EXPECT_THAT(r.out, HasSubstr("Not using adaptive test selection, selecting all test atoms..."));
  EXPECT_THAT(r.err, Not(HasSubstr("Test Failures")));
  const std::string report = repo.ReadFile("reports/junit-1.xml");
  EXPECT_THAT(report, HasSubstr("<property name=\"com.tarnwick.test-atom\" value=\"tests/a.sh\"/>"));
  EXPECT_THAT(report, HasSubstr("<property name=\"com.tarnwick.test-atom\" value=\"tests/b.sh\"/>"));
  // The rerun property marks reruns only, so a first attempt's report must not carry it.
  EXPECT_THAT(report, Not(HasSubstr("com.tarnwick.rerun-attempt")));
  // Everything was selected: no skipped report.
  EXPECT_FALSE(repo.Exists("reports/junit-skipped.xml"));
}

TEST(RunTest, FailingTestFailsTheRunWithASummary) {
  TempRepo repo;
  ShellRepo(repo);
  // The script exits with 3, but the message expected below says exit status 1: that is the status
  // of the suite's run command, not of the single script.
  repo.WriteFile("tests/b.sh", "exit 3\n");
  RunResult r = RunProgram({"unit"}, repo.path());
  EXPECT_EQ(r.exit_code, 1);
  const std::vector<std::string> err = r.ErrLines();
  const auto summary = std::find(err.begin(), err.end(), "==> === Test Failures (1) ===");
  // Fatal assertions guard both iterator uses: without them a missing summary, or one that is the
  // last line, would lead to reading past the end of err.
  ASSERT_NE(summary, err.end()) << r.err;
  ASSERT_NE(summary + 1, err.end());
  EXPECT_EQ(*(summary + 1), "==> shell > tests/b.sh (tests/b.sh)");
  EXPECT_THAT(r.err, HasSubstr("'run' [2] Tarnwick received a non-zero exit code from the test "
                               "runner: exit status 1"));
}

TEST(RunTest, FlakyTestPassesOnRerun) {
  TempRepo repo;
  // Two reruns are allowed but one is enough, so the expected message says 1 attempts: rerunning
  // stops once nothing fails.
  ShellRepo(repo, kShellRun, "options:\n  max-auto-rerun: 2\n");
  repo.WriteFile("tests/flaky.sh", kFlakyScript);
  RunResult r = RunProgram({"unit"}, repo.path());
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("Rerunning failed tests..."));
  EXPECT_THAT(r.out, HasSubstr("Reran 1 test atoms in 1 attempts in "));
  // The rerun ran the flaky test alone, and its report says which attempt it was.
  const std::string rerun = repo.ReadFile("reports/junit-2.xml");
  EXPECT_THAT(rerun, HasSubstr("value=\"tests/flaky.sh\""));
  EXPECT_THAT(rerun, Not(HasSubstr("tests/a.sh")));
  EXPECT_THAT(rerun, HasSubstr("<property name=\"com.tarnwick.rerun-attempt\" value=\"1\"/>"));
  EXPECT_THAT(r.err, Not(HasSubstr("Test Failures")));
  // The flaky test is named, alone, after the rerun message.
  const std::vector<std::string> out = r.OutLines();
  const auto flaky = std::find(out.begin(), out.end(), "--> === Flaky Tests (1) ===");
  ASSERT_NE(flaky, out.end()) << r.out;
  // The distance is positive only if the flaky heading comes after the rerun message. If that
  // message is missing, find_if returns the end and the distance is negative, so the check fails
  // then as well.
  EXPECT_GT(flaky - std::find_if(out.begin(), out.end(), [](const std::string& line) {
              return line.find("Reran 1 test atoms") != std::string::npos;
            }),
            0);
  ASSERT_NE(flaky + 1, out.end());
  EXPECT_EQ(*(flaky + 1), "--> shell > tests/flaky.sh (tests/flaky.sh)");
  // One entry follows the heading and no second one. The end test comes first because flaky + 2
  // may be the end, which must not be dereferenced.
  EXPECT_TRUE(flaky + 2 == out.end() || (flaky + 2)->rfind("--> shell > ", 0) != 0) << r.out;
}

TEST(RunTest, RunTestsNoneRunsNothing) {
  TempRepo repo;
  ShellRepo(repo);
  RunResult r = RunProgram({"unit", "--run-tests=none"}, repo.path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.OutLines(), Contains("==> Not running tests"));
  EXPECT_FALSE(repo.Exists("reports/junit-1.xml"));
}

TEST(RunTest, SigtermEndsTheCommandAndTheProgram) {
  TempRepo repo;
  // The shell writes the sleeper's pid before it touches started, so once started exists the pid
  // file is complete. The wait keeps the shell alive until the signal comes.
  repo.WriteFile(".tarnwick/test-suites.yml",
                 "name: unit\n"
                 "discover: echo a\n"
                 "run: sleep 60 & echo $! > sleeper.pid; touch started; wait\n");
  const std::string started = repo.Path("started");
  const auto t0 = std::chrono::steady_clock::now();
  RunResult r = RunProgram({"unit"}, repo.path(), {}, [&](pid_t pid) {
    // Polls for at most 3000 × 10 ms, about 30 seconds, then sends the signal regardless, so a
    // command that never starts can't hang the test here.
    for (int i = 0; i < 3000 && access(started.c_str(), F_OK) != 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A positive pid signals that one process, so the sleeper can end early only if the program
    // passes the signal on.
    kill(pid, SIGTERM);
  });
  // The limit is above the 30 seconds allowed for starting and below the 60 second sleep, so a run
  // that waits out the sleep fails.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(45));
  // 143 is 128 + 15, the shell convention for SIGTERM. The program exits with it by itself, hence
  // ended_by_signal is false.
  EXPECT_EQ(r.exit_code, 143) << r.out << r.err;
  EXPECT_FALSE(r.ended_by_signal);
  // The command's own child got the signal too.
  std::ifstream pid_file(repo.Path("sleeper.pid"));
  pid_t sleeper = 0;
  ASSERT_TRUE(pid_file >> sleeper);
  bool gone = false;
  // The sleeper may outlive the program for a moment, so this allows up to 200 × 10 ms, about 2
  // seconds.
  for (int i = 0; i < 200 && !gone; ++i) {
    std::ifstream stat("/proc/" + std::to_string(sleeper) + "/stat");
    std::string pid, comm, state;
    // The file begins with pid, command name and state. A failed read means that the process no
    // longer exists; Z is a zombie, which has ended but has not been reaped by its parent.
    gone = !(stat >> pid >> comm >> state) || state == "Z";
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone);
}

TEST(RunTest, PytestDefaultRerunsOnlyTheFlakyFile) {
  TempRepo repo;
  repo.WriteFile("tests/test_calc.py", "def test_add():\n    assert 1 + 1 == 2\n");
  // The marker file is created before the assertion fails, so the second run finds it and returns
  // early.
  repo.WriteFile("tests/test_flaky.py",
                 "import os\n\n\ndef test_flaky():\n"
                 "    if os.path.exists('.flaky-ran'):\n        return\n"
                 "    open('.flaky-ran', 'w').close()\n    assert False, 'first run'\n");
  repo.WriteFile(".tarnwick/test-suites.yml",
                 "name: py\nrunner: pytest\noutputs:\n  junit: reports/junit.xml\n"
                 "options:\n  max-auto-rerun: 2\n");
  RunResult r = RunProgram({"py"}, repo.path());
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  // Two files make two atoms on the first attempt; the rerun announces just the one that failed.
  EXPECT_THAT(r.out, HasSubstr("Running 2 test atoms"));
  EXPECT_THAT(r.out, HasSubstr("Running 1 test atoms"));
  const std::string first = repo.ReadFile("reports/junit-1.xml");
  EXPECT_THAT(first, HasSubstr("value=\"tests/test_calc.py\""));
  const std::string rerun = repo.ReadFile("reports/junit-2.xml");
  EXPECT_THAT(rerun, HasSubstr("value=\"tests/test_flaky.py\""));
  EXPECT_THAT(rerun, Not(HasSubstr("test_calc")));
  EXPECT_THAT(rerun, HasSubstr("<property name=\"com.tarnwick.rerun-attempt\" value=\"1\"/>"));
}

TEST(RunTest, PytestFailureIsSummarised) {
  TempRepo repo;
  // Both tests live in one file, and the summary must count and name the failing test alone, not
  // the whole file.
  repo.WriteFile("tests/test_calc.py",
                 "def test_add():\n    assert 1 + 1 == 2\n\n\ndef test_sub():\n    assert 1 - 1 == 1\n");
  repo.WriteFile(".tarnwick/test-suites.yml",
                 "name: py\nrunner: pytest\noutputs:\n  junit: reports/junit.xml\n");
  RunResult r = RunProgram({"py"}, repo.path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.ErrLines(), Contains("==> === Test Failures (1) ==="));
  EXPECT_THAT(r.ErrLines(), Contains("==> tests.test_calc > test_sub (tests/test_calc.py)"));
}

}  // namespace
}  // namespace e2e
