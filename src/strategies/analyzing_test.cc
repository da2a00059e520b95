/*
 * Drives the local analyzer with scripted commands and a fake clock, so that no process runs and
 * time passes only when a script says so. The scripted commands append every call to a list owned
 * by the fixture, and the tests compare that list, the results handed to the consumer and the
 * printed log. Together these show what ran, in which order, and what was skipped. The cases cover
 * the choice of atoms, the added files, failures, and the ways an analysis ends early: by the
 * consumer, the budget or the context.
 */
#include "strategies/analyzing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "strategies/test_util.h"
#include "workspace/test_util.h"

namespace strategies {
namespace {

using testing::Console;
using testing::FakeClock;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Commands that play back scripted outcomes and record their calls ("baseline",
// "analysis a,b", "analyze a" as each result is produced, "map a"). Producing a result moves the
// clock by step.
class ScriptedCommands : public AnalysisCommands {
 public:
  // An empty script is a valid one: the baseline succeeds, each atom gives an empty result without
  // error, the mapper knows no files and the clock stands still.
  struct Script {
    base::Error baseline_err;
    std::map<std::string, testsuite::AnalysisResult> analysis;  // by atom; default: no impactors
    std::map<std::string, testsuite::AtomFiles> mapped;         // file mapper output by atom
    std::map<std::string, base::Error> mapper_errs;
    std::chrono::nanoseconds step{0};
  };

  // calls and clock are borrowed, so they must outlive the commands. The tests pass members of the
  // fixture.
  ScriptedCommands(std::vector<std::string>* calls, Script script, FakeClock* clock)
      : calls_(calls), script_(std::move(script)), clock_(clock) {}

  base::Result<coverage::Coverage> RunBaseline(const base::Context&,
                                               testsuite::Testsuite&) override {
    // Recorded before the scripted error is returned, so a failed baseline still shows up in the
    // calls.
    calls_->push_back("baseline");
    if (script_.baseline_err) return script_.baseline_err;
    coverage::Coverage baseline;
    // A marker entry: RunAnalysis looks this file up to tell whether the baseline's coverage was
    // really passed on to it.
    baseline.Insert({"lib/setup.py", {}});
    return baseline;
  }
  testsuite::AnalysisSequence RunAnalysis(const base::Context&, testsuite::Testsuite&,
                                          coverage::Coverage baseline,
                                          std::vector<std::string> atoms) override {
    calls_->push_back("analysis " + base::Join(atoms, ",") +
                      (baseline.ForFile("lib/setup.py") ? " with baseline" : ""));
    // The call above is recorded when the sequence is made, the "analyze" entries only as it is
    // consumed. The atoms are copied into the closure because the parameter is gone by then.
    return [this, atoms](const testsuite::AnalysisConsumer& consumer) {
      for (const std::string& atom : atoms) {
        calls_->push_back("analyze " + atom);
        // The clock moves before the result is handed over, so the analyzer's budget check after
        // this atom already includes its time.
        clock_->Advance(script_.step);
        auto it = script_.analysis.find(atom);
        testsuite::AnalysisResult r =
            it != script_.analysis.end() ? it->second : testsuite::AnalysisResult{atom, {}, {}};
        // Stops before the next atom is recorded, so the calls show exactly how far the consumer
        // let the analysis go.
        if (!consumer(r)) return;
      }
    };
  }
  base::Result<testsuite::FileMap> RunFileMapper(const base::Context&, testsuite::Testsuite&,
                                                 const std::vector<std::string>& atoms) override {
    calls_->push_back("map " + base::Join(atoms, ","));
    testsuite::FileMap out;
    for (const std::string& atom : atoms) {
      // One failing atom fails the whole call. The analyzer asks for one atom at a time, so the
      // error hits just that atom.
      if (auto err = script_.mapper_errs.find(atom); err != script_.mapper_errs.end()) {
        return err->second;
      }
      // An atom without scripted files is left out of the map instead of getting an empty entry,
      // which exercises the analyzer's lookup miss.
      if (auto it = script_.mapped.find(atom); it != script_.mapped.end()) out[atom] = it->second;
    }
    return out;
  }

 private:
  std::vector<std::string>* calls_;
  Script script_;
  FakeClock* clock_;
};

// One line per result, so that whole sequences compare as strings: "a:" is an atom with neither
// files nor error, and ": err=..." a result that belongs to no atom.
std::string Describe(const testsuite::AnalysisResult& r) {
  std::string out = r.atom + ":";
  if (!r.impactors.empty()) out += " " + base::Join(r.impactors, ",");
  if (r.err) out += " err=" + r.err.Message();
  return out;
}

class LocalAnalyzerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The one atom that exists as a file. Names such as pkg/b are not files in this tree, so they
    // take the path through the file mapper.
    tree_.Write("tests/test_a.py", "");
    auto fs = workspace::NewFS(tree_.path(), tree_.path());
    ASSERT_TRUE(fs.ok()) << fs.error().Message();
    fs_ = std::move(fs).value();
    suite_.name = "unit";
  }

