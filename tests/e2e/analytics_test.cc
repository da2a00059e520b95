// The run and doctor analytics events as the event service receives them: a capture server on
// 127.0.0.1 stands in for it through the test build's endpoint override.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/e2e/capture_server.h"
#include "tests/e2e/harness.h"

namespace e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using json = nlohmann::json;

// Passed to the program as its project id and expected back unchanged in the event's project_id.
constexpr const char* kProject = "0d2c7d6e-0a53-4f8e-9d61-3b0a4f6c2e11";

// Tests that need events to leave the program skip in builds that send none.
#define REQUIRE_ANALYTICS_BUILD()                                                     \
  if (!TT_ANALYTICS_TEST_BUILD)                                                       \
  GTEST_SKIP() << "this build sends no analytics: configure it with a write key and " \
                  "TT_ANALYTICS_ENDPOINT_OVERRIDE=ON (make test does)"

// Adds the capture server's address to the variables of a test case. It is set last, so it
// replaces any endpoint the caller put in env.
std::map<std::string, std::string> Env(const CaptureServer& server,
                                       std::map<std::string, std::string> env = {}) {
  env["TARNWICK_ANALYTICS_ENDPOINT"] = server.url();
  return env;
}

// Encodes the Basic credentials that Events expects. Bits gather in val, and bits holds the number
// not yet written minus 6, so a character is due whenever it is 0 or more. For "M" (77), bits
// becomes 2 and 77 >> 2 = 19 gives "T"; the two bits left over are padded with zeros to 16, "Q",
// and the result is filled up to "TQ==".
std::string Base64(const std::string& in) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned val = 0;
  int bits = -6;
  for (unsigned char c : in) {
    // Old bytes are pushed out at the top of val on long input. That is harmless: they are already
    // written, and unsigned arithmetic wraps in a defined way.
    val = (val << 8) + c;
    bits += 8;
    while (bits >= 0) {
      out.push_back(kAlphabet[(val >> bits) & 0x3F]);
      bits -= 6;
    }
  }
  // One or two input bytes beyond a multiple of three leave 2 or 4 bits; they are moved to the top
  // of a last group of six.
  if (bits > -6) out.push_back(kAlphabet[((val << 8) >> (bits + 8)) & 0x3F]);
  while (out.size() % 4 != 0) out.push_back('=');
  return out;
}

// Every event of every batch request, in arrival order; checks each request's shape.
std::vector<json> Events(const CaptureServer& server) {
  std::vector<json> events;
  for (const CapturedRequest& req : server.requests()) {
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.target, "/v1/batch");
    // The capture server stores header names in lower case, hence the lookup key. A missing header
    // compares as an empty string, so it is a reported mismatch and not an exception from at(). In
    // Basic credentials the write key is the user name and the password after the colon is empty.
    EXPECT_EQ(req.headers.count("authorization") ? req.headers.at("authorization") : "",
              "Basic " + Base64(std::string(TT_ANALYTICS_WRITE_KEY) + ":"));
    // Without exceptions, a malformed body parses to a discarded value that is not an object. The
    // check below then reports it with its text, and the loop goes on to the next request.
    const json body = json::parse(req.body, nullptr, /*allow_exceptions=*/false);
    EXPECT_TRUE(body.is_object() && body.contains("batch")) << req.body;
    if (!body.is_object() || !body.contains("batch")) continue;
    for (const json& event : body["batch"]) events.push_back(event);
  }
  return events;
}

// An event without a name gives an empty string, which shows up in the caller's comparison instead
// of being dropped.
std::vector<std::string> Names(const std::vector<json>& events) {
  std::vector<std::string> names;
  for (const json& e : events) names.push_back(e.value("event", ""));
  return names;
}

