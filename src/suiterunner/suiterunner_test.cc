/*
 * Drives SuiteRunner::RunTestSuite with fake strategies and compares what they were asked to do,
 * then checks the trivial strategies and ResultSummary on their own. The fakes append words to one
 * shared Calls list, so the order of steps across store, discoverer, selector, runner and analyzer
 * can be checked as a single sequence. A Scenario says what the fakes return, and the fixture
 * turns it into a fresh SuiteRunner whose logs land in two buffers. The call list, outcomes,
 * analytics and buffers belong to the fixture and outlive a single Run, so tests that run several
 * cases reset the ones they compare.
 */
#include "suiterunner/suiterunner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "base/strings.h"
#include "suiterunner/trivial.h"
#include "workspace/test_util.h"

namespace suiterunner {
namespace {

using ::testing::ElementsAre;

// What the fakes did, in order.
using Calls = std::vector<std::string>;

// The text without its colour sequences (ESC [ ... m).
std::string Plain(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // Jumps to the sequence's closing 'm', and the loop's ++i then steps past it: for ESC
    // "[31mab", i goes from 0 to 4 and "ab" is kept. A sequence with no 'm' drops the rest of the
    // text.
    if (s[i] == '\x1b') {
      i = s.find('m', i);
      if (i == std::string::npos) break;
      continue;
    }
    out += s[i];
  }
  return out;
}

// Records its calls and fails each operation on demand. The pointers are borrowed from the
// fixture, which must outlive the store.
class FakeStore : public Store {
 public:
  FakeStore(Calls* calls, base::Error get_err, base::Error state_err, base::Error patch_err,
            std::map<std::string, std::string>* outcomes = nullptr)
      : calls_(calls),
        get_err_(get_err),
        state_err_(state_err),
        patch_err_(patch_err),
        outcomes_(outcomes) {}
  base::Result<StoredData> Get(const base::Context&) override {
    calls_->push_back("get");
    if (get_err_) return get_err_;
    // The default StoredData holds a non-null, empty impact::Data, which RunTestSuite dereferences
    // when it calls the selector.
    return StoredData{};
  }
  base::Error Patch(const base::Context&, testsuite::Testsuite&,
                    const AnalysisSequence& results) override {
    // Recorded before the sequence is consumed, so "analysed x" follows "patch". "analyze" still
    // comes earlier, because RunTestSuite evaluates Analyze as an argument of Patch.
    calls_->push_back("patch");
    results([this](const AnalysisResult& r) {
      calls_->push_back("analysed " + r.atom);
      return true;
    });
    return patch_err_;
  }
  base::Error StoreSelectionState(const base::Context&, testsuite::Testsuite&,
                                  const AtomResults& results) override {
    std::string atoms;
    // AtomResults is a sorted map, so the text does not depend on run order: one result each for a
    // and b gives "state a=1 b=1".
    for (const auto& [atom, list] : results) atoms += " " + atom + "=" + std::to_string(list.size());
    calls_->push_back("state" + atoms);
    if (outcomes_) {
      for (const auto& [atom, list] : results) {
        // Appends to what an earlier run left under the same atom, joined by commas. A test that
        // runs twice must clear the map first, or a success followed by a failure would read
        // "success,failure".
        std::string& text = (*outcomes_)[atom];
        for (const testresults::TestResult& r : list) {
          text += std::string(text.empty() ? "" : ",") +
                  std::string(testresults::OutcomeName(r.result));
        }
      }
    }
    return state_err_;
  }

 private:
  Calls* calls_;
  base::Error get_err_, state_err_, patch_err_;
  std::map<std::string, std::string>* outcomes_;  // atom → its results' outcomes, when set
};

class FakeDiscoverer : public Discoverer {
 public:
  FakeDiscoverer(Calls* calls, base::Result<std::vector<std::string>> atoms)
      : calls_(calls), atoms_(std::move(atoms)) {}
  base::Result<std::vector<std::string>> Discover(const base::Context&,
                                                  testsuite::Testsuite&) override {
    // Recorded even when the stored result is an error, so a failed discovery still shows in the
    // call list.
    calls_->push_back("discover");
    return atoms_;
  }

