// Learned test timings end to end: each run keeps its test cases' run times in
// .tarnwick/timings.json, the next run orders its atoms longest first and counts the time that
// selection saved; --timings-from takes the times from past reports instead.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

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

// The run command notes the order of the atoms it gets, and reports each test file's content as
// its run time: the times are made up, nothing sleeps.
constexpr const char* kRunScript =
    "out=$1; shift\n"
    "echo \"$*\" >> order.txt\n"
    "mkdir -p \"${out%/*}\"\n"
    "{ echo '<testsuite>'\n"
    "for a in \"$@\"; do\n"
    "  name=${a##*/}; read -r time < \"$a\"\n"
    "  printf '<testcase classname=\"shell\" name=\"%s\" file=\"%s\" time=\"%s\"/>\\n' "
    "\"${name%.sh}\" \"$a\" \"$time\"\n"
    "done\n"
    "echo '</testsuite>'; } > \"$out\"\n";

// Three atoms taking 0.5, 3.25 and 0.125 s; with impact analysis each covers src/<name>.txt.
void TimedRepo(const TempRepo& repo) {
  repo.WriteFile(".tarnwick/test-suites.yml",
                 "name: unit\n"
                 "discover: ls tests/*.sh\n"
                 "run: sh ./run.sh << outputs.junit >> << test.atoms >>\n"
                 "analysis: sh ./analyse.sh << outputs.lcov >> << test.atoms >>\n"
                 "outputs:\n"
                 "  junit: reports/junit.xml\n"
                 "  lcov: reports/coverage.lcov\n"
                 "options:\n"
                 "  test-impact-analysis: true\n");
  repo.WriteFile("run.sh", kRunScript);
  repo.WriteFile("analyse.sh",
                 "name=${2##*/}\n"
                 "printf 'SF:%s/src/%s.txt\\nDA:1,1\\nend_of_record\\n' \"$PWD\" "
                 "\"${name%.sh}\" > \"$1\"\n");
  for (const auto& [name, time] : {std::pair{"a", "0.5"}, {"b", "3.25"}, {"c", "0.125"}}) {
    repo.WriteFile(std::string("tests/") + name + ".sh", std::string(time) + "\n");
    repo.WriteFile(std::string("src/") + name + ".txt", std::string(name) + "\n");
  }
}

TEST(TimingsTest, LearnsRunTimesOrdersLongestFirstAndCountsTheTimeSaved) {
  TempRepo repo;
  TimedRepo(repo);
  RunResult first =
      RunProgram({"unit", "--local", "--run-tests=all", "--analyze-tests=all"}, repo.path());
  ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
  EXPECT_THAT(first.out, HasSubstr("Timing data is not present."));
  EXPECT_EQ(repo.ReadFile(".tarnwick/timings.json"),
            "[\n"
            "{\"suite\":\"unit\",\"classname\":\"shell\",\"file\":\"tests/a.sh\",\"name\":\"a\","
            "\"run_time\":0.5},\n"
            "{\"suite\":\"unit\",\"classname\":\"shell\",\"file\":\"tests/b.sh\",\"name\":\"b\","
            "\"run_time\":3.25},\n"
            "{\"suite\":\"unit\",\"classname\":\"shell\",\"file\":\"tests/c.sh\",\"name\":\"c\","
            "\"run_time\":0.125}\n"
            "]\n");

  RunResult second = RunProgram({"unit", "--local", "--run-tests=all"}, repo.path());
  ASSERT_EQ(second.exit_code, 0) << second.out << second.err;
  EXPECT_THAT(second.out, HasSubstr("Autodetected filename timings for 3 tests."));
  EXPECT_EQ(repo.ReadFile("order.txt"),
            "tests/a.sh tests/b.sh tests/c.sh\n"
            "tests/b.sh tests/a.sh tests/c.sh\n");

  // A change impacts b alone: a and c are skipped, and their times are what selection saved.
  repo.WriteFile("src/b.txt", "b changed\n");
  repo.WriteFile("tests/b.sh", "1\n");
  RunResult selected = RunProgram({"unit", "--local"}, repo.path());
  ASSERT_EQ(selected.exit_code, 0) << selected.out << selected.err;
  EXPECT_THAT(selected.out, HasSubstr("Selected 1 test atoms, Skipped 2 test atoms"));
  EXPECT_THAT(selected.out, HasSubstr("Skipped 2 test atoms: about 625ms of test time saved "
                                      "(timings of 2 test cases)."));
  EXPECT_THAT(repo.ReadFile("reports/junit-skipped.xml"),
              HasSubstr("<testcase name=\"c\" classname=\"shell\" file=\"tests/c.sh\" "
                        "time=\"0.125\">"));
  // b's new time; a and c did not run and keep theirs.
  const std::string timings = repo.ReadFile(".tarnwick/timings.json");
  EXPECT_THAT(timings, HasSubstr("\"name\":\"a\",\"run_time\":0.5}"));
  EXPECT_THAT(timings, HasSubstr("\"name\":\"b\",\"run_time\":1}"));
  EXPECT_THAT(timings, HasSubstr("\"name\":\"c\",\"run_time\":0.125}"));
}

