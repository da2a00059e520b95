#include "cli/config.h"

#include <CLI/CLI.hpp>
#include <ostream>
#include <utility>

#include "cli/build_info.h"

namespace cli {

namespace {

constexpr int kUsageExitCode = 80;
constexpr const char* kModeHelp = "all,impacted,none";

// The value check of the mode flags; "default" is accepted so that the default itself parses.
CLI::Validator ModeValidator() {
  return CLI::Validator(
      [](std::string& value) -> std::string {
        if (ParseRequestedMode(value)) return {};
        return "must be one of \"all\",\"impacted\",\"none\",\"default\" but got \"" + value + "\"";
      },
      "", "mode");
}

// A mode flag under all its names. ModeValidator has checked every value before the last one is
// stored.
void AddModeOption(CLI::App& app, const std::string& names, RequestedMode* target) {
  auto store = [target](const std::string& value) {
    if (std::optional<RequestedMode> mode = ParseRequestedMode(value)) *target = *mode;
  };
  app.add_option_function<std::string>(names, store, kModeHelp)
      ->check(ModeValidator())
      ->default_str(std::string(RequestedModeName(RequestedMode::kDefault)));
}

CLI::Validator UuidValidator() {
  return CLI::Validator(
      [](std::string& value) -> std::string {
        auto parsed = base::Uuid::Parse(value);
        if (!parsed.ok()) return parsed.error().Message();
        return {};
      },
      "", "uuid");
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args, std::ostream& out,
                             std::ostream& err) {
  CliConfig cfg;
  cfg.tarnwick_url = kDefaultTarnwickUrl;
  std::string project_id;

  CLI::App app("tarnwick subcommand for running test-suites", "testsuite");
  app.get_formatter()->column_width(40);
  app.add_option("suite-name", cfg.suite_name, "Name of the test suite to run.")->required();
  // Wrapper scripts add flags to what their callers passed: for every flag added from here on,
  // the last value given wins, under any of the flag's names, instead of a usage error. (Not for
  // the suite name: a second one is still a mistake.)
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  AddModeOption(app, "--analyze-tests,--test-analysis", &cfg.analyze_tests);
  AddModeOption(app, "--run-tests,--select-tests,--test-selection", &cfg.run_tests);
  app.add_flag("--verbose", cfg.verbose, "verbose output");
  app.add_flag("--local", cfg.local, "Test selection and analysis using local impact data.");
  app.add_flag("--doctor", cfg.doctor, "Run the doctor command.");
  app.add_option("--tarnwick-token", cfg.tarnwick_token, "API token of the remote service.")
      ->envname("TARNWICK_TOKEN");
  app.add_option("--tarnwick-url", cfg.tarnwick_url, "Base URL of the remote service.")
      ->envname("TARNWICK_URL")
      ->default_str(kDefaultTarnwickUrl);
  app.add_option("--tarnwick-branch", cfg.tarnwick_branch, "Branch being built.")
      ->envname("TARNWICK_BRANCH");
  app.add_option("--tarnwick-default-branch", cfg.tarnwick_default_branch,
                 "Default branch of the repository.")
      ->envname("TARNWICK_DEFAULT_BRANCH");
  app.add_option("--project-id", project_id, "Project identifier at the remote service.")
      ->envname("TARNWICK_PROJECT_ID")
      ->check(UuidValidator());
  app.add_option("--tarnwick-vcs-type", cfg.tarnwick_vcs_type, "Version-control host type.")
      ->envname("TARNWICK_VCS_TYPE");
  app.add_option("--tarnwick-vcs-project", cfg.tarnwick_vcs_project, "Repository name.")
      ->envname("TARNWICK_PROJECT_REPONAME");
  app.add_option("--tarnwick-vcs-org", cfg.tarnwick_vcs_org, "Organisation name.")
      ->envname("TARNWICK_PROJECT_USERNAME");
  app.add_flag("--telemetry-enabled", cfg.telemetry_enabled, "Send usage analytics events.")
      ->envname("TARNWICK_TELEMETRY_ENABLED")
      ->default_str("true");
  app.add_option("--timings-from", cfg.timings_from,
                 "JUnit reports (a glob) to take test run times from.");
  app.add_option("--node-index", cfg.node_index,
                 "Index of this node among the parallel nodes, from 0.")
      ->envname("TARNWICK_NODE_INDEX")
      ->check(CLI::Range(0, 99999));
  app.add_option("--node-total", cfg.node_total, "Number of parallel nodes.")
      ->envname("TARNWICK_NODE_TOTAL")
      ->check(CLI::Range(1, 100000));

  // CLI11 wants the arguments in reverse order when given as a vector.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp& e) {
    out << app.help();
    return CommandLine{.exit_code = 0};
  } catch (const CLI::CallForAllHelp& e) {
    out << app.help("", CLI::AppFormatMode::All);
    return CommandLine{.exit_code = 0};
  } catch (const CLI::ParseError& e) {
    err << "testsuite: error: " << e.what() << "\n";
    return CommandLine{.exit_code = kUsageExitCode};
  }

  if (cfg.node_index >= cfg.node_total) {
    err << "testsuite: error: --node-index " << cfg.node_index << " is not below --node-total "
        << cfg.node_total << " (nodes are counted from 0)\n";
    return CommandLine{.exit_code = kUsageExitCode};
  }
  if (!project_id.empty()) {
    // The validator accepted it, so parsing cannot fail here.
    cfg.project_id = *base::Uuid::Parse(project_id);
  }
  return CommandLine{.config = std::move(cfg)};
}

}  // namespace cli