  LocalAnalyzer Make(ScriptedCommands::Script script) {
    return LocalAnalyzer(console_.logger, fs_.get(),
                         std::make_unique<ScriptedCommands>(&calls_, std::move(script), &clock_),
                         clock_.AsClock());
  }

  // Prepares atoms in mode all and consumes the whole sequence, or stop_after results.
  std::vector<std::string> Analyze(LocalAnalyzer& analyzer, std::vector<std::string> atoms,
                                   size_t stop_after = SIZE_MAX,
                                   const base::Context& ctx = base::Context::Background()) {
    suiterunner::Tests tests;
    tests.discovered = std::move(atoms);
    EXPECT_TRUE(analyzer.Prepare(ctx, suite_, nullptr, tests).ok());
    suiterunner::AnalysisSequence sequence = analyzer.Analyze(ctx, suite_);
    // This also requires calls_ to be empty on entry, so a test that uses this helper twice must
    // clear the list in between.
    EXPECT_THAT(calls_, IsEmpty()) << "nothing runs before the sequence is consumed";
    std::vector<std::string> got;
    sequence([&](const testsuite::AnalysisResult& r) {
      got.push_back(Describe(r));
      // Counts the result just stored: with stop_after 1 the first result is kept and the answer
      // is already false. The default is never reached, so the sequence runs to its end.
      return got.size() < stop_after;
    });
    return got;
  }

  workspace::testing::TempTree tree_;
  std::unique_ptr<workspace::FS> fs_;
  testsuite::Testsuite suite_;
  Console console_;
  FakeClock clock_;
  std::vector<std::string> calls_;
};

TEST(LocalAnalyzerPrepareTest, ChoosesAtomsByMode) {
  struct Case {
    testsuite::Mode mode;
    std::vector<std::string> impacted;
    std::vector<std::string> want;
  };
  const Case kCases[] = {
      {testsuite::Mode::kAll, {"b"}, {"a", "b", "c"}},
      {testsuite::Mode::kImpacted, {"b"}, {"b"}},
      {testsuite::Mode::kImpacted, {}, {}},
      {testsuite::Mode::kNone, {"b"}, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.impacted));
    Console console;
    // A null workspace will do, since Prepare only copies lists and the sequence is never consumed
    // here.
    LocalAnalyzer analyzer(console.logger, nullptr);
    testsuite::Testsuite suite;
    suite.options.test_analysis = c.mode;
    // The first list, {"a"}, is one that no mode picks. It differs from the other two so that a
    // mix-up would show.
    suiterunner::Tests tests{{"a"}, c.impacted, {"a", "b", "c"}};
    // Preparing with empty tests first shows that the outcome follows the latest call, not the
    // first.
    ASSERT_TRUE(analyzer.Prepare(base::Context::Background(), suite, nullptr, {}).ok());
    ASSERT_TRUE(analyzer.Prepare(base::Context::Background(), suite, nullptr, tests).ok());
    EXPECT_EQ(analyzer.prepared(), c.want);
  }
}