TEST(AnalyticsTest, RunSendsOneRunEventWithTheFlagsTheSuiteAndTheRunsProperties) {
  REQUIRE_ANALYTICS_BUILD();
  struct Case {
    const char* name;
    const char* b_script;
    int exit_code;
    bool command_failure;
  };
  // A test script that exits with 3 makes the program itself exit with 1. The event then has
  // command_failure set, while testsuite_error stays false in both cases.
  for (const Case& c :
       {Case{"passing", "exit 0\n", 0, false}, Case{"failing test", "exit 3\n", 1, true}}) {
    SCOPED_TRACE(c.name);
    CaptureServer server;
    TempRepo repo;
    ShellRepo(repo);
    // Written after ShellRepo has set up the repository, so this script is the one the run finds.
    repo.WriteFile("tests/b.sh", c.b_script);
    // The first three variables come back joined with slashes as the vcs_slug "github/acme/shop".
    RunResult r = RunProgram({"unit"}, repo.path(),
                             Env(server, {{"TARNWICK_VCS_TYPE", "github"},
                                          {"TARNWICK_PROJECT_USERNAME", "acme"},
                                          {"TARNWICK_PROJECT_REPONAME", "shop"},
                                          {"TARNWICK_PROJECT_ID", kProject}}));
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
    EXPECT_THAT(r.err, Not(HasSubstr("analytics")));
    const std::vector<json> events = Events(server);
    // Must be a fatal check, because events[0] below needs at least one element.
    ASSERT_THAT(Names(events), ElementsAre("testsuite_plugin_run"));
    const json& event = events[0];
    EXPECT_EQ(event["type"], "track");
    EXPECT_EQ(event["anonymousId"], TT_ANALYTICS_ANONYMOUS_ID);
    EXPECT_EQ(event["integrations"], json({{"Amplitude", true}}));
    // A copy, since the properties that vary are checked and then erased from it until just the
    // predictable ones remain.
    json props = event["properties"];
    // Values that vary from run to run: present with the right type.
    for (const char* name : {"testsuite_subcommand_duration_ms", "total_run_time_ms",
                             "testsuite_run_command_duration_ms"}) {
      SCOPED_TRACE(name);
      ASSERT_TRUE(props.contains(name) && props[name].is_number_integer()) << props.dump();
      EXPECT_GE(props[name].get<int64_t>(), 0);
      props.erase(name);
    }
    ASSERT_TRUE(props.contains("contextInstanceId") && props["contextInstanceId"].is_string());
    EXPECT_EQ(props["contextInstanceId"].get<std::string>().size(), 36u);
    // The id differs from process to process, so its type and length are checked and the value is
    // dropped before the comparison.
    props.erase("contextInstanceId");
    // Compares the whole object, so a property that is missing, changed or newly added fails the
    // test; a new one has to be listed here or erased above. The run_command is expected as
    // configured, with its outputs.junit placeholder still in it.
    EXPECT_EQ(props, json({
                         // defaults of the client
                         {"team_name", "larkspire"},
                         {"sender", "subcommand"},
                         {"action", "executed"},
                         {"app_name", "testsuite"},
                         {"app_version", TT_VERSION},
                         {"testsuite_name", "unit"},
                         {"project_id", kProject},
                         // the run's own
                         {"vcs_slug", "github/acme/shop"},
                         {"test_impact_analysis", false},
                         {"dynamic_test_splitting", false},
                         {"test_selection", "impacted"},
                         {"test_analysis", "none"},
                         {"max_auto_rerun", 0},
                         {"local_impact_data", false},
                         {"testsuite_error", false},
                         {"command_failure", c.command_failure},
                         {"run_command", "sh ./run-tests.sh << outputs.junit >>"},
                         // set while the suite ran
                         {"selected_test_atoms", 2},
                         {"skipped_test_atoms", 0},
                         {"estimated_selected_test_cases", 2},
                         {"estimated_skipped_test_cases", 0},
                         {"time_saved_ms", 0},
                     }))
        << props.dump(2);
  }
}