 private:
  Calls* calls_;
  base::Result<std::vector<std::string>> atoms_;
};

// Selects the first `count` atoms.
class FakeSelector : public Selector {
 public:
  FakeSelector(Calls* calls, size_t count) : calls_(calls), count_(count) {}
  base::Result<Tests> Select(const base::Context&, testsuite::Testsuite&, const impact::Data&,
                             const impact::SelectionData&,
                             const std::vector<std::string>& atoms) override {
    calls_->push_back("select");
    // Clamped so that a count above the number of atoms does not run past the end. With a count of
    // 2 and atoms a, b, c, it selects a and b but reports all three as discovered, which
    // RunTestSuite counts as 1 skipped.
    const size_t n = std::min(count_, atoms.size());
    return Tests{{atoms.begin(), atoms.begin() + n}, {}, atoms};
  }

 private:
  Calls* calls_;
  size_t count_;
};

// Each prepared atom gets one result of the given outcome, except the silent ones.
class FakeRunner : public Runner {
 public:
  FakeRunner(Calls* calls, testresults::Outcome outcome, base::Error run_err,
             std::set<std::string> silent = {})
      : calls_(calls), outcome_(outcome), run_err_(run_err), silent_(std::move(silent)) {}
  base::Error Prepare(const base::Context&, testsuite::Testsuite&,
                      const timings::TestTimings* timings,
                      const std::vector<std::string>& atoms) override {
    // " timed" means a non-null timings pointer, not that timing data exists. RunTestSuite passes
    // its timings object even without records, while the notification after an early failure
    // passes null.
    calls_->push_back(fmt::format("prepare run {}{}", atoms.size(), timings ? " timed" : ""));
    // Run works from this copy, so Prepare has to come first, as in the Runner contract.
    atoms_ = atoms;
    return nullptr;
  }
  RunOutcome Run(const base::Context&, testsuite::Testsuite&, int64_t attempt) override {
    calls_->push_back(fmt::format("run {}", attempt));
    RunOutcome out;
    out.atoms = atoms_;
    for (const std::string& atom : atoms_) {
      // A silent atom stays in out.atoms but gets no result. That gap is what RunTestSuite looks
      // for when it marks atoms of a failed run as failed.
      if (silent_.count(atom) != 0) continue;
      // One failure says why in two lines, one says nothing: only a first line is shown.
      const std::string why = atom == "a" ? "expected 1\ngot 2" : "";
      out.results.Add({atom, atom + ".go", "Test" + atom, {}, outcome_, 0, {},
                       outcome_ == testresults::Outcome::kFailure ? why : ""});
    }
    // Returned next to the results, so a failing run can still carry results to record and
    // summarise.
    out.err = run_err_;
    return out;
  }

 private:
  Calls* calls_;
  testresults::Outcome outcome_;
  base::Error run_err_;
  std::set<std::string> silent_;
  std::vector<std::string> atoms_;
};

// Yields one result for "x", an atom that no scenario discovers, so "analysed x" in the call list
// can only come from the consumed sequence.
class FakeAnalyzer : public Analyzer {
 public:
  explicit FakeAnalyzer(Calls* calls) : calls_(calls) {}
  base::Error Prepare(const base::Context&, testsuite::Testsuite&, const timings::TestTimings*,
                      const Tests& tests) override {
    calls_->push_back(fmt::format("prepare analysis {}", tests.selected.size()));
    return nullptr;
  }
  AnalysisSequence Analyze(const base::Context&, testsuite::Testsuite&) override {
    calls_->push_back("analyze");
    // The result is produced when the store invokes the sequence, not when Analyze is called.
    return [](const AnalysisConsumer& consume) { consume({"x", {}, nullptr}); };
  }

