/*
 * Exercises the command line parser and the mode and file name rules, mostly by looping over
 * tables of cases. A parser case goes through Parse, which puts the case's variables into the real
 * process environment, runs ParseCommandLine with string streams for its output, and gathers the
 * config, the exit code and both texts in one value. The tests then either look into the config or
 * expect none and compare the texts. Because the environment belongs to the whole process, parser
 * cases must run one after another, never on parallel threads. The mode tests are plain function
 * calls and touch no environment.
 */
#include "cli/config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>

#include "cli/build_info.h"
#include "cli/modes.h"

namespace cli {
namespace {

// A variable the parser reads has to be listed here. One left out would leak in from the shell or
// the CI job that runs the tests, so Defaults could fail on one machine and pass on another.
const char* const kEnvVars[] = {"TARNWICK_TOKEN",
                                "TARNWICK_URL",
                                "TARNWICK_BRANCH",
                                "TARNWICK_DEFAULT_BRANCH",
                                "TARNWICK_PROJECT_ID",
                                "TARNWICK_VCS_TYPE",
                                "TARNWICK_PROJECT_REPONAME",
                                "TARNWICK_PROJECT_USERNAME",
                                "TARNWICK_TELEMETRY_ENABLED",
                                "TARNWICK_NODE_INDEX",
                                "TARNWICK_NODE_TOTAL"};

// Sets exactly the given platform variables for the lifetime of the object.
class ScopedEnv {
 public:
  // Clearing comes before setting, so a case sees its own variables and no listed one inherited
  // from the process or left by an earlier case.
  explicit ScopedEnv(const std::map<std::string, std::string>& vars) {
    for (const char* name : kEnvVars) unsetenv(name);
    // A name that is not in kEnvVars would be set here but not unset by the destructor, and would
    // stay for the tests that follow.
    for (const auto& [k, v] : vars) setenv(k.c_str(), v.c_str(), 1);
  }
  // Leaves the listed variables unset; the values they had before the test program started are not
  // put back.
  ~ScopedEnv() {
    for (const char* name : kEnvVars) unsetenv(name);
  }
};

// What one parse produced, copied out so that it stays valid after the streams and the environment
// of Parse are gone.
struct Parsed {
  std::optional<CliConfig> cfg;
  // Neither 0 (help) nor 80 (usage error), so a result that was not filled in cannot pass for
  // either.
  int exit_code = -1;
  std::string out, err;
};

// Runs the parser once under exactly the given environment. Without the second argument every
// variable in kEnvVars is unset, whatever the surrounding shell has.
Parsed Parse(const std::vector<std::string>& args,
             const std::map<std::string, std::string>& env = {}) {
  // Needs a name: an unnamed temporary would be destroyed at the end of this statement and clear
  // the variables before the parser reads them.
  ScopedEnv scoped(env);
  std::ostringstream out, err;
  Parsed p;
  CommandLine command_line = ParseCommandLine(args, out, err);
  p.cfg = command_line.config;
  p.exit_code = command_line.exit_code;
  p.out = out.str();
  p.err = err.str();
  return p;
}

TEST(ConfigTest, Defaults) {
  Parsed p = Parse({"unit"});
  // Ends the test here when there is no config, since the next line dereferences the optional; the
  // parser's own message then explains the failure.
  ASSERT_TRUE(p.cfg) << p.err;
  const CliConfig& c = *p.cfg;
  EXPECT_EQ(c.suite_name, "unit");
  EXPECT_EQ(c.run_tests, RequestedMode::kDefault);
  EXPECT_EQ(c.analyze_tests, RequestedMode::kDefault);
  EXPECT_FALSE(c.verbose);
  EXPECT_FALSE(c.local);
  EXPECT_FALSE(c.doctor);
  EXPECT_EQ(c.tarnwick_token, "");
  // Compared with the constant instead of a literal, so changing the default URL needs no change
  // here.
  EXPECT_EQ(c.tarnwick_url, kDefaultTarnwickUrl);
  EXPECT_TRUE(c.project_id.IsNil());
  EXPECT_TRUE(c.telemetry_enabled);
}

// Each case's check looks only at the fields its flags or variables concern; the defaults of the
// others are covered by the test above.
TEST(ConfigTest, FlagsAliasesAndEnvironment) {
  // In lower case with hyphens, the form ToString is expected to give back. The case that passes
  // the same id in upper case within braces therefore shows that parsing normalises the text.
  const std::string id = "0b9a2f4c-6c3e-4c1b-9d0e-1f2a3b4c5d6e";
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    // A std::function, because some checks capture id by reference and others capture nothing. The
    // captured id is declared before the table and so outlives it.
    std::function<void(const CliConfig&)> check;
  };
  const std::vector<Case> cases = {
      {"run-tests",
       {"unit", "--run-tests=none"},
       {},
       [](const CliConfig& c) { EXPECT_EQ(c.run_tests, RequestedMode::kNone); }},
      {"select-tests alias",
       {"--select-tests", "all", "unit"},
       {},
       [](const CliConfig& c) { EXPECT_EQ(c.run_tests, RequestedMode::kAll); }},
      {"test-selection alias",
       {"unit", "--test-selection=impacted"},
       {},
       [](const CliConfig& c) { EXPECT_EQ(c.run_tests, RequestedMode::kImpacted); }},
      {"test-analysis alias",
       {"unit", "--test-analysis=all"},
       {},
       [](const CliConfig& c) { EXPECT_EQ(c.analyze_tests, RequestedMode::kAll); }},
      {"booleans",
       {"unit", "--verbose", "--local", "--doctor"},
       {},
       [](const CliConfig& c) { EXPECT_TRUE(c.verbose && c.local && c.doctor); }},
      {"environment",
       {"unit"},
       {{"TARNWICK_TOKEN", "tok"},
        {"TARNWICK_URL", "https://x.example"},
        {"TARNWICK_BRANCH", "feature/x"},
        {"TARNWICK_DEFAULT_BRANCH", "main"},
        {"TARNWICK_PROJECT_ID", id},
        {"TARNWICK_VCS_TYPE", "github"},
        {"TARNWICK_PROJECT_REPONAME", "repo"},
        {"TARNWICK_PROJECT_USERNAME", "org"}},
       [&id](const CliConfig& c) {
         EXPECT_EQ(c.tarnwick_token, "tok");
         EXPECT_EQ(c.tarnwick_url, "https://x.example");
         EXPECT_EQ(c.tarnwick_branch, "feature/x");
         EXPECT_EQ(c.tarnwick_default_branch, "main");
         EXPECT_EQ(c.project_id.ToString(), id);
         EXPECT_EQ(c.tarnwick_vcs_type, "github");
         EXPECT_EQ(c.tarnwick_vcs_project, "repo");
         EXPECT_EQ(c.tarnwick_vcs_org, "org");
       }},
      {"flag wins over variable",
       {"unit", "--tarnwick-branch=dev", "--tarnwick-token", "flagtok"},
       {{"TARNWICK_BRANCH", "main"}, {"TARNWICK_TOKEN", "envtok"}},
       [](const CliConfig& c) {
         // The two flags use the two spellings, --flag=value and --flag value, so both are shown
         // to beat the environment.
         EXPECT_EQ(c.tarnwick_branch, "dev");
         EXPECT_EQ(c.tarnwick_token, "flagtok");
       }},
      {"project id in upper case with braces",
       {"unit", "--project-id={0B9A2F4C-6C3E-4C1B-9D0E-1F2A3B4C5D6E}"},
       {},
       [&id](const CliConfig& c) { EXPECT_EQ(c.project_id.ToString(), id); }},
      {"telemetry off from environment",
       {"unit"},
       {{"TARNWICK_TELEMETRY_ENABLED", "false"}},
       [](const CliConfig& c) { EXPECT_FALSE(c.telemetry_enabled); }},
      {"telemetry 0 from environment",
       {"unit"},
       {{"TARNWICK_TELEMETRY_ENABLED", "0"}},
       [](const CliConfig& c) { EXPECT_FALSE(c.telemetry_enabled); }},
      {"telemetry true from environment",
       {"unit"},
       {{"TARNWICK_TELEMETRY_ENABLED", "true"}},
       [](const CliConfig& c) { EXPECT_TRUE(c.telemetry_enabled); }},
      {"telemetry flag wins",
       {"unit", "--telemetry-enabled=true"},
       {{"TARNWICK_TELEMETRY_ENABLED", "false"}},
       [](const CliConfig& c) { EXPECT_TRUE(c.telemetry_enabled); }},
      {"no node split by default",
       {"unit"},
       {},
       [](const CliConfig& c) {
         EXPECT_EQ(c.node_index, 0);
         EXPECT_EQ(c.node_total, 1);
         EXPECT_EQ(c.timings_from, "");
       }},
      {"node from environment, timings glob",
       {"unit", "--timings-from=artifacts/**/junit*.xml"},
       {{"TARNWICK_NODE_INDEX", "3"}, {"TARNWICK_NODE_TOTAL", "4"}},
       [](const CliConfig& c) {
         // 3 is the highest index allowed for 4 nodes, as the index has to be below the total; 4
         // of 4 is among the usage errors below.
         EXPECT_EQ(c.node_index, 3);
         EXPECT_EQ(c.node_total, 4);
         EXPECT_EQ(c.timings_from, "artifacts/**/junit*.xml");
       }},
      {"node flags win",
       {"unit", "--node-index=0", "--node-total", "2"},
       {{"TARNWICK_NODE_INDEX", "3"}, {"TARNWICK_NODE_TOTAL", "4"}},
       [](const CliConfig& c) {
         // The flag's 0 is also the field's default, so the parser must tell "given as 0" from
         // "not given". Otherwise the 3 from the environment would stay, and 3 would be out of
         // range for 2 nodes.
         EXPECT_EQ(c.node_index, 0);
         EXPECT_EQ(c.node_total, 2);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Parsed p = Parse(c.args, c.env);
    // Inside the loop this ends the whole test, so the cases after a failed parse do not run.
    ASSERT_TRUE(p.cfg) << p.err;
    c.check(*p.cfg);
  }
}

TEST(ConfigTest, RepeatedFlagTakesTheLastValue) {
  const std::string id1 = "0b9a2f4c-6c3e-4c1b-9d0e-1f2a3b4c5d6e";
  const std::string id2 = "11111111-2222-4333-8444-555555555555";
  // The members have defaults so that a case names just its input and what that input changes; a
  // member left out expects the value the parser gives without the flag.
  struct Case {
    std::vector<std::string> args = {};
    std::map<std::string, std::string> env = {};
    RequestedMode run_tests = RequestedMode::kDefault;
    RequestedMode analyze_tests = RequestedMode::kDefault;
    std::string token = "";
    std::string branch = "";
    std::string project_id = "00000000-0000-0000-0000-000000000000";
  };
  // Aliases count as one flag, and the order on the command line decides. In the third case
  // impacted, all and none arrive under three different names and none wins, being last. A later
  // "default" likewise replaces an earlier "none".
  const Case cases[] = {
      {.args = {"unit", "--run-tests=all", "--run-tests=none"}, .run_tests = RequestedMode::kNone},
      {.args = {"unit", "--select-tests=none", "--test-selection=all"},
       .run_tests = RequestedMode::kAll},
      {.args = {"--test-selection", "impacted", "unit", "--run-tests", "all", "--select-tests",
                "none"},
       .run_tests = RequestedMode::kNone},
      {.args = {"unit", "--run-tests=none", "--run-tests=default"},
       .run_tests = RequestedMode::kDefault},
      {.args = {"unit", "--analyze-tests=none", "--test-analysis=impacted"},
       .analyze_tests = RequestedMode::kImpacted},
      {.args = {"unit", "--test-analysis=all", "--run-tests=impacted", "--analyze-tests=none",
                "--select-tests=all"},
       .run_tests = RequestedMode::kAll,
       .analyze_tests = RequestedMode::kNone},
      {.args = {"unit", "--tarnwick-token=a", "--tarnwick-token", "b"},
       .env = {{"TARNWICK_TOKEN", "env"}},
       .token = "b"},
      {.args = {"unit", "--tarnwick-branch=one", "--tarnwick-branch=two"}, .branch = "two"},
      {.args = {"unit", "--project-id", id1, "--project-id=" + id2}, .project_id = id2},
  };
  for (const Case& c : cases) {
    // These cases have no name, so the arguments identify the one that failed.
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Parsed p = Parse(c.args, c.env);
    ASSERT_TRUE(p.cfg) << p.err;
    // Repeating a flag is accepted silently, without even a warning.
    EXPECT_EQ(p.err, "");
    // The checks from here on run for every case, so a value that ended up in another flag's field
    // is noticed too.
    EXPECT_EQ(p.cfg->run_tests, c.run_tests);
    EXPECT_EQ(p.cfg->analyze_tests, c.analyze_tests);
    EXPECT_EQ(p.cfg->tarnwick_token, c.token);
    EXPECT_EQ(p.cfg->tarnwick_branch, c.branch);
    EXPECT_EQ(p.cfg->project_id.ToString(), c.project_id);
  }
}

// Whatever the mistake, the outcome has one shape: no config, exit code 80, a single error line
// and nothing on standard output.
TEST(ConfigTest, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string err;
  };
  // Ends just before the offending value, which each case appends in its quotes, giving for
  // example: but got "some".
  const std::string kModeError = R"(must be one of "all","impacted","none","default" but got )";
  // Messages use the flag's main name even when the value came through an alias or a variable:
  // --select-tests=All is reported as --run-tests, and TARNWICK_PROJECT_ID as --project-id. The
  // "length: 8" is the length of "notauuid". An index of 1 from the environment fails on its own,
  // because the total stays at its default of 1.
  const std::vector<Case> cases = {
      {{}, {}, "suite-name is required"},
      {{"unit", "--run-tests=some"}, {}, "--run-tests: " + kModeError + R"("some")"},
      {{"unit", "--select-tests=All"}, {}, "--run-tests: " + kModeError + R"("All")"},
      {{"unit", "--analyze-tests=x"}, {}, "--analyze-tests: " + kModeError + R"("x")"},
      // Every value is checked, not only the last one that wins.
      {{"unit", "--run-tests=bogus", "--run-tests=all"},
       {},
       "--run-tests: " + kModeError + R"("bogus")"},
      {{"unit", "--run-tests"}, {}, "--run-tests: 1 required TEXT missing"},
      {{"unit", "--project-id=notauuid"}, {}, "--project-id: invalid UUID length: 8"},
      {{"unit"}, {{"TARNWICK_PROJECT_ID", "notauuid"}}, "--project-id: invalid UUID length: 8"},
      {{"unit", "--bogus"}, {}, "The following argument was not expected: --bogus"},
      {{"unit", "--node-index=4", "--node-total=4"},
       {},
       "--node-index 4 is not below --node-total 4 (nodes are counted from 0)"},
      {{"unit"},
       {{"TARNWICK_NODE_INDEX", "1"}},
       "--node-index 1 is not below --node-total 1 (nodes are counted from 0)"},
      {{"unit", "--node-total=0"}, {}, "--node-total: Value 0 not in range 1 to 100000"},
      {{"unit", "--node-index=-1"}, {}, "--node-index: Value -1 not in range 0 to 99999"},
      // A second suite name is not a repeated flag.
      {{"unit", "other"}, {}, "The following argument was not expected: other"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Parsed p = Parse(c.args, c.env);
    EXPECT_FALSE(p.cfg);
    EXPECT_EQ(p.exit_code, 80);
    // Compares the whole text with its newline, so a second message or a usage dump after the
    // error would fail the test.
    EXPECT_EQ(p.err, "testsuite: error: " + c.err + "\n");
    EXPECT_EQ(p.out, "");
  }
}

TEST(ConfigTest, HelpExitsZero) {
  // No suite name is given, yet there is no "suite-name is required" error: the help comes before
  // the check for required arguments.
  Parsed p = Parse({"--help"});
  EXPECT_FALSE(p.cfg);
  EXPECT_EQ(p.exit_code, 0);
  // Looks for one flag only, so the help can be reworded freely.
  EXPECT_THAT(p.out, ::testing::HasSubstr("--run-tests"));
  EXPECT_EQ(p.err, "");
}

TEST(ModesTest, Resolution) {
  // Requests come in by name, as on the command line, and leave by name, as analytics and
  // metrics print them.
  struct Case {
    // The first four are the input of ResolveModes, the two below the names of the modes expected
    // from it.
    std::string run, analyze, branch, default_branch;
    std::string selection, analysis;
  };
  // The two requests are resolved apart from each other: with "none" and "default" on the default
  // branch, selection is none while analysis still becomes impacted.
  const Case cases[] = {
      {"default", "default", "main", "main", "all", "impacted"},
      {"default", "default", "feature", "main", "impacted", "none"},
      {"default", "default", "", "", "impacted", "none"},  // an unset branch is never default
      {"default", "default", "", "main", "impacted", "none"},
      {"default", "default", "Main", "main", "impacted", "none"},  // byte for byte
      {"none", "default", "main", "main", "none", "impacted"},
      {"all", "all", "feature", "main", "all", "all"},
      {"impacted", "impacted", "main", "main", "impacted", "impacted"},
      {"default", "none", "main", "main", "all", "none"},
      {"none", "all", "feature", "main", "none", "all"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.run + "/" + c.analyze + " on " + c.branch + " vs " + c.default_branch);
    // Parsing the name and printing it again must give the same text, which checks both directions
    // of the name table for each value used above.
    std::optional<RequestedMode> run = ParseRequestedMode(c.run);
    std::optional<RequestedMode> analyze = ParseRequestedMode(c.analyze);
    ASSERT_TRUE(run && analyze);
    EXPECT_EQ(RequestedModeName(*run), c.run);
    EXPECT_EQ(RequestedModeName(*analyze), c.analyze);
    Modes m = ResolveModes(*run, *analyze, c.branch, c.default_branch);
    EXPECT_EQ(testsuite::ModeName(m.test_selection), c.selection);
    EXPECT_EQ(testsuite::ModeName(m.test_analysis), c.analysis);
  }
}

TEST(ModesTest, ParseTakesOnlyTheExactNames) {
  // Covers the empty name, other letter case, a space on either side, a mere prefix of "impacted",
  // and valid names with a letter added.
  for (const char* name : {"", "ALL", "All", " all", "all ", "impact", "nonee", "defaults"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ParseRequestedMode(name), std::nullopt);
  }
}

// Only an empty string selects the short name. The key "default" gets no special treatment and
// gives impact-default.json, and a slash in a branch is kept.
TEST(ModesTest, FileNames) {
  EXPECT_EQ(StateFileName(""), "state.json");
  EXPECT_EQ(StateFileName("main"), "state-main.json");
  EXPECT_EQ(StateFileName("feature/x"), "state-feature/x.json");
  EXPECT_EQ(ImpactFileName(""), "impact.json");
  EXPECT_EQ(ImpactFileName("default"), "impact-default.json");
}

}  // namespace
}  // namespace cli
