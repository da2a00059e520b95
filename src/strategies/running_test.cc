/*
 * Checks the partition runner against a real shell script and the analytics wrapper against a
 * scripted runner. The script leaves one numbered file per invocation in the record directory, and
 * the fixture reads those files back to show how the atoms were split and in which order they ran.
 * Ordering alone is tested without the fixture, as Prepare starts no command. The wrapper's tests
 * compare the figures it sets and make sure the outcome comes back unchanged.
 */
#include "strategies/running.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "strategies/test_util.h"
#include "testsuite/exec.h"
#include "workspace/test_util.h"

namespace strategies {
namespace {

using testing::Console;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::FakeClock;
using testing::RecordingReporter;
using testing::ScriptedRunner;
using testing::ShellCommand;
using testresults::Outcome;

// The run command: each invocation numbers itself, records the atoms it got on standard input
// (atoms-N), writes one passing test case per atom to its JUnit report, and fails when its
// number is FAIL_AT.
constexpr char kRunScript[] =
    "i=$(( $(cat \"$RECORD/count\" 2>/dev/null || echo 0) + 1 )); echo $i > \"$RECORD/count\"\n"
    "cat > \"$RECORD/atoms-$i\"\n"
    "{ echo '<testsuite>'\n"
    "  sed 's/.*/<testcase classname=\"&\" name=\"t\" time=\"0.25\"\\/>/' \"$RECORD/atoms-$i\"\n"
    "  echo '</testsuite>'; } > << outputs.junit >>\n"
    "[ \"$i\" != \"$FAIL_AT\" ]\n";

std::vector<std::string> Atoms(int n) {
  std::vector<std::string> atoms;
  atoms.reserve(n);
  // Descending names, so that a run in sorted order would show.
  for (int i = n - 1; i >= 0; --i) atoms.push_back(fmt::format("t{:05d}", i));
  return atoms;
}

std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Gives each test its own tree, with record for the script's bookkeeping and out for the JUnit
// report. The runner gets a plain pointer to fs_, which lives as long as the fixture.
class PartitionRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.Mkdir("record");
    tree_.Mkdir("out");
    auto fs = workspace::NewFS(tree_.path(), tree_.path());
    ASSERT_TRUE(fs.ok()) << fs.error().Message();
    fs_ = std::move(fs).value();
    suite_.name = "unit";
    suite_.outputs.junit = tree_.Path("out/junit.xml");
    SetFailAt(0);
  }
  // The script numbers its invocations from 1, so 0 matches none and lets every invocation
  // succeed. The number is fixed in the command, so a change takes a fresh call before Run.
  void SetFailAt(int invocation) {
    suite_.run = ShellCommand(
        kRunScript, {{"RECORD", tree_.Path("record")}, {"FAIL_AT", std::to_string(invocation)}});
  }
  // The atoms of each invocation of the run command, in order.
  std::vector<std::vector<std::string>> Invocations() const {
    std::vector<std::vector<std::string>> out;
    // The scan stops at the first missing number, so files left by an earlier run with more
    // invocations would be taken for this run's.
    for (int i = 1; std::filesystem::exists(tree_.Path("record/atoms-" + std::to_string(i))); ++i) {
      out.push_back(Lines(tree_.Path("record/atoms-" + std::to_string(i))));
    }
    return out;
  }

  workspace::testing::TempTree tree_;
  std::unique_ptr<workspace::FS> fs_;
  testsuite::Testsuite suite_;
  Console console_;
  FakeClock clock_{std::chrono::milliseconds(1500)};
};