TEST(AnalyticsTest, DoctorWithAFailedCheckSendsOneDoctorEventNamingIt) {
  REQUIRE_ANALYTICS_BUILD();
  CaptureServer server;
  TempRepo repo;
  // The repository gets a project file but no .tarnwick/test-suites.yml, which is what makes the
  // configuration check fail.
  repo.WriteFile("pyproject.toml", "[project]\nname = \"x\"\n");
  RunResult r = RunProgram({"unit", "--doctor", "--local"}, repo.path(), Env(server));
  // A failed check is a finding and not an error of the program: the exit code is 0 and the event
  // has error false, with the check named in failed_check.
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::vector<json> events = Events(server);
  ASSERT_THAT(Names(events), ElementsAre("testsuite_plugin_doctor"));
  json props = events[0]["properties"];
  ASSERT_TRUE(props.contains("testsuite_subcommand_duration_ms") &&
              props["testsuite_subcommand_duration_ms"].is_number_integer())
      << props.dump();
  props.erase("testsuite_subcommand_duration_ms");
  // Erasing a key that is absent does nothing, so this test says nothing about the instance id;
  // the run test above checks it.
  props.erase("contextInstanceId");
  // With no project variables set, vcs_slug is present but empty, and project_id is left out
  // altogether. The --local flag shows up as local_impact_data true.
  EXPECT_EQ(props, json({
                       {"team_name", "larkspire"},
                       {"sender", "subcommand"},
                       {"action", "executed"},
                       {"app_name", "testsuite"},
                       {"app_version", TT_VERSION},
                       {"testsuite_name", "unit"},
                       {"vcs_slug", ""},
                       {"local_impact_data", true},
                       {"error", false},
                       {"failed_check", "test-suite configuration exists"},
                   }))
      << props.dump(2);
}

TEST(AnalyticsTest, TelemetryOffSendsNothing) {
  REQUIRE_ANALYTICS_BUILD();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
  };
  // Covers both ways to switch telemetry off, the variable and the flag, for a run and for the
  // doctor.
  const std::vector<Case> cases = {
      {"run, variable", {"unit"}, {{"TARNWICK_TELEMETRY_ENABLED", "false"}}},
      {"run, flag", {"unit", "--telemetry-enabled=false"}, {}},
      {"doctor, variable", {"unit", "--doctor"}, {{"TARNWICK_TELEMETRY_ENABLED", "false"}}},
      {"doctor, flag", {"unit", "--doctor", "--telemetry-enabled=false"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureServer server;
    TempRepo repo;
    ShellRepo(repo);
    RunResult r = RunProgram(c.args, repo.path(), Env(server, c.env));
    // A program that stopped early would send nothing either, so the exit code is checked along
    // with the empty request list.
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_THAT(server.requests(), IsEmpty());
  }
}

TEST(AnalyticsTest, LongRunCommandArrivesAsItsFirst250Characters) {
  REQUIRE_ANALYTICS_BUILD();
  // Two-byte characters: the cut counts characters, not bytes. The runner ignores the extra
  // argument.
  std::string run = "sh ./run-tests.sh << outputs.junit >> ";
  const size_t prefix = run.size();
  // The prefix is 38 ASCII characters, so its size in bytes is also its length in characters. 262
  // two-byte characters bring the command to 300 characters but 562 bytes, which is why i counts
  // characters and run.size() is not used.
  for (size_t i = prefix; i < 300; ++i) run += "é";
  CaptureServer server;
  TempRepo repo;
  ShellRepo(repo, run);
  RunResult r = RunProgram({"unit"}, repo.path(), Env(server));
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::vector<json> events = Events(server);
  ASSERT_THAT(Names(events), ElementsAre("testsuite_plugin_run"));
  // Starts from the literal again because run already has its long tail. The expected text is the
  // prefix and 212 two-byte characters, 250 characters in 462 bytes; a cut at 250 bytes would keep
  // just 106 of them.
  std::string want = "sh ./run-tests.sh << outputs.junit >> ";
  for (size_t i = prefix; i < 250; ++i) want += "é";
  EXPECT_EQ(events[0]["properties"]["run_command"], want);
}

TEST(AnalyticsTest, ProcessesShareTheAnonymousIdAndDifferInTheirInstanceId) {
  REQUIRE_ANALYTICS_BUILD();
  CaptureServer server;
  TempRepo repo;
  ShellRepo(repo);
  // Both processes report to the same server one after the other, so events[0] belongs to the
  // first and events[1] to the second.
  for (int i = 0; i < 2; ++i) {
    RunResult r = RunProgram({"unit"}, repo.path(), Env(server));
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  }
  const std::vector<json> events = Events(server);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["anonymousId"], TT_ANALYTICS_ANONYMOUS_ID);
  EXPECT_EQ(events[1]["anonymousId"], TT_ANALYTICS_ANONYMOUS_ID);
  EXPECT_NE(events[0]["properties"]["contextInstanceId"],
            events[1]["properties"]["contextInstanceId"]);
}

