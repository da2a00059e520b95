#include "cli/config.h"

#include <CLI/CLI.hpp>
#include <ostream>

#include "cli/build_info.h"

namespace cli {

namespace {

constexpr int kUsageExitCode = 80;
constexpr const char* kModeHelp = "all,impacted,none";

// The value check of the mode flags; "default" is accepted so that the default itself parses.
CLI::Validator ModeValidator() {
  return CLI::Validator(
      [](std::string& value) -> std::string {
        if (value == kModeAll || value == kModeImpacted || value == kModeNone ||
            value == kModeDefault) {
          return {};
        }
        return "must be one of \"all\",\"impacted\",\"none\",\"default\" but got \"" + value + "\"";
      },
      "", "mode");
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

std::optional<CliConfig> ParseCommandLine(const std::vector<std::string>& args, std::ostream& out,
                                          std::ostream& err, int* exit_code) {
  CliConfig cfg;
  cfg.tarnwick_url = kDefaultTarnwickUrl;
  std::string project_id;

  CLI::App app("tarnwick subcommand for running test-suites", "testsuite");
  app.get_formatter()->column_width(40);
  app.add_option("suite-name", cfg.suite_name, "Name of the test suite to run.")->required();
  app.add_option("--analyze-tests,--test-analysis", cfg.analyze_tests, kModeHelp)
      ->check(ModeValidator())
      ->default_str(kModeDefault);
  app.add_option("--run-tests,--select-tests,--test-selection", cfg.run_tests, kModeHelp)
      ->check(ModeValidator())
      ->default_str(kModeDefault);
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

  // CLI11 wants the arguments in reverse order when given as a vector.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp& e) {
    out << app.help();
    *exit_code = 0;
    return std::nullopt;
  } catch (const CLI::CallForAllHelp& e) {
    out << app.help("", CLI::AppFormatMode::All);
    *exit_code = 0;
    return std::nullopt;
  } catch (const CLI::ParseError& e) {
    err << "testsuite: error: " << e.what() << "\n";
    *exit_code = kUsageExitCode;
    return std::nullopt;
  }

  if (!project_id.empty()) {
    // The validator accepted it, so parsing cannot fail here.
    cfg.project_id = *base::Uuid::Parse(project_id);
  }
  return cfg;
}

}  // namespace cli
