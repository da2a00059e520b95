// The parsed command line and environment of one invocation.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "base/uuid.h"

namespace cli {

// Requested modes as given on the command line; "default" defers to the branch rule.
inline constexpr const char* kModeAll = "all";
inline constexpr const char* kModeImpacted = "impacted";
inline constexpr const char* kModeNone = "none";
inline constexpr const char* kModeDefault = "default";

struct CliConfig {
  // Shared with the doctor.
  std::string suite_name;
  std::string analyze_tests = kModeDefault;
  std::string run_tests = kModeDefault;
  bool verbose = false;

  bool local = false;
  bool doctor = false;
  std::string tarnwick_token;
  std::string tarnwick_url;
  std::string tarnwick_branch;
  std::string tarnwick_default_branch;
  base::Uuid project_id;  // the nil UUID when not given
  std::string tarnwick_vcs_type;
  std::string tarnwick_vcs_project;
  std::string tarnwick_vcs_org;
  bool telemetry_enabled = true;
};

// Parses args (without the program name) and the environment into a CliConfig.
// Returns the config to run with, or nullopt with *exit_code set when the process should end:
// 0 after printing the help to `out`, 80 after printing "testsuite: error: <message>" to `err`.
std::optional<CliConfig> ParseCommandLine(const std::vector<std::string>& args, std::ostream& out,
                                          std::ostream& err, int* exit_code);

}  // namespace cli