 private:
  Calls* calls_;
};

class RecordingAnalytics : public analytics::Client {
 public:
  void SetProperty(const analytics::Properties& properties) override {
    // Merges by key, since RunTestSuite sets properties in two separate calls. A key left out by
    // the code under test stays absent, which a test can check with count.
    for (const auto& [k, v] : properties) props[k] = v;
  }
  analytics::Properties props;
};

// The defaults describe a run in which all three atoms are selected and pass. A test changes only
// the fields it is about.
struct Scenario {
  base::Error get_err;
  base::Result<std::vector<std::string>> discovered = std::vector<std::string>{"a", "b", "c"};
  size_t select = 3;
  testresults::Outcome outcome = testresults::Outcome::kSuccess;
  base::Error run_err;
  base::Error state_err;
  base::Error patch_err;
  std::string junit;
  std::set<std::string> silent;  // atoms the runner gives no result
};

class RunTestSuiteTest : public ::testing::Test {
 protected:
  base::Error Run(const Scenario& s) {
    suite_.name = "unit";
    suite_.outputs.junit = s.junit;
    // Timing records, the timings recorder and the node split stay unset, so the run reports
    // missing timing data, stores no timings and hands the selector all discovered atoms.
    SuiteRunner r;
    r.logger = console::NewLogger(out_, err_, false);
    r.analytics = analytics_;
    r.store = std::make_unique<FakeStore>(&calls_, s.get_err, s.state_err, s.patch_err, &outcomes_);
    r.discoverer = std::make_unique<FakeDiscoverer>(&calls_, s.discovered);
    r.selector = std::make_unique<FakeSelector>(&calls_, s.select);
    r.runner = std::make_unique<FakeRunner>(&calls_, s.outcome, s.run_err, s.silent);
    r.analyzer = std::make_unique<FakeAnalyzer>(&calls_);
    return r.RunTestSuite(base::Context::Background(), suite_);
  }
  // Infos ("==>") and warnings ("-->") are expected here, while errors, also marked "==>", are
  // expected in Err.
  std::string Out() const { return Plain(out_->Contents()); }
  std::string Err() const { return Plain(err_->Contents()); }