// A run that analyses carries the store's analysis time in its event.
TEST(AnalyticsTest, AnAnalysingRunCarriesItsAnalysisTime) {
  REQUIRE_ANALYTICS_BUILD();
  CaptureServer server;
  TempRepo repo;
  ShellRepo(repo);
  // Appends an analysis command and the impact analysis option to the configuration that ShellRepo
  // wrote. The command prints a small LCOV record for run-tests.sh into the requested output file.
  // The doubled backslashes leave \n in the YAML for printf to turn into line breaks.
  repo.WriteFile(".tarnwick/test-suites.yml",
                 repo.ReadFile(".tarnwick/test-suites.yml") +
                     "analysis: printf 'SF:run-tests.sh\\nDA:1,1\\nend_of_record\\n' > "
                     "<< outputs.lcov >>\n"
                     "options:\n  test-impact-analysis: true\n");
  // The branch and the default branch are both main, so this counts as a run on the default
  // branch.
  RunResult r = RunProgram({"unit", "--local"}, repo.path(),
                           Env(server, {{"TARNWICK_BRANCH", "main"},
                                        {"TARNWICK_DEFAULT_BRANCH", "main"}}));
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // Makes sure that tests really were analysed before the event is searched for the analysis time.
  ASSERT_THAT(r.out, HasSubstr("Analyzed 2 tests"));
  const std::vector<json> events = Events(server);
  ASSERT_EQ(events.size(), 1u);
  const json& props = events[0]["properties"];
  EXPECT_TRUE(props.contains("testsuite_analysis_duration_ms") &&
              props["testsuite_analysis_duration_ms"].is_number_integer())
      << props.dump();
  // The option appended above turns this true; the plain run in the first test reports false.
  EXPECT_EQ(props["test_impact_analysis"], true);
  EXPECT_EQ(props["local_impact_data"], true);
}

TEST(AnalyticsTest, ServerThatNeverAnswersDelaysTheExitByABoundedTime) {
  REQUIRE_ANALYTICS_BUILD();
  TempRepo repo;
  ShellRepo(repo);
  // The same run against a server that answers, then one that takes the request and says nothing.
  auto timed = [&](bool answer) {
    CaptureServer server(answer);
    const auto start = std::chrono::steady_clock::now();
    RunResult r = RunProgram({"unit"}, repo.path(), Env(server));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_THAT(r.err, Not(HasSubstr("analytics"))) << "delivery failures are not the user's";
    // Holds for the silent server too, because it records a request before deciding whether to
    // answer.
    EXPECT_EQ(server.requests().size(), 1u);
    return std::chrono::duration_cast<std::chrono::milliseconds>(took);
  };
  const auto answered = timed(true);
  const auto silent = timed(false);
  std::cout << "run with an answering server: " << answered.count()
            << " ms; with a silent one: " << silent.count() << " ms\n";
  // Bounds the difference, so the time of the run itself largely cancels out on a slow machine. If
  // the answered run takes 400 ms, the silent one must finish in under 5400 ms.
  EXPECT_LT(silent - answered, std::chrono::seconds(5));
}

}  // namespace
}  // namespace e2e