TEST_F(PartitionRunnerTest, RunsPartitionsInPreparedOrder) {
  struct Case {
    const char* name;
    int atoms;
    int64_t partition_size;
    int fail_at;  // the invocation that fails (0: none)
    std::vector<size_t> invocations;
  };
  constexpr int64_t kDefault = PartitionRunner::kDefaultPartitionSize;
  // The rows around 10000 check the boundary: 10000 atoms must not start an empty second
  // partition, and 10001 must put one atom in it. The last row fails the second of three
  // partitions and still expects all three to run.
  const Case kCases[] = {
      {"25000 atoms in three", 25000, kDefault, 0, {10000, 10000, 5000}},
      {"exactly one partition", 10000, kDefault, 0, {10000}},
      {"one more than a partition", 10001, kDefault, 0, {10000, 1}},
      {"size below 1 means 10000", 10001, 0, 0, {10000, 1}},
      {"small partitions", 5, 2, 0, {2, 2, 1}},
      {"failing middle partition", 25000, kDefault, 2, {10000, 10000, 5000}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // All rows share one tree. Without this cleanup the count would go on from the last row,
    // FAIL_AT would name the wrong invocation, and the one-partition row would still find atoms-2
    // and atoms-3 of the row before. No row needs more than 3 invocations.
    std::filesystem::remove(tree_.Path("record/count"));
    for (int i = 1; i <= 3; ++i)
      std::filesystem::remove(tree_.Path(fmt::format("record/atoms-{}", i)));
    SetFailAt(c.fail_at);
    console_ = Console();
    auto reporter = std::make_shared<RecordingReporter>();
    const base::Context ctx = observability::WithReporter(base::Context::Background(), reporter);

    PartitionRunner runner(console_.logger, fs_.get(), c.partition_size, clock_.AsClock());
    const std::vector<std::string> atoms = Atoms(c.atoms);
    // Equal weights keep the order given, which is descending here; a null timings pointer would
    // sort the atoms by name.
    const timings::TestTimings unit_weights;
    ASSERT_TRUE(runner.Prepare(ctx, suite_, &unit_weights, atoms).ok());
    // The rows share suite_, so the command number in the expected error is counted from this
    // reading, which must be taken before Run. With fail_at 2 the error names first_command + 1.
    const uint64_t first_command = testsuite::CommandNumber(suite_) + 1;
    suiterunner::RunOutcome out = runner.Run(ctx, suite_, 0);

    // Invocations of the given sizes that together ran the atoms in prepared order.
    const auto invocations = Invocations();
    std::vector<size_t> sizes;
    std::vector<std::string> ran;
    for (const auto& inv : invocations) {
      sizes.push_back(inv.size());
      ran.insert(ran.end(), inv.begin(), inv.end());
    }
    EXPECT_THAT(sizes, ElementsAreArray(c.invocations));
    EXPECT_EQ(ran, atoms);
    EXPECT_EQ(out.atoms, atoms);

    // Every partition's results, in partition order, failing partition included.
    ASSERT_EQ(out.results.size(), atoms.size());
    // In the 25000-atom rows this compares 26 results, at 0, 997 and so on up to 24925; the last
    // result falls outside the step and gets its own check below.
    for (size_t i = 0; i < atoms.size(); i += 997) {
      EXPECT_EQ(out.results[i].classname, atoms[i]) << i;
      EXPECT_EQ(out.results[i].run_time, std::chrono::milliseconds(250)) << i;
    }
    EXPECT_EQ(out.results[atoms.size() - 1].classname, atoms.back());

    if (c.fail_at == 0) {
      EXPECT_TRUE(out.err.ok()) << out.err.Message();
    } else {
      // The failing partition's own error, alone.
      EXPECT_EQ(out.err.Message(), fmt::format("'run' [{}] Tarnwick received a non-zero exit code "
                                               "from the test runner: exit status 1",
                                               first_command + c.fail_at - 1));
    }
    const std::string printed = console_.Out();
    EXPECT_TRUE(printed.ends_with(fmt::format("==> Ran {} test atoms in 1.5s\n\n", c.atoms)))
        << printed.substr(printed.size() > 200 ? printed.size() - 200 : 0);

    const auto spans = reporter->Spans("strategies: run: local");
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(spans[0].err.Message(), out.err.Message());
    EXPECT_EQ(spans[0].attributes.at("meta.keep.span"), observability::Value(true));
    EXPECT_EQ(
        spans[0].attributes.at("com.tarnwick.info"),
        observability::Value(observability::Fields{{"partition_size", runner.partition_size()},
                                                   {"test_count", static_cast<int64_t>(c.atoms)}}));
    EXPECT_EQ(reporter->Spans("testsuite: run_test_atoms").size(), c.invocations.size());
  }
}

TEST_F(PartitionRunnerTest, RunWithNothingPreparedRunsNoCommand) {
  PartitionRunner runner(console_.logger, fs_.get(), PartitionRunner::kDefaultPartitionSize,
                         clock_.AsClock());
  suiterunner::RunOutcome out = runner.Run(base::Context::Background(), suite_, 0);
  EXPECT_TRUE(out.atoms.empty());
  EXPECT_TRUE(out.results.empty());
  EXPECT_TRUE(out.err.ok());
  // The script's first step writes this file, so its absence proves that the command never
  // started.
  EXPECT_FALSE(std::filesystem::exists(tree_.Path("record/count")));
  EXPECT_EQ(console_.Out(), "==> Ran 0 test atoms in 1.5s\n\n");
  EXPECT_EQ(console_.Err(), "");
}

// Both lists are given in reverse, so c, d shows the sort by name as well as the replacement; a
// Prepare that added to the list would give a, b, c, d.
TEST_F(PartitionRunnerTest, PrepareReplacesTheList) {
  PartitionRunner runner(console_.logger, fs_.get());
  const base::Context ctx = base::Context::Background();
  ASSERT_TRUE(runner.Prepare(ctx, suite_, nullptr, {"b", "a"}).ok());
  ASSERT_TRUE(runner.Prepare(ctx, suite_, nullptr, {"d", "c"}).ok());
  suiterunner::RunOutcome out = runner.Run(ctx, suite_, 2);
  ASSERT_TRUE(out.err.ok()) << out.err.Message();
  EXPECT_THAT(out.atoms, ElementsAre("c", "d"));
  EXPECT_THAT(Invocations(), ElementsAre(ElementsAre("c", "d")));
  // The attempt reaches the annotated report.
  std::ifstream report(tree_.Path("out/junit-1.xml"));
  std::stringstream text;
  text << report.rdbuf();
  EXPECT_THAT(text.str(), ::testing::HasSubstr("com.tarnwick.rerun-attempt"));
  EXPECT_THAT(text.str(), ::testing::HasSubstr("\"2\""));
}

TEST(PartitionRunnerPrepareTest, OrdersByTimingsOrByName) {
  // Only slow and mid have an entry. The other atoms must tie with each other and weigh less than
  // mid's 50 for the heaviest-first row to come out as slow, mid, x, y, a.
  timings::TestTimings weights({{"slow", {"", "", "", 900}}, {"mid", {"", "", "", 50}}}, 10);
  const timings::TestTimings unit_weights;
  struct Case {
    const char* name;
    const timings::TestTimings* timings;
    std::vector<std::string> atoms;
    std::vector<std::string> want;
  };
  // Byte order puts B (0x42) before a (0x61), and the duplicate b stays in the list twice.
  const Case kCases[] = {
      {"no timings: byte-wise ascending", nullptr, {"b", "B", "a", "b"}, {"B", "a", "b", "b"}},
      {"unit weights keep the given order", &unit_weights, {"b", "B", "a"}, {"b", "B", "a"}},
      {"heaviest first, ties in given order",
       &weights,
       {"x", "mid", "y", "slow", "a"},
       {"slow", "mid", "x", "y", "a"}},
      {"nothing", nullptr, {}, {}},
  };
  Console console;
  testsuite::Testsuite suite;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Prepare does not use the file system, so null will do; Run would dereference it for each
    // partition.
    PartitionRunner runner(console.logger, nullptr);
    ASSERT_TRUE(runner.Prepare(base::Context::Background(), suite, c.timings, c.atoms).ok());
    EXPECT_EQ(runner.prepared(), c.want);
  }
}