  testsuite::Testsuite suite_;
  Calls calls_;
  std::map<std::string, std::string> outcomes_;  // what the store was handed
  std::shared_ptr<console::BufferWriter> out_ = std::make_shared<console::BufferWriter>();
  std::shared_ptr<console::BufferWriter> err_ = std::make_shared<console::BufferWriter>();
  std::shared_ptr<RecordingAnalytics> analytics_ = std::make_shared<RecordingAnalytics>();
  workspace::testing::TempTree tree_;
};

TEST_F(RunTestSuiteTest, StepsInOrder) {
  Scenario s;
  s.select = 2;
  s.junit = tree_.Path("reports/junit.xml");
  ASSERT_TRUE(Run(s).ok());
  EXPECT_THAT(calls_, ElementsAre("get", "discover", "select", "prepare run 2 timed",
                                  "prepare analysis 2", "run 0", "state a=1 b=1", "analyze",
                                  "patch", "analysed x"));
  EXPECT_TRUE(std::filesystem::exists(tree_.Path("reports/junit-skipped.xml")));
  // Three atoms discovered minus two selected.
  EXPECT_EQ(analytics_->props["skipped_test_atoms"], observability::Value(int64_t{1}));
  EXPECT_EQ(analytics_->props["selected_test_atoms"], observability::Value(int64_t{2}));
  EXPECT_EQ(analytics_->props["time_saved_ms"], observability::Value(int64_t{0}));
  EXPECT_EQ(analytics_->props["estimated_skipped_test_cases"], observability::Value(int64_t{0}));
  // Two of the three line breaks are in the message itself; the logger adds the last.
  EXPECT_THAT(Out(), ::testing::HasSubstr("==> Running test suite 'unit'\n\n\n"));
  EXPECT_THAT(Out(), ::testing::HasSubstr("==> Timing data is not present.\n"));
  EXPECT_EQ(Err(), "");
}

TEST_F(RunTestSuiteTest, EarlyFailuresEndTheRun) {
  const base::Error boom = base::Error::New("boom");
  struct Case {
    const char* name;
    Scenario setup;
    Calls want;
  };
  Scenario get_fails;
  get_fails.get_err = boom;
  Scenario discover_fails;
  discover_fails.discovered = boom;
  // After the failing step only the two Prepare calls of NotifyQueueFailure remain, with zero
  // atoms and without " timed" because they get null timings.
  const Case kCases[] = {
      {"get", get_fails, {"get", "prepare run 0", "prepare analysis 0"}},
      {"discover", discover_fails, {"get", "discover", "prepare run 0", "prepare analysis 0"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    calls_.clear();
    // Run builds its logger from err_, so a new buffer keeps the previous case's "boom" out of
    // this comparison.
    err_ = std::make_shared<console::BufferWriter>();
    EXPECT_EQ(Run(c.setup), boom);
    EXPECT_EQ(calls_, c.want);
    EXPECT_EQ(Err(), "==> boom\n");  // no summary
  }
}

TEST_F(RunTestSuiteTest, LaterErrorsAreJoinedAndTheSummaryComesLast) {
  // A directory under the report's own name makes creating the file fail.
  tree_.Mkdir("reports/junit-skipped.xml");  // the skipped report cannot be written
  Scenario s;
  s.select = 2;
  s.outcome = testresults::Outcome::kFailure;
  s.run_err = base::Error::New("run failed");
  s.state_err = base::Error::New("no state");
  s.patch_err = base::Error::New("patch failed");
  s.junit = tree_.Path("reports/junit.xml");
  base::Error err = Run(s);
  ASSERT_FALSE(err.ok());
  const std::vector<std::string> lines = base::Split(err.Message(), "\n");
  // Of the five errors collected, both Prepare errors are null and leave no line. The "no state"
  // error is not collected at all: it is only logged as a warning.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "run failed");
  EXPECT_EQ(lines[1].rfind("error creating skipped junit file: ", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2], "patch failed");
  EXPECT_THAT(Out(), ::testing::HasSubstr("--> Unable to store selection state: no state\n\n"));
  const std::string errs = Err();
  // Comparing from the header to the end of the buffer also proves that nothing is logged after
  // the summary. Atom a shows only the first line of its two-line reason, and b has no reason
  // line.
  EXPECT_EQ(errs.substr(errs.find("=== Test Failures")),
            "=== Test Failures (2) ===\n"
            "==> a > Testa (a.go)\n"
            "==>     expected 1\n"
            "==> b > Testb (b.go)\n");
  EXPECT_LT(errs.find("patch failed"), errs.find("=== Test Failures"));
  // The saved time is reported only when the skipped report was written.
  EXPECT_EQ(analytics_->props.count("time_saved_ms"), 0u);
}

TEST_F(RunTestSuiteTest, AtomsWithoutResultsOfAFailedRunAreStoredAsFailed) {
  using Outcomes = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    std::set<std::string> silent;
    bool run_fails;
    Outcomes want;
  };
  const Case kCases[] = {
      // The command stopped after a (a crash, or a runner that stops at the first failure).
      {"stopped early", {"b", "c"}, true, {{"a", "success"}, {"b", "failure"}, {"c", "failure"}}},
      {"no report", {"a", "b", "c"}, true, {{"a", "failure"}, {"b", "failure"}, {"c", "failure"}}},
      // A passing run says nothing about an atom it reported nothing for.
      {"passing run", {"b"}, false, {{"a", "success"}, {"c", "success"}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // FakeStore appends to this map, so leftovers would turn a's outcome in the second case into
    // "success,failure".
    outcomes_.clear();
    Scenario s;
    s.silent = c.silent;
    if (c.run_fails) s.run_err = base::Error::New("run failed");
    (void)Run(s);
    // Compares the whole map, so in the passing run b must be absent, not merely not failed.
    EXPECT_EQ(outcomes_, c.want);
  }
}

TEST(TrivialTest, StrategiesDoNothingButTalk) {
  auto out = std::make_shared<console::BufferWriter>();
  const console::Logger logger = console::NewLogger(out, out, false);
  testsuite::Testsuite suite;
  const base::Context ctx = base::Context::Background();

  // Unsorted input with a duplicate shows that Identity neither sorts nor removes repeats.
  base::Result<Tests> tests = Identity(logger).Select(ctx, suite, {}, {}, {"b", "a", "b"});
  ASSERT_TRUE(tests.ok());
  EXPECT_THAT(tests->selected, ElementsAre("b", "a", "b"));
  EXPECT_TRUE(tests->impacted.empty());
  EXPECT_THAT(tests->discovered, ElementsAre("b", "a", "b"));

  NoopRunner runner(logger, "Not running tests");
  EXPECT_TRUE(runner.Prepare(ctx, suite, nullptr, {"a"}).ok());
  RunOutcome ran = runner.Run(ctx, suite, 0);
  // The prepared atom "a" is not reported as run, so a caller has no atom to record or mark as
  // failed.
  EXPECT_TRUE(ran.atoms.empty() && ran.results.empty() && ran.err.ok());

  int yielded = 0;
  NoopAnalyzer(logger, "Analysis not configured").Analyze(ctx, suite)([&](const AnalysisResult&) {
    return ++yielded > 0;
  });
  EXPECT_EQ(yielded, 0);

  DisabledStore store;
  base::Result<StoredData> stored = store.Get(ctx);
  ASSERT_TRUE(stored.ok());
  EXPECT_TRUE(stored->data->Empty() && stored->selection.Empty());
  bool consumed = false;
  // The disabled store must not even invoke the sequence, so work that an analyzer defers into it
  // does not happen.
  EXPECT_TRUE(store.Patch(ctx, suite, [&](const AnalysisConsumer&) { consumed = true; }).ok());
  EXPECT_FALSE(consumed);

  // The exact text also shows that the runner prints its message once over Prepare and Run, and
  // that the disabled store prints nothing.
  EXPECT_EQ(Plain(out->Contents()),
            "==> Not using adaptive test selection, selecting all test atoms...\n"
            "==> Not running tests\n"
            "==> Analysis not configured\n");
}

TEST(ResultSummaryTest, FlakyTestsAreWarnedBeforeTheFailures) {
  const auto result = [](std::string_view classname, std::string_view file,
                         std::string_view name, testresults::Outcome outcome, int64_t attempt) {
    testresults::TestResult r;
    r.classname = classname;
    r.file = file;
    r.test_name = name;
    r.result = outcome;
    r.rerun_attempt = attempt;
    if (outcome == testresults::Outcome::kFailure) r.failure = "boom";
    return r;
  };
  using testresults::Outcome;
  // Attempts are interleaved, so results must be grouped by test and not by position. TestFlaky
  // fails twice and passes on attempt 2, TestAlsoFlaky passes on attempt 1, and TestBroken fails
  // both times but is listed once. The empty class name and file check that " > " and the
  // parentheses are left out.
  const testresults::TestResults results{
      result("a", "a.go", "TestFlaky", Outcome::kFailure, 0),
      result("a", "a.go", "TestOk", Outcome::kSuccess, 0),
      result("b", "", "TestBroken", Outcome::kFailure, 0),
      result("", "c.go", "TestAlsoFlaky", Outcome::kFailure, 0),
      result("b", "", "TestBroken", Outcome::kFailure, 1),
      result("", "c.go", "TestAlsoFlaky", Outcome::kSuccess, 1),
      result("a", "a.go", "TestFlaky", Outcome::kFailure, 1),
      result("a", "a.go", "TestFlaky", Outcome::kSuccess, 2),
  };
  struct Case {
    const char* name;
    testresults::TestResults results;
    std::string out, err;
  };
  const Case kCases[] = {
      {"flaky and failed",
       results,
       "--> === Flaky Tests (2) ===\n"
       "--> a > TestFlaky (a.go)\n"
       "--> TestAlsoFlaky (c.go)\n",
       "==> === Test Failures (1) ===\n"
       "==> b > TestBroken\n"
       "==>     boom\n"},
      {"flaky only",
       testresults::TestResults{result("a", "a.go", "TestFlaky", Outcome::kFailure, 0),
                                result("a", "a.go", "TestFlaky", Outcome::kSuccess, 1)},
       "--> === Flaky Tests (1) ===\n"
       "--> a > TestFlaky (a.go)\n",
       ""},
      {"passed only", testresults::TestResults{result("a", "", "T", Outcome::kSuccess, 0)}, "", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto out = std::make_shared<console::BufferWriter>();
    auto err = std::make_shared<console::BufferWriter>();
    ResultSummary(console::NewLogger(out, err, false), c.results);
    // Each stream is compared whole, so an empty expectation means that not even a header was
    // printed.
    EXPECT_EQ(Plain(out->Contents()), c.out);
    EXPECT_EQ(Plain(err->Contents()), c.err);
  }
}

}  // namespace
}  // namespace suiterunner