TEST_F(LocalAnalyzerTest, AddsEachAtomsTestFilesAfterTheBaseline) {
  suite_.baseline.command = "make baseline";
  ScriptedCommands::Script script;
  // Coverage names only src/a.py; the expected second file is the atom itself, added because it
  // exists in the workspace.
  script.analysis["tests/test_a.py"] = {"tests/test_a.py", {"src/a.py"}, {}};
  script.analysis["pkg/b"] = {"pkg/b", {"pkg/b/b.go"}, {}};
  script.mapped["pkg/b"] = {.tests = {"pkg/b/b_test.go", "pkg/b/x_test.go"}};
  LocalAnalyzer analyzer = Make(std::move(script));
  EXPECT_THAT(Analyze(analyzer, {"tests/test_a.py", "pkg/b", "pkg/none"}),
              ElementsAre("tests/test_a.py: src/a.py,tests/test_a.py",
                          "pkg/b: pkg/b/b.go,pkg/b/b_test.go,pkg/b/x_test.go", "pkg/none:"));
  // A file atom needs no file mapper; the baseline reaches the analysis.
  EXPECT_THAT(calls_, ElementsAre("baseline", "analysis tests/test_a.py,pkg/b,pkg/none with baseline",
                                  "analyze tests/test_a.py", "analyze pkg/b", "map pkg/b",
                                  "analyze pkg/none", "map pkg/none"));
  // pkg/none has no impacting files and is unknown to the mapper, yet it counts: only an error
  // keeps an atom out of the total. The time is 0s because the script leaves step at zero.
  EXPECT_THAT(console_.Out(), HasSubstr("==> Generating analysis baseline\n"
                                        "==> Analyzing 3 test atoms\n"
                                        "==> Analyzed 3 tests in 0s\n"));
}

// A package's sources are learned with its test files, so that a new or changed one selects it;
// but not when coverage found nothing, so that such a package stays selected on every run.
TEST_F(LocalAnalyzerTest, AddsThePackagesSourcesWhenCoverageFoundSomething) {
  ScriptedCommands::Script script;
  script.analysis["pkg/a"] = {"pkg/a", {"lib/l.go"}, {}};
  script.mapped["pkg/a"] = {.tests = {"pkg/a/a_test.go"}, .sources = {"pkg/a/a.go", "pkg/a/k.go"}};
  // No analysis is scripted for pkg/empty, so its coverage is empty. The mapper does offer e.go,
  // and the expected result must lack it.
  script.mapped["pkg/empty"] = {.tests = {"pkg/empty/e_test.go"}, .sources = {"pkg/empty/e.go"}};
  LocalAnalyzer analyzer = Make(std::move(script));
  EXPECT_THAT(Analyze(analyzer, {"pkg/a", "pkg/empty"}),
              ElementsAre("pkg/a: lib/l.go,pkg/a/a_test.go,pkg/a/a.go,pkg/a/k.go",
                          "pkg/empty: pkg/empty/e_test.go"));
}

TEST_F(LocalAnalyzerTest, ModeNoneStillRunsTheBaselineAndAnalysesNothing) {
  suite_.baseline.command = "make baseline";
  suite_.options.test_analysis = testsuite::Mode::kNone;
  LocalAnalyzer analyzer = Make({});
  suiterunner::Tests tests{{"a"}, {"a"}, {"a", "b"}};
  ASSERT_TRUE(analyzer.Prepare(base::Context::Background(), suite_, nullptr, tests).ok());
  int results = 0;
  analyzer.Analyze(base::Context::Background(), suite_)([&](const testsuite::AnalysisResult&) {
    ++results;
    return true;
  });
  EXPECT_EQ(results, 0);
  // The two spaces are right: the joined list of atoms between them is empty. The analysis command
  // is still asked for a sequence, which then yields nothing.
  EXPECT_THAT(calls_, ElementsAre("baseline", "analysis  with baseline"));
  EXPECT_THAT(console_.Out(), HasSubstr("Analyzing 0 test atoms\n==> Analyzed 0 tests in 0s\n"));
}