TEST(AnalyticsRunTest, RecordsRunFigures) {
  // Keeps the merged properties and the number of calls, so that figures set in several calls, or
  // not at all, would show in calls.
  class RecordingAnalytics : public analytics::Client {
   public:
    void SetProperty(const analytics::Properties& properties) override {
      ++calls;
      for (const auto& [k, v] : properties) props[k] = v;
    }
    int calls = 0;
    analytics::Properties props;
  };
  struct Case {
    const char* name;
    testresults::TestResults results;
    base::Error err;
    int64_t total_ms;
  };
  const base::Error boom = base::Error::New("boom");
  // 1500999 and 750999 microseconds add up to 2251998, which is cut to 2251 ms; cutting each one
  // first would give 2250. The failed row shows that the figures are set even when the run returns
  // an error.
  const Case kCases[] = {
      {"results",
       {testing::Result("a", Outcome::kSuccess, std::chrono::microseconds(1500999)),
        testing::Result("b", Outcome::kFailure, std::chrono::microseconds(750999))},
       nullptr,
       2251},
      {"failed run",
       {testing::Result("a", Outcome::kFailure, std::chrono::milliseconds(3))},
       boom,
       3},
      {"no results", {}, nullptr, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> calls;
    // The wrapper reads its clock right before and right after the wrapped run, so the expected
    // 1234 ms is the distance between those two readings.
    FakeClock clock(std::chrono::milliseconds(1234));
    suiterunner::RunOutcome outcome{{"a", "b"}, c.results, c.err};
    auto analytics = std::make_shared<RecordingAnalytics>();
    AnalyticsRun run(
        std::make_unique<ScriptedRunner>(&calls, std::deque<ScriptedRunner::Step>{{outcome}}),
        analytics, clock.AsClock());
    testsuite::Testsuite suite;
    const base::Context ctx = base::Context::Background();
    const timings::TestTimings unit_weights;
    ASSERT_TRUE(run.Prepare(ctx, suite, &unit_weights, {"a", "b"}).ok());
    suiterunner::RunOutcome out = run.Run(ctx, suite, 3);

    // Prepare has to be forwarded with its atoms and timings, and Run with its attempt number,
    // once each and in this order.
    EXPECT_THAT(calls, ElementsAre("prepare a,b timed", "run 3"));
    EXPECT_THAT(out.atoms, ElementsAre("a", "b"));
    EXPECT_EQ(out.results, c.results);
    EXPECT_EQ(out.err, c.err);
    EXPECT_EQ(analytics->calls, 1);
    EXPECT_EQ(analytics->props,
              (analytics::Properties{
                  {"total_run_time_ms", c.total_ms},
                  {"estimated_selected_test_cases", static_cast<int64_t>(c.results.size())},
                  {"testsuite_run_command_duration_ms", int64_t{1234}}}));
  }
}

// With a null client the wrapper still passes the run's error and atoms through; the only
// difference is that no properties are set.
TEST(AnalyticsRunTest, WithoutClientOnlyRuns) {
  std::vector<std::string> calls;
  const base::Error boom = base::Error::New("boom");
  AnalyticsRun run(std::make_unique<ScriptedRunner>(
                       &calls, std::deque<ScriptedRunner::Step>{{{{"a"}, {}, boom}}}),
                   nullptr);
  testsuite::Testsuite suite;
  suiterunner::RunOutcome out = run.Run(base::Context::Background(), suite, 0);
  EXPECT_EQ(out.err, boom);
  EXPECT_THAT(out.atoms, ElementsAre("a"));
  EXPECT_THAT(calls, ElementsAre("run 0"));
}

}  // namespace
}  // namespace strategies
