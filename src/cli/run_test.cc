/*
 * Exercises the program's entry helpers: which store a suite run gets and whether that costs a
 * remote client, how event properties follow from flags, suite and error, and when impact data at
 * the service counts for the doctor. The table-driven tests build their configuration afresh for
 * every row and name the row through SCOPED_TRACE. Remote factories are lambdas that either count
 * their calls or hand out a fake which records the keys it was asked for. That way a test can
 * assert that the service was left alone, not just what came back.
 */
#include "cli/run.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "analytics/client.h"
#include "cli/remote.h"
#include "console/test_util.h"
#include "doctor/checklist.h"
#include "impact/data.h"
#include "service/service.h"
#include "suiterunner/trivial.h"
#include "testsuite/errors.h"
#include "testsuite/suite.h"
#include "workspace/fs.h"
#include "workspace/test_util.h"

namespace cli {
namespace {

// A client that is never called: nothing here reaches the service.
std::shared_ptr<service::TarnwickClient> UnusedClient() {
  return service::TarnwickClient::New(base::Context::Background(), "http://127.0.0.1:9", "token",
                                      base::Uuid());
}

TEST(NewSuiteRunnerTest, MakesTheRemoteClientOnlyForImpactDataAtTheService) {
  struct Case {
    const char* name;
    bool impact_analysis;
    bool local;
    int want_made;
  };
  // The rows cover all four combinations of the two flags, so neither flag alone can explain the
  // single client in the last row.
  const Case kCases[] = {
      {"without test impact analysis", false, false, 0},
      {"without test impact analysis, --local", false, true, 0},
      {"--local", true, true, 0},
      {"impact data at the service", true, false, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A fresh tree for each row keeps files written under one configuration from being found by
    // the next.
    workspace::testing::TempTree tree;
    // Declared before the runner and so destroyed after it, because the runner works with the raw
    // pointer taken from here.
    auto fs = workspace::NewFS(tree.path(), tree.path());
    ASSERT_TRUE(fs.ok()) << fs.error().Message();
    console::testing::Console console;
    testsuite::Testsuite suite;
    suite.name = "unit";
    suite.options.test_impact_analysis = c.impact_analysis;
    suite.options.impact_key = "default";
    CliConfig cfg;
    cfg.suite_name = "unit";
    cfg.local = c.local;

    int made = 0;
    base::Result<suiterunner::SuiteRunner> runner =
        NewSuiteRunner(cfg, suite, console.logger, fs->get(),
                       std::make_shared<analytics::DisabledClient>(), [&made] {
                         ++made;
                         return UnusedClient();
                       });
    // Stops the test on failure, since the checks below reach into the runner.
    ASSERT_TRUE(runner.ok()) << runner.error().Message();
    EXPECT_EQ(made, c.want_made);
    // The concrete store type shows whether impact data is kept at all: a DisabledStore without
    // the analysis, even with --local, and some other store with it.
    EXPECT_EQ(dynamic_cast<suiterunner::DisabledStore*>(runner->store.get()) != nullptr,
              !c.impact_analysis);
  }
}

// Leaves out one flag at a time; a single empty part must empty the whole slug instead of giving
// something like "github//shop".
TEST(VcsSlugTest, NeedsAllThreeVcsFlags) {
  struct Case {
    const char* type;
    const char* org;
    const char* project;
    const char* slug;
  };
  for (const Case& c :
       {Case{"github", "acme", "shop", "github/acme/shop"}, Case{"", "acme", "shop", ""},
        Case{"github", "", "shop", ""}, Case{"github", "acme", "", ""}}) {
    SCOPED_TRACE(c.slug);
    CliConfig cfg;
    cfg.tarnwick_vcs_type = c.type;
    cfg.tarnwick_vcs_org = c.org;
    cfg.tarnwick_vcs_project = c.project;
    EXPECT_EQ(VcsSlug(cfg), c.slug);
  }
}

TEST(RunEventPropertiesTest, DescribesTheSuiteTheFlagsAndTheRun) {
  CliConfig cfg;
  cfg.local = true;
  cfg.tarnwick_vcs_type = "gh";
  cfg.tarnwick_vcs_org = "o";
  cfg.tarnwick_vcs_project = "p";
  testsuite::Testsuite suite;
  suite.run.command = "pytest << test.atoms >>";
  suite.options.test_impact_analysis = true;
  suite.options.dynamic_test_splitting = true;
  suite.options.test_selection = testsuite::Mode::kImpacted;
  suite.options.test_analysis = testsuite::Mode::kNone;
  suite.options.max_auto_rerun = 3;
  // The elapsed time is 2999.999 ms and the expected value 2999, so the duration is cut down to
  // whole milliseconds, not rounded to 3000. Comparing the whole map also catches a property that
  // is missing or added.
  EXPECT_EQ(RunEventProperties(cfg, suite, nullptr, std::chrono::microseconds(2'999'999)),
            (analytics::Properties{
                {"vcs_slug", "gh/o/p"},
                {"test_impact_analysis", true},
                {"dynamic_test_splitting", true},
                {"test_selection", "impacted"},
                {"test_analysis", "none"},
                {"max_auto_rerun", int64_t{3}},
                {"local_impact_data", true},
                {"testsuite_error", false},
                {"command_failure", false},
                {"testsuite_subcommand_duration_ms", int64_t{2999}},
                {"run_command", "pytest << test.atoms >>"},
            }));
  // Tests that are not run are not split.
  suite.options.test_selection = testsuite::Mode::kNone;
  // The splitting option itself is still true here; the property combines it with the selection
  // mode rather than copying the option.
  EXPECT_EQ(RunEventProperties(cfg, suite, nullptr, {}).at("dynamic_test_splitting"),
            base::Value(false));
}

// No row sets both properties: a failing command is not counted as an error of the test suite run,
// and a warning, though a non-null error, sets neither.
TEST(RunEventPropertiesTest, ClassifiesTheRunsError) {
  // Neither a warning nor a command error, even though it wraps another error, so it has to land
  // in the remaining class.
  const base::Error internal = base::Errorf("failed to write state: {}", base::Error::New("EIO"));
  struct Case {
    const char* name;
    base::Error err;
    bool testsuite_error;
    bool command_failure;
  };
  // The "command" row buries its sentinel in a formatted error while "command not found" passes
  // the sentinel bare, so classification has to work through wrapping as well as directly.
  for (const Case& c : {
           Case{"success", nullptr, false, false},
           Case{"internal", internal, true, false},
           Case{"warning", base::WrapWarning(base::Error::New("no tests found")), false, false},
           Case{"command", base::Errorf("'run' [1] {}", testsuite::kErrCommandNonZeroExit), false,
                true},
           Case{"command not found", testsuite::kErrCommandNotFound, false, true},
       }) {
    SCOPED_TRACE(c.name);
    const analytics::Properties props =
        RunEventProperties(CliConfig{}, testsuite::Testsuite{}, c.err, {});
    EXPECT_EQ(props.at("testsuite_error"), base::Value(c.testsuite_error));
    EXPECT_EQ(props.at("command_failure"), base::Value(c.command_failure));
  }
}

// The error is reported as a plain boolean; its text "boom" must not turn up as a property, which
// the comparison of the whole map would reveal.
TEST(DoctorEventPropertiesTest, SaysWhetherTheDoctorFailed) {
  CliConfig cfg;
  cfg.tarnwick_vcs_type = "gh";
  cfg.tarnwick_vcs_org = "o";
  cfg.tarnwick_vcs_project = "p";
  EXPECT_EQ(DoctorEventProperties(cfg, base::Error::New("boom"), std::chrono::milliseconds(7)),
            (analytics::Properties{
                {"vcs_slug", "gh/o/p"},
                {"local_impact_data", false},
                {"error", true},
                {"testsuite_subcommand_duration_ms", int64_t{7}},
            }));
  EXPECT_EQ(DoctorEventProperties(cfg, nullptr, {}).at("error"), base::Value(false));
}

TEST(LazyRemoteTest, MakesOneClientOnFirstUse) {
  int made = 0;
  {
    LazyRemote remote([&made] {
      ++made;
      return UnusedClient();
    });
    EXPECT_EQ(made, 0);
  }
  // Checked again after the scope has closed, because destruction must not create a client merely
  // to shut it down.
  EXPECT_EQ(made, 0) << "never used, never made";

  LazyRemote remote([&made] {
    ++made;
    return UnusedClient();
  });
  const RemoteFactory factory = remote.Factory();
  // Goes through the factory first and Get second: both have to share one cached client, so made
  // stays at 1.
  std::shared_ptr<service::RemoteService> first = factory();
  std::shared_ptr<service::RemoteService> second = remote.Get();
  EXPECT_EQ(made, 1);
  // Without this check two null pointers would satisfy the equality below.
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  // Going away stops the gauge reporter thread it started; the test would hang otherwise.
}

// Answers LatestImpactAnalysis as told; nothing else is used.
class LatestOnlyService : public service::RemoteService {
 public:
  base::Result<std::vector<service::TestAtom>> DynamicTestAtoms(
      const base::Context&, const service::Queue&, const service::Job&,
      const service::TestAtomsRequest&) override {
    return base::Error::New("unused");
  }
  base::Result<impact::Data> LatestImpactAnalysis(const base::Context&,
                                                  const std::string& key) override {
    // Recorded before the error is looked at, so a failing request still counts as asked.
    keys.push_back(key);
    if (err) return err;
    return data;
  }
  base::Error PatchImpactAnalysis(const base::Context&,
                                  const impact::PatchImpactAnalysis&) override {
    return base::Error::New("unused");
  }
  base::Error QueueTests(const base::Context&, const service::Queue&,
                         const std::vector<service::WeightedTestAtom>&) override {
    return base::Error::New("unused");
  }
  base::Result<impact::SelectionData> SelectionData(const base::Context&,
                                                    const std::string&) override {
    return base::Error::New("unused");
  }
  base::Error StoreSelectionData(const base::Context&, const std::string&,
                                 const impact::SelectionData&) override {
    return base::Error::New("unused");
  }
  base::Result<std::vector<service::TestAtom>> TestAtoms(
      const base::Context&, const service::Queue&, const service::TestAtomsRequest&) override {
    return base::Error::New("unused");
  }

  impact::Data data;
  // Null unless a test sets it, in which case it takes precedence over data.
  base::Error err;
  // Holds the keys in call order; comparing the whole vector catches a repeated request as well as
  // a wrong key.
  std::vector<std::string> keys;
};

// Pairs each result with whether the service was asked, which tells "asked and found nothing
// usable" apart from "did not ask".
TEST(HasStoredAnalysisRemotelyTest, OnlyDataWithFilesAtTheServiceCounts) {
  struct Case {
    const char* name;
    bool impact_analysis;
    bool credentials;
    int files;
    bool fails;
    bool want;
    bool want_asked;
  };
  // The last three rows keep a file at the service, so their false result comes from the error,
  // the option or the credentials and not from empty data.
  const Case kCases[] = {
      {"data with a file", true, true, 1, false, true, true},
      {"data without files", true, true, 0, false, false, true},
      {"the service fails", true, true, 1, true, false, true},
      {"analysis off", false, true, 1, false, false, false},
      {"no token or project", true, false, 1, false, false, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto svc = std::make_shared<LatestOnlyService>();
    if (c.files > 0) svc->data.files["1"] = impact::File{"src/a.py", "h"};
    if (c.fails) svc->err = base::Error::New("503");
    CliConfig cfg;
    if (c.credentials) {
      cfg.tarnwick_token = "token";
      // The literal has to stay a well-formed UUID, as the parse result is dereferenced without a
      // check.
      cfg.project_id = *base::Uuid::Parse("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
    }
    doctor::State state;
    state.suite = std::make_shared<testsuite::Testsuite>();
    state.suite->options.test_impact_analysis = c.impact_analysis;
    state.suite->options.impact_key = "unit-key";
    // The factory returns the same object the test holds, so the recorded keys can be read after
    // the call.
    const bool got = HasStoredAnalysisRemotely(
        base::Context::Background(), cfg, [svc] { return svc; }, state);
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(svc->keys,
              c.want_asked ? std::vector<std::string>{"unit-key"} : std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace cli