TEST(TimingsTest, MalformedFileWarnsAndTheRunReplacesIt) {
  TempRepo repo;
  TimedRepo(repo);
  repo.WriteFile(".tarnwick/timings.json", "[\n{\"name\":\"a\",\"run_time\":\"slow\"}\n]\n");
  RunResult r = RunProgram({"unit", "--local"}, repo.path());
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::string path = repo.Path(".tarnwick/timings.json");
  EXPECT_THAT(StripColor(r.out),
              HasSubstr("--> Cannot read the test timings in " + path +
                        ", running without them (a run that produces results replaces the file): " +
                        path + ":2:24: expected a number for \"run_time\", found a string\n"));
  EXPECT_THAT(r.out, HasSubstr("Timing data is not present."));
  EXPECT_THAT(repo.ReadFile(".tarnwick/timings.json"),
              HasSubstr("\"name\":\"b\",\"run_time\":3.25"));
}

TEST(TimingsTest, TimingsFromPastReports) {
  TempRepo repo;
  TimedRepo(repo);
  // An earlier CI run's annotated report, where c was the slow one.
  repo.WriteFile("artifacts/junit.xml",
                 "<testsuite>\n"
                 "<testcase classname=\"shell\" name=\"a\" file=\"tests/a.sh\" time=\"1\"/>\n"
                 "<testcase classname=\"shell\" name=\"c\" time=\"9\"><properties>"
                 "<property name=\"com.tarnwick.test-atom\" value=\"tests/c.sh\"/>"
                 "</properties></testcase>\n"
                 "</testsuite>\n");
  RunResult r = RunProgram({"unit", "--local", "--timings-from", "artifacts/*.xml"}, repo.path());
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("Read the timings of 2 test cases from 1 JUnit reports"));
  EXPECT_THAT(r.out, HasSubstr("Autodetected filename timings for 2 tests."));
  EXPECT_THAT(r.out, HasSubstr("No timing data (testname, classname or filename) found for 1 "
                               "tests:"));
  // b has no time: it weighs the lower quartile of the others' (1 s), and keeps its place after a.
  EXPECT_EQ(repo.ReadFile("order.txt"), "tests/c.sh tests/a.sh tests/b.sh\n");
  // The run's own times still go to the file.
  EXPECT_THAT(repo.ReadFile(".tarnwick/timings.json"),
              HasSubstr("\"name\":\"b\",\"run_time\":3.25"));

  RunResult none = RunProgram({"unit", "--local", "--timings-from", "nothing/*.xml"}, repo.path());
  ASSERT_EQ(none.exit_code, 0) << none.out << none.err;
  EXPECT_THAT(StripColor(none.out),
              HasSubstr("--> No JUnit reports match --timings-from \"nothing/*.xml\"; running "
                        "without timings\n"));
  EXPECT_THAT(none.out, HasSubstr("Timing data is not present."));
}

// True when the text is a whole timings file of n records whose run times are all the same.
::testing::AssertionResult WholeFile(const std::string& text, size_t n) {
  const nlohmann::json j = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!j.is_array() || j.size() != n) {
    return ::testing::AssertionFailure() << "not " << n << " records: " << text.substr(0, 200);
  }
  for (const nlohmann::json& record : j) {
    if (record["run_time"] != j[0]["run_time"]) {
      return ::testing::AssertionFailure() << "a mix of two runs: " << record.dump();
    }
  }
  return ::testing::AssertionSuccess();
}

TEST(TimingsTest, KilledWhileWritingTimingsLeavesTheOldOrTheNewFile) {
  // One atom of 3000 cases, so that there is something to write; the run command marks its end,
  // and the program is killed at a random moment after it.
  constexpr size_t kCases = 3000;
  TempRepo repo;
  repo.WriteFile(".tarnwick/test-suites.yml",
                 "name: unit\n"
                 "discover: echo tests/a.sh\n"
                 "run: sh ./run.sh << outputs.junit >>\n"
                 "outputs:\n"
                 "  junit: reports/junit.xml\n");
  repo.WriteFile("run.sh",
                 "mkdir -p \"${1%/*}\"\n"
                 "awk -v t=\"$(cat time)\" 'BEGIN { print \"<testsuite>\"; for (i = 0; i < " +
                     std::to_string(kCases) +
                     "; i++) printf \"<testcase classname=\\\"c\\\" name=\\\"t%d\\\" "
                     "file=\\\"tests/a.sh\\\" time=\\\"%s\\\"/>\\n\", i, t; print "
                     "\"</testsuite>\" }' > \"$1\"\n"
                     "touch .ran\n");
  repo.WriteFile("tests/a.sh", "");
  repo.WriteFile("time", "1");
  RunResult seed = RunProgram({"unit"}, repo.path());
  ASSERT_EQ(seed.exit_code, 0) << seed.out << seed.err;
  ASSERT_TRUE(WholeFile(repo.ReadFile(".tarnwick/timings.json"), kCases));

  std::mt19937 random(20261216);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    std::filesystem::remove(repo.Path(".ran"));
    repo.WriteFile("time", std::to_string(i + 2));
    // In the sanitizer build the file is written some 100 ms after the command ends: one kill in
    // each third of the 150 ms after it.
    const auto delay = std::chrono::milliseconds(50 * i + random() % 50);
    RunProgram({"unit"}, repo.path(), {}, [&](pid_t pid) {
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!repo.Exists(".ran") && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      std::this_thread::sleep_for(delay);
      kill(pid, SIGKILL);
    });
    EXPECT_TRUE(WholeFile(repo.ReadFile(".tarnwick/timings.json"), kCases));
  }
}

}  // namespace
}  // namespace e2e
