/*
 * Checks the rerun budget on its own and then the whole rerun flow, with scripted runners in place
 * of real test runs. A Scenario holds the outcomes that the primary runner and the rerunner play
 * back, and the fixture's Run builds an AutoRerun from it, prepares it and runs it once. The
 * runners and the AutoRerun share one fake clock, so a step's scripted duration uses up the budget
 * and shows in the logged elapsed time. Tests then compare the outcome, the recorded runner calls,
 * the console text and the reported span and count.
 */
#include "strategies/auto_rerun.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "strategies/test_util.h"

namespace strategies {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using testing::Console;
using ::testing::ElementsAre;
using testing::FakeClock;
using testing::RecordingReporter;
using testing::Result;
using testing::ScriptedRunner;
using testresults::Outcome;
using testresults::TestResults;
using Steps = std::deque<ScriptedRunner::Step>;

constexpr Outcome kPass = Outcome::kSuccess;
constexpr Outcome kFail = Outcome::kFailure;

// Each case fixes the budget chosen and then the exact moment it runs out. For instance, 0.05 of
// 100 s is 5 s, which the floor raises to 10 s, and three times the largest duration stays at the
// largest duration.
TEST(AutoRerunTimerTest, Budget) {
  struct Case {
    const char* name;
    nanoseconds fixed;
    double percentage;
    nanoseconds total;
    std::optional<nanoseconds> want;
  };
  const Case kCases[] = {
      {"no budget", nanoseconds(0), 0, seconds(60), std::nullopt},
      {"fixed duration", std::chrono::minutes(2), 0, seconds(60), std::chrono::minutes(2)},
      {"fixed duration wins over a percentage", seconds(5), 0.5, seconds(60), seconds(5)},
      {"percentage of the total", nanoseconds(0), 0.5, seconds(60), seconds(30)},
      {"at least 10s", nanoseconds(0), 0.5, seconds(10), seconds(10)},
      {"at least 10s of a tiny total", nanoseconds(0), 0.05, seconds(100), seconds(10)},
      {"a huge total saturates", nanoseconds(0), 3.0, nanoseconds::max(), nanoseconds::max()},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    testsuite::Options options;
    options.auto_rerun_duration = c.fixed;
    options.auto_rerun_percentage = c.percentage;
    FakeClock clock;
    std::optional<RerunTimer> timer = AutoRerunTimer(c.total, options, clock.AsClock());
    ASSERT_EQ(timer.has_value(), c.want.has_value());
    // Without a budget there is no timer left to check.
    if (!timer) continue;
    EXPECT_EQ(timer->budget(), *c.want);
    EXPECT_FALSE(timer->Fired());
    // For the saturated budget only its size and the unfired state are checked, as stepping the
    // clock that far risks overflowing it.
    if (*c.want == nanoseconds::max()) continue;
    // Pins the boundary: one nanosecond before the deadline the timer is still running, and
    // exactly at the deadline it has fired.
    clock.Advance(*c.want - nanoseconds(1));
    EXPECT_FALSE(timer->Fired());
    clock.Advance(nanoseconds(1));
    EXPECT_TRUE(timer->Fired());
  }
}

// One scenario: the primary run and the reruns are scripted runners.
struct Scenario {
  // With the defaults, two reruns are allowed and no time budget applies, so a scenario sets just
  // what it is about.
  int64_t max_auto_rerun = 2;
  nanoseconds fixed_budget{0};
  double percentage_budget = 0;
  nanoseconds clock_step{0};  // how far the clock moves on every reading
  Steps primary;
  Steps reruns;
  // Errors for the rerunner's Prepare calls, kept apart from the reruns because a failed
  // preparation uses up no scripted run.
  std::deque<base::Error> rerun_prepare_errs;
  bool verbose = false;
};

class AutoRerunTest : public ::testing::Test {
 protected:
  // Takes the scenario by value because its steps are moved into the runners; the case tables that
  // pass one in keep theirs intact for later comparison.
  suiterunner::RunOutcome Run(Scenario s) {
    // Replaced before the AutoRerun is built, since the logger handed to it belongs to this
    // console.
    console_ = Console(s.verbose);
    clock_.set_step(s.clock_step);
    suite_.options.max_auto_rerun = s.max_auto_rerun;
    suite_.options.auto_rerun_duration = s.fixed_budget;
    suite_.options.auto_rerun_percentage = s.percentage_budget;
    AutoRerun runner(
        console_.logger,
        std::make_unique<ScriptedRunner>(&primary_calls_, std::move(s.primary), &clock_),
        std::make_unique<ScriptedRunner>(&rerun_calls_, std::move(s.reruns), &clock_,
                                         std::move(s.rerun_prepare_errs)),
        clock_.AsClock());
    const base::Context ctx = observability::WithReporter(base::Context::Background(), reporter_);
    // Passing timings, even empty ones, makes the recorded prepare calls end in "timed"; the null
    // case has its own test below.
    const timings::TestTimings unit_weights;
    base::Error err = runner.Prepare(ctx, suite_, &unit_weights, {"a", "b", "c"});
    EXPECT_TRUE(err.ok());
    // The primary run is attempt 0, which keeps it apart from the reruns, numbered from 1.
    return runner.Run(ctx, suite_, 0);
  }