TEST_F(LocalAnalyzerTest, BaselineFailureIsTheOnlyResult) {
  suite_.baseline.command = "make baseline";
  ScriptedCommands::Script script;
  script.baseline_err = base::Error::New("exit status 2");
  LocalAnalyzer analyzer = Make(std::move(script));
  // The consumer asks for more; nothing more comes.
  EXPECT_THAT(Analyze(analyzer, {"a", "b"}), ElementsAre(": err=analysis-baseline failure: exit status 2"));
  // No "analysis" entry: the failed baseline returns before the analysis is even set up.
  EXPECT_THAT(calls_, ElementsAre("baseline"));
  EXPECT_THAT(console_.Out(), ::testing::Not(HasSubstr("Analyzing")));
}

TEST_F(LocalAnalyzerTest, ErrorsPassOnAndTheNextAtomIsAnalysed) {
  ScriptedCommands::Script script;
  script.analysis["a"] = {"a", {}, base::Error::New("no coverage")};
  script.mapper_errs["b"] = base::Error::New("mapper failed");
  script.mapped["c"] = {.tests = {"c_test.go"}};
  LocalAnalyzer analyzer = Make(std::move(script));
  // The three ways an item can go: a fails in the analysis, b is analysed but fails in the mapper,
  // and c succeeds although two atoms failed before it.
  EXPECT_THAT(Analyze(analyzer, {"a", "b", "c"}),
              ElementsAre("a: err=no coverage", "b: err=mapper failed", "c: c_test.go"));
  // An item with an error skips the file mapper.
  EXPECT_THAT(calls_, ElementsAre("analysis a,b,c", "analyze a", "analyze b", "map b",
                                  "analyze c", "map c"));
}

TEST_F(LocalAnalyzerTest, OnlyAtomsWhoseAnalysisSucceededCountAsAnalysed) {
  // After Ctrl-C during c, the commands of d and e are not started: five results, two analysed.
  const base::Error interrupted = base::Error::New("not started: the program was interrupted");
  ScriptedCommands::Script script;
  script.analysis["c"] = {"c", {}, base::Error::New("'analysis' [3] exit status 130")};
  script.analysis["d"] = {"d", {}, interrupted};
  script.analysis["e"] = {"e", {}, interrupted};
  LocalAnalyzer analyzer = Make(std::move(script));
  // All five results reach the consumer, but only a and b are free of errors, hence the 2 in the
  // summary line.
  EXPECT_EQ(Analyze(analyzer, {"a", "b", "c", "d", "e"}).size(), 5u);
  EXPECT_THAT(console_.Out(),
              HasSubstr("==> Analyzing 5 test atoms\n==> Analyzed 2 tests in 0s\n"));

  // An atom whose test files cannot be found learns nothing either.
  calls_.clear();
  // A console of its own, so that the output checked below comes from the second analyzer alone.
  Console console;
  ScriptedCommands::Script mapper_fails;
  mapper_fails.mapper_errs["b"] = base::Error::New("mapper failed");
  LocalAnalyzer second(console.logger, fs_.get(),
                       std::make_unique<ScriptedCommands>(&calls_, mapper_fails, &clock_),
                       clock_.AsClock());
  // Both atoms are analysed without error; b fails only in the mapper, which leaves a as the one
  // that counts.
  EXPECT_EQ(Analyze(second, {"a", "b"}).size(), 2u);
  EXPECT_THAT(console.Out(), HasSubstr("==> Analyzed 1 tests in 0s\n"));
}

TEST_F(LocalAnalyzerTest, BudgetCountsTheAtomsHandedOverEvenWhenTheyFailed) {
  suite_.options.test_analysis_duration = std::chrono::seconds(30);
  ScriptedCommands::Script script;
  script.step = std::chrono::seconds(10);
  script.analysis["t1"] = {"t1", {}, base::Error::New("no coverage")};
  LocalAnalyzer analyzer = Make(std::move(script));
  // The clock stands at 10, 20 and 30 seconds after t0, t1 and t2, and 30 reaches the budget.
  // Three of five were handed over, so 2 remain; t1 failed, so 2 count as analysed.
  EXPECT_EQ(Analyze(analyzer, {"t0", "t1", "t2", "t3", "t4"}).size(), 3u);
  EXPECT_THAT(console_.Out(), HasSubstr("Analysis duration exceeded: 2 tests remaining\n"));
  EXPECT_THAT(console_.Out(), HasSubstr("Analyzed 2 tests in"));
}

