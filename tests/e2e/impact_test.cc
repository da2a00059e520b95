// Test impact analysis end to end with --local: a first run analyses every atom with real
// coverage tools and stores what each covers under .tarnwick/; later runs select only what a
// change impacts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "tests/e2e/harness.h"

namespace e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// True when the file is missing or holds a whole JSON object with a version.
::testing::AssertionResult ReadableOrAbsent(const TempRepo& repo, const std::string& rel) {
  if (!repo.Exists(rel)) return ::testing::AssertionSuccess();
  nlohmann::json j = nlohmann::json::parse(repo.ReadFile(rel), nullptr, /*allow_exceptions=*/false);
  if (j.is_object() && j.contains("version")) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << rel << " is not readable: " << repo.ReadFile(rel);
}

TEST(ImpactTest, PytestRunsOnlyWhatAChangeImpacts) {
  if (!Have("pytest")) GTEST_SKIP() << "pytest is not installed";
  TempRepo repo;
  CopyExample(repo);

  RunResult first = RunProgram({"unit", "--local", "--run-tests=all", "--analyze-tests=all"},
                               repo.path());
  ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
  EXPECT_THAT(first.out, HasSubstr("Selecting all test atoms, no impact analysis available"));
  EXPECT_THAT(first.out, HasSubstr("Analyzing 3 test atoms"));
  EXPECT_THAT(first.out, HasSubstr("Found 3 files impacting test tests/test_stats.py"));
  ASSERT_TRUE(repo.Exists(".tarnwick/impact-default.json"));
  ASSERT_TRUE(repo.Exists(".tarnwick/state.json"));
  const nlohmann::json impact = nlohmann::json::parse(repo.ReadFile(".tarnwick/impact-default.json"));
  EXPECT_EQ(impact["edges"].size(), 3u) << impact.dump();

  // The suite file is a full-test-run path: a change to it runs everything.
  repo.WriteFile(".tarnwick/test-suites.yml",
                 repo.ReadFile(".tarnwick/test-suites.yml") + "# changed\n");
  RunResult full = RunProgram({"unit", "--local"}, repo.path());
  EXPECT_EQ(full.exit_code, 0) << full.out << full.err;
  EXPECT_THAT(full.out, HasSubstr("Found test impact version: 1"));
  EXPECT_THAT(full.out, HasSubstr("Selecting all test atoms, 'full-test-run-paths' detected "
                                  "modified file: .tarnwick/test-suites.yml"));
  EXPECT_THAT(full.out, HasSubstr("- 3 test atoms impacted by full test run paths"));
  EXPECT_THAT(full.out, HasSubstr("Selected 3 test atoms, Skipped 0 test atoms"));

  // One module changes: only its tests run (no analysis by default off the default branch).
  repo.WriteFile("calc/text.py", repo.ReadFile("calc/text.py") + "\n\ndef sing(s):\n    return s\n");
  RunResult changed = RunProgram({"unit", "--local"}, repo.path());
  ASSERT_EQ(changed.exit_code, 0) << changed.out << changed.err;
  EXPECT_THAT(changed.out, HasSubstr("- 1 test atoms impacted by modified files"));
  EXPECT_THAT(changed.out, HasSubstr("- 0 test atoms impacted by full test run paths"));
  EXPECT_THAT(changed.out, HasSubstr("Selected 1 test atoms, Skipped 2 test atoms"));
  const std::string report = repo.ReadFile("build/junit-1.xml");
  EXPECT_THAT(report, HasSubstr("test_whisper"));
  EXPECT_THAT(report, Not(HasSubstr("test_add")));

  // A covered file disappears (the package still imports as a namespace package): every test
  // that covered it is selected as a removed file, which comes first in their recorded files.
  std::filesystem::remove(repo.Path("calc/__init__.py"));
  RunResult removed = RunProgram({"unit", "--local"}, repo.path());
  EXPECT_EQ(removed.exit_code, 0) << removed.out << removed.err;
  EXPECT_THAT(removed.out, HasSubstr("- 3 test atoms impacted by removed files"));
  EXPECT_THAT(removed.out, HasSubstr("Selected 3 test atoms, Skipped 0 test atoms"));
}

TEST(ImpactTest, KilledWhileWritingImpactDataLeavesAReadableFile) {
  std::mt19937 random(20261216);
  // 40 shell atoms whose analysis waits 50 ms and covers two files of its own, so that the store
  // flushes impact data every few atoms for about 2.5 s while using little CPU. The program is
  // killed at one random moment in each quarter of that window.
  constexpr int kAtoms = 40;
  constexpr int kKills = 4;
  for (int i = 0; i < kKills; ++i) {
    SCOPED_TRACE(i);
    TempRepo repo;
    repo.WriteFile(".tarnwick/test-suites.yml",
                   "name: unit\n"
                   "discover: ls tests/*.sh\n"
                   "run: 'true'\n"
                   "analysis: sh ./analyse.sh << outputs.lcov >> << test.atoms >>\n"
                   "outputs:\n"
                   "  junit: reports/junit.xml\n"
                   "  lcov: reports/coverage.lcov\n"
                   "options:\n"
                   "  test-impact-analysis: true\n");
    repo.WriteFile("analyse.sh",
                   "sleep 0.05\n"
                   "name=${2##*/}; name=${name%.sh}\n"
                   "printf 'SF:%s/src/%s.sh\\nDA:1,1\\nend_of_record\\nSF:%s/src/%s.txt\\nDA:1,1\\n"
                   "end_of_record\\n' \"$PWD\" \"$name\" \"$PWD\" \"$name\" > \"$1\"\n");
    for (int a = 0; a < kAtoms; ++a) {
      const std::string name = "t" + std::to_string(a);
      repo.WriteFile("tests/" + name + ".sh", "exit 0\n");
      repo.WriteFile("src/" + name + ".sh", "echo " + name + "\n");
      repo.WriteFile("src/" + name + ".txt", name + "\n");
    }
    const auto delay = std::chrono::milliseconds(200 + i * 600 + random() % 600);
    RunProgram({"unit", "--local", "--run-tests=none", "--analyze-tests=all"}, repo.path(), {},
               [&](pid_t pid) {
                 std::this_thread::sleep_for(delay);
                 kill(pid, SIGKILL);
               });
    EXPECT_TRUE(ReadableOrAbsent(repo, ".tarnwick/impact-default.json"));
    // Whatever was written, the next run reads it.
    RunResult next = RunProgram({"unit", "--local", "--run-tests=none", "--analyze-tests=none"},
                                repo.path());
    EXPECT_EQ(next.exit_code, 0) << next.out << next.err;
  }
}

}  // namespace
}  // namespace e2e