  // The attributes of the run's span, when it has any.
  observability::Fields RunInfo() const {
    const auto spans = reporter_->Spans("strategies: auto_rerun: local");
    EXPECT_EQ(spans.size(), 1u);
    if (spans.empty()) return {};
    const auto it = spans[0].attributes.find("com.tarnwick.info");
    // Empty fields stand for a run that returned before any rerun was considered, as the attribute
    // is set only after the loop.
    if (it == spans[0].attributes.end()) return {};
    const observability::Fields* fields = it->second.Get<observability::Fields>();
    EXPECT_NE(fields, nullptr);
    return fields ? *fields : observability::Fields{};
  }
  // Builds the expected attributes. attempts and rerun can differ: one atom rerun twice gives 2
  // attempts but 1 atom.
  static observability::Fields Info(int64_t max, int64_t attempts, bool success, int64_t rerun) {
    return {{"max_attempts", max},
            {"attempts", attempts},
            {"eventual_tests_success", success},
            {"test_atoms_rerun", rerun}};
  }

  testsuite::Testsuite suite_;
  Console console_;
  // Shared by the scripted runners and the AutoRerun under test, which is why scripted durations
  // count as elapsed time.
  FakeClock clock_;
  std::shared_ptr<RecordingReporter> reporter_ = std::make_shared<RecordingReporter>();
  std::vector<std::string> primary_calls_;
  std::vector<std::string> rerun_calls_;
};

// Named constants so that tests can look for these very errors inside a joined one with base::Is,
// besides comparing messages.
const base::Error kPrimaryErr = base::Error::New("primary failed");
const base::Error kFirstErr = base::Error::New("attempt 1 failed");
const base::Error kSecondErr = base::Error::New("attempt 2 failed");

// a and b fail at first, c passes.
const TestResults kPrimaryResults = {Result("a", kFail, seconds(1)), Result("b", kFail, seconds(2)),
                                     Result("c", kPass, seconds(3))};
// The first rerun clears a and leaves b failing, so a second rerun should be given b alone.
const TestResults kFirstResults = {Result("a", kPass), Result("b", kFail)};
// Of a and b, a fails.
const TestResults kAFails = {Result("a", kFail), Result("b", kPass)};

// second_err decides both the error of the second rerun and the result of b, which keeps the two
// consistent: nullptr means that b passes. The reruns take 0.5 s and 1 s, hence the 1.5 s in the
// expected messages.
Scenario TwoReruns(base::Error second_err) {
  Scenario s;
  s.primary = {{{{"a", "b", "c"}, kPrimaryResults, kPrimaryErr}}};
  s.reruns = {{{{"a", "b"}, kFirstResults, kFirstErr}, milliseconds(500)},
              {{{"b"}, {Result("b", second_err ? kFail : kPass)}, second_err}, milliseconds(1000)}};
  return s;
}

TEST_F(AutoRerunTest, SecondRerunPasses) {
  suiterunner::RunOutcome out = Run(TwoReruns(nullptr));
  EXPECT_TRUE(out.err.ok()) << out.err.Message();
  EXPECT_THAT(out.atoms, ElementsAre("a", "b", "c"));
  // Results are added up over the attempts rather than replaced, so b appears three times: failed,
  // failed, passed.
  TestResults all = kPrimaryResults;
  all.Append(kFirstResults);
  all.Add(Result("b", kPass));
  EXPECT_EQ(out.results, all);
  EXPECT_THAT(primary_calls_, ElementsAre("prepare a,b,c timed", "run 0"));
  // Each rerun is prepared afresh for just the atoms that are still failing.
  EXPECT_THAT(rerun_calls_, ElementsAre("prepare a,b timed", "run 1", "prepare b timed", "run 2"));
  // The message ends in a newline of its own and the logger adds another, hence the blank line.
  EXPECT_EQ(console_.Out(),
            "==> Rerunning failed tests...\n"
            "==> Reran 2 test atoms in 2 attempts in 1.5s\n\n");
  EXPECT_EQ(console_.Err(), "");
  EXPECT_EQ(RunInfo(), Info(2, 2, true, 2));
  const auto counts = reporter_->counts();
  ASSERT_EQ(counts.size(), 1u);
  EXPECT_EQ(counts[0].name, "test_suite.strategy.running.auto_rerun");
  // Counts distinct atoms: a and b, then b again, make 2 and not 3.
  EXPECT_EQ(counts[0].value, 2);
  EXPECT_EQ(counts[0].tags, (observability::Fields{{"eventual_tests_success", true}}));
  EXPECT_EQ(reporter_->Spans("strategies: auto_rerun: prepare: local").size(), 1u);
}

TEST_F(AutoRerunTest, EveryRerunFails) {
  suiterunner::RunOutcome out = Run(TwoReruns(kSecondErr));
  EXPECT_EQ(out.err.Message(),
            "primary failed\n"
            "rerun attempt 1 failed: attempt 1 failed\n"
            "rerun attempt 2 failed: attempt 2 failed");
  // The joined error must still match the errors inside it, including one wrapped in a "rerun
  // attempt" message.
  EXPECT_TRUE(base::Is(out.err, kPrimaryErr));
  EXPECT_TRUE(base::Is(out.err, kSecondErr));
  EXPECT_THAT(out.atoms, ElementsAre("a", "b", "c"));
  // Three primary results, two from the first rerun and one from the second.
  EXPECT_EQ(out.results.size(), 6u);
  EXPECT_THAT(rerun_calls_, ElementsAre("prepare a,b timed", "run 1", "prepare b timed", "run 2"));
  EXPECT_EQ(console_.Out(), "==> Rerunning failed tests...\n");
  EXPECT_EQ(console_.Err(), "==> Failed rerunning 2 test atoms in 2 attempts in 1.5s\n\n");
  EXPECT_EQ(RunInfo(), Info(2, 2, false, 2));
  const auto counts = reporter_->counts();
  ASSERT_EQ(counts.size(), 1u);
  EXPECT_EQ(counts[0].value, 2);
  EXPECT_EQ(counts[0].tags, (observability::Fields{{"eventual_tests_success", false}}));
}

// Covers the early returns of Run, where the primary outcome must come back unchanged and the
// rerunner must not be touched.
TEST_F(AutoRerunTest, NoRerun) {
  struct Case {
    const char* name;
    Scenario scenario;
    std::string out;
  };
  // The results hold failures but the run has no error: the error alone decides whether reruns are
  // considered.
  Scenario passes;
  passes.primary = {{{{"a", "b", "c"}, kPrimaryResults, nullptr}}};
  Scenario disabled;
  disabled.max_auto_rerun = 0;
  disabled.primary = {{{{"a", "b", "c"}, kPrimaryResults, kPrimaryErr}}};
  Scenario ran_nothing;
  ran_nothing.primary = {{{{}, {}, kPrimaryErr}}};
  Scenario no_results;
  // Gets one step further than the others, so the rerun announcement is printed before the run
  // gives up.
  no_results.primary = {{{{"a", "b", "c"}, {}, kPrimaryErr}}};
  const Case kCases[] = {
      {"primary run passes", passes, ""},
      {"reruns disabled", disabled, ""},
      {"no atoms ran", ran_nothing, ""},
      {"no results", no_results,
       "==> Rerunning failed tests...\n"
       "--> No JUnit results found, skipping auto-rerun\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    primary_calls_.clear();
    rerun_calls_.clear();
    // A new reporter for each case, as spans and counts would otherwise pile up and RunInfo
    // expects exactly one span.
    reporter_ = std::make_shared<RecordingReporter>();
    // Refers to the case's own scenario, which stays whole because Run works on a copy.
    const suiterunner::RunOutcome& want = c.scenario.primary.front().outcome;
    suiterunner::RunOutcome out = Run(c.scenario);
    EXPECT_EQ(out.err, want.err);  // the very same error
    EXPECT_EQ(out.atoms, want.atoms);
    EXPECT_EQ(out.results, want.results);
    EXPECT_TRUE(rerun_calls_.empty());
    EXPECT_EQ(console_.Out(), c.out);
    EXPECT_EQ(console_.Err(), "");
    EXPECT_TRUE(reporter_->counts().empty());
    EXPECT_EQ(RunInfo(), observability::Fields{});
  }
}

// Covers the ways out of the rerun loop other than two plain attempts. Every case gets past the
// early returns, so each one reports its attributes and one count, even when nothing was rerun.
TEST_F(AutoRerunTest, LoopEnds) {
  struct Case {
    const char* name;
    Scenario scenario;
    std::vector<std::string> rerun_calls;
    std::string err;
    std::string out;
    std::string errout;
    observability::Fields info;
  };

  Scenario all_passed;  // the command failed, but no test did
  all_passed.primary = {{{{"a", "b"}, {Result("a", kPass), Result("b", kPass)}, kPrimaryErr}}};

  Scenario foreign;  // no result belongs to any atom
  // Verbose, because the line this case expects is logged at debug level.
  foreign.verbose = true;
  foreign.primary = {{{{"a", "b"}, {Result("x", kFail)}, kPrimaryErr}}};

  // The rerun fails and leaves no results, so the second pass has nothing to search and stops. The
  // lookup error is joined after the error of attempt 1.
  Scenario rerun_without_results;
  rerun_without_results.verbose = true;
  rerun_without_results.primary = {{{{"a", "b"}, kAFails, kPrimaryErr}}};
  rerun_without_results.reruns = {{{{"a"}, {}, kFirstErr}}};

  Scenario expired;  // the budget runs out before the first rerun
  expired.fixed_budget = nanoseconds(1);
  // Every reading moves the clock by 1 s, so the 1 ns budget is gone by the first check after the
  // timer is made.
  expired.clock_step = seconds(1);
  expired.primary = {{{{"a", "b"}, kAFails, kPrimaryErr}}};

  Scenario slow_rerun;  // the first rerun uses up the budget
  // Three attempts are allowed, so it is the budget and not the attempt limit that stops the loop.
  // The rerun takes 5 s of a 5 s budget, and a deadline just reached counts as passed.
  slow_rerun.max_auto_rerun = 3;
  slow_rerun.fixed_budget = seconds(5);
  slow_rerun.primary = {{{{"a", "b"}, kAFails, kPrimaryErr}}};
  slow_rerun.reruns = {{{{"a"}, {Result("a", kFail)}, kFirstErr}, seconds(5)}};

  Scenario floor;  // 50% of 1s would be over after the first rerun; the floor is 10s
  floor.percentage_budget = 0.5;
  floor.primary = {
      {{{"a", "b"}, {Result("a", kFail, seconds(1)), Result("b", kPass)}, kPrimaryErr}}};
  // After 9.999 s the 10 s floor still admits a second attempt. That one ends exactly at the
  // deadline and succeeds all the same, since the budget isn't checked after a pass.
  floor.reruns = {{{{"a"}, {Result("a", kFail)}, kFirstErr}, milliseconds(9999)},
                  {{{"a"}, {Result("a", kPass)}, nullptr}, milliseconds(1)}};

  // Attempt 1 fails in Prepare and never runs, so the single scripted rerun is played by attempt
  // 2. Two attempts are counted, but one atom.
  Scenario prepare_fails;
  prepare_fails.primary = {{{{"a", "b"}, kAFails, kPrimaryErr}}};
  prepare_fails.rerun_prepare_errs = {base::Error::New("no room")};
  prepare_fails.reruns = {{{{"a"}, {Result("a", kFail)}, kSecondErr}, seconds(2)}};

  // Same failed preparation, but the passing rerun clears its error too, so the expected error is
  // empty.
  Scenario prepare_fails_then_passes = prepare_fails;
  prepare_fails_then_passes.reruns = {{{{"a"}, {Result("a", kPass)}, nullptr}, seconds(2)}};

  // Errors logged on the way out aren't always part of the outcome: "every test passed" and the
  // expired budget return the primary error alone, while a failed lookup adds its own.
  const Case kCases[] = {
      {"every test passed",
       all_passed,
       {},
       "primary failed",
       "==> Rerunning failed tests...\n",
       "==> Unexpected error test runner failed, but there are no tests to rerun\n"
       "==> Failed rerunning 0 test atoms in 0 attempts in 0s\n\n",
       Info(2, 0, false, 0)},
      {"no result of any atom",
       foreign,
       {},
       "primary failed\ncould not find JUnit XML result for any test atoms",
       "==> Rerunning failed tests...\n"
       "--> Unable to auto rerun failed tests, no test atoms found in JUnit XML report\n",
       "==> Failed rerunning 0 test atoms in 0 attempts in 0s\n\n",
       Info(2, 0, false, 0)},
      {"rerun without results",
       rerun_without_results,
       {"prepare a timed", "run 1"},
       "primary failed\nrerun attempt 1 failed: attempt 1 failed\nno test results found",
       "==> Rerunning failed tests...\n"
       "--> Unable to auto rerun failed tests, no tests results found in JUnit XML report\n",
       "==> Failed rerunning 1 test atoms in 1 attempts in 0s\n\n",
       Info(2, 1, false, 1)},
      {"budget expired before the first rerun",
       expired,
       {},
       "primary failed",
       "==> Rerunning failed tests...\n"
       "--> Rerun time budget exceeded\n",
       "",  // checked below: the elapsed time counts the clock's readings
       Info(2, 0, false, 0)},
      {"budget used up by the first rerun",
       slow_rerun,
       {"prepare a timed", "run 1"},
       "primary failed\nrerun attempt 1 failed: attempt 1 failed",
       "==> Rerunning failed tests...\n"
       "--> Rerun time budget exceeded\n",
       "==> Failed rerunning 1 test atoms in 1 attempts in 5s\n\n",
       Info(3, 1, false, 1)},
      {"10s floor of the percentage budget",
       floor,
       {"prepare a timed", "run 1", "prepare a timed", "run 2"},
       "",
       "==> Rerunning failed tests...\n"
       "==> Reran 1 test atoms in 2 attempts in 10s\n\n",
       "",
       Info(2, 2, true, 1)},
      {"preparing a rerun fails",
       prepare_fails,
       {"prepare a timed", "prepare a timed", "run 2"},
       "primary failed\n"
       "preparing rerun attempt 1 failed: no room\n"
       "rerun attempt 2 failed: attempt 2 failed",
       "==> Rerunning failed tests...\n",
       "==> Failed rerunning 1 test atoms in 2 attempts in 2s\n\n",
       Info(2, 2, false, 1)},
      {"a rerun after a failed preparation passes",
       prepare_fails_then_passes,
       {"prepare a timed", "prepare a timed", "run 2"},
       "",
       "==> Rerunning failed tests...\n"
       "==> Reran 1 test atoms in 2 attempts in 2s\n\n",
       "",
       Info(2, 2, true, 1)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    primary_calls_.clear();
    rerun_calls_.clear();
    reporter_ = std::make_shared<RecordingReporter>();
    // A fresh clock drops the time that earlier cases added.
    clock_ = FakeClock();
    const base::Error primary_err = c.scenario.primary.front().outcome.err;
    suiterunner::RunOutcome out = Run(c.scenario);
    EXPECT_EQ(out.err.Message(), c.err);
    // An empty message means a rerun passed, so there is no primary error left to find.
    if (!c.err.empty()) {
      EXPECT_TRUE(base::Is(out.err, primary_err));
    }
    EXPECT_EQ(rerun_calls_, c.rerun_calls);
    EXPECT_EQ(console_.Out(), c.out);
    // The stepping clock makes the elapsed time depend on how often it is read, so only the start
    // of the message is compared. The std::string makes this a comparison of text and not of
    // pointers.
    if (c.name == std::string("budget expired before the first rerun")) {
      EXPECT_TRUE(console_.Err().starts_with("==> Failed rerunning 0 test atoms in 0 attempts in "))
          << console_.Err();
    } else {
      EXPECT_EQ(console_.Err(), c.errout);
    }
    EXPECT_EQ(RunInfo(), c.info);
    ASSERT_EQ(reporter_->counts().size(), 1u);
  }
}

// Prepares with null timings, which must reach the rerunner as null too: neither recorded prepare
// call ends in "timed". The AutoRerun is built by hand because the fixture's Run passes timings,
// and it uses the default steady clock as no time is checked.
TEST_F(AutoRerunTest, RerunsWithoutTimingsWhenPreparedWithout) {
  std::vector<std::string> primary, reruns;
  AutoRerun runner(
      console_.logger,
      std::make_unique<ScriptedRunner>(&primary,
                                       Steps{{{{"a"}, {Result("a", kFail)}, kPrimaryErr}}}),
      std::make_unique<ScriptedRunner>(&reruns, Steps{{{{"a"}, {Result("a", kPass)}, nullptr}}}));
  suite_.options.max_auto_rerun = 1;
  const base::Context ctx = base::Context::Background();
  ASSERT_TRUE(runner.Prepare(ctx, suite_, nullptr, {"a"}).ok());
  suiterunner::RunOutcome out = runner.Run(ctx, suite_, 0);
  EXPECT_TRUE(out.err.ok());
  EXPECT_THAT(primary, ElementsAre("prepare a", "run 0"));
  EXPECT_THAT(reruns, ElementsAre("prepare a", "run 1"));
}

}  // namespace
}  // namespace strategies