TEST_F(LocalAnalyzerTest, ConsumerThatStopsEndsTheAnalysis) {
  LocalAnalyzer analyzer = Make({});
  EXPECT_THAT(Analyze(analyzer, {"a", "b", "c"}, 1), ElementsAre("a:"));
  // No "analyze b": the consumer's refusal ends the sequence at once. The summary still says 1, as
  // an atom is counted before the consumer answers.
  EXPECT_THAT(calls_, ElementsAre("analysis a,b,c", "analyze a", "map a"));
  EXPECT_THAT(console_.Out(), HasSubstr("Analyzed 1 tests in 0s\n"));
}

TEST_F(LocalAnalyzerTest, BudgetEndsTheAnalysisBetweenAtoms) {
  struct Case {
    std::chrono::nanoseconds budget;
    std::chrono::nanoseconds step;  // per atom
    const char* printed;
    size_t analysed;
  };
  // The atom that reaches or passes the budget is still handed over. Steps of 75 seconds hit 5
  // minutes exactly at the fourth atom; steps of 20 seconds stand at 80 after the fourth and pass
  // 90 with the fifth. That budget prints as 1m0s because seconds are dropped. In the last row ten
  // seconds are used out of an hour, so all ten atoms run.
  const Case kCases[] = {
      {std::chrono::seconds(30), std::chrono::seconds(10), "0s", 3},
      {std::chrono::minutes(5), std::chrono::seconds(75), "5m0s", 4},
      {std::chrono::seconds(90), std::chrono::seconds(20), "1m0s", 5},
      {std::chrono::hours(1), std::chrono::seconds(1), "1h0m0s", 10},
  };
  std::vector<std::string> atoms;
  for (int i = 0; i < 10; ++i) atoms.push_back("t" + std::to_string(i));
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.printed);
    calls_.clear();
    Console console;
    console_.out = console.out;
    suite_.options.test_analysis_duration = c.budget;
    ScriptedCommands::Script script;
    script.step = c.step;
    // The clock is shared and runs on from case to case. That does no harm, because the budget is
    // measured from a reading taken when the sequence is consumed.
    LocalAnalyzer analyzer(console.logger, fs_.get(),
                           std::make_unique<ScriptedCommands>(&calls_, script, &clock_),
                           clock_.AsClock());
    EXPECT_EQ(Analyze(analyzer, atoms).size(), c.analysed);
    const std::string out = console.Out();
    EXPECT_THAT(out, HasSubstr(fmt::format("Analysis duration: {}\n", c.printed)));
    if (c.analysed < atoms.size()) {
      EXPECT_THAT(out, HasSubstr(fmt::format("Analysis duration exceeded: {} tests remaining\n",
                                             atoms.size() - c.analysed)));
    } else {
      // With no atom cut off by the budget, the message about remaining tests must not appear at
      // all.
      EXPECT_THAT(out, ::testing::Not(HasSubstr("exceeded")));
    }
    EXPECT_THAT(out, HasSubstr(fmt::format("Analyzed {} tests in", c.analysed)));
  }
}

TEST_F(LocalAnalyzerTest, CancelledContextGivesOneErrorResult) {
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  LocalAnalyzer analyzer = Make({});
  suiterunner::Tests tests;
  tests.discovered = {"a", "b", "c"};
  ASSERT_TRUE(analyzer.Prepare(ctx, suite_, nullptr, tests).ok());
  std::vector<std::string> got;
  // cancel comes from a structured binding, so it is captured through an initializer, which also
  // works where capturing such a name directly is not allowed.
  analyzer.Analyze(ctx, suite_)([&, &cancel = cancel](const testsuite::AnalysisResult& r) {
    got.push_back(Describe(r));
    cancel();
    // Asking for more makes the analyzer go on to its context check. With false it would stop
    // before that, and the error result would never come.
    return true;
  });
  // Cancelling the caller's context reaches the one derived inside the analyzer. b and c are never
  // handed over, and the closing error result is not counted as a test.
  EXPECT_THAT(got, ElementsAre("a:", ": err=context canceled"));
  EXPECT_THAT(console_.Out(), HasSubstr("Analyzed 1 tests in"));
}

}  // namespace
}  // namespace strategies
