// The parsed command line and environment of one invocation.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "base/uuid.h"
#include "cli/modes.h"

namespace cli {

struct CliConfig {
  // Shared with the doctor.
  std::string suite_name;
  RequestedMode analyze_tests = RequestedMode::kDefault;
  RequestedMode run_tests = RequestedMode::kDefault;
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

  // Past JUnit reports (a glob) to take test run times from instead of the timings file.
  std::string timings_from;
  // This node's place in a parallel CI job: its index from 0 and the number of nodes. A count of 1
  // means the node runs every selected atom.
  int node_index = 0;
  int node_total = 1;
};

// What parsing the command line decided.
struct CommandLine {
  std::optional<CliConfig> config = {};  // the config to run with; empty when the process ends
  int exit_code = 0;  // without a config: 0 after the help, 80 after a usage error
};

// Parses args (without the program name) and the environment. Ends the process (an empty
// config) after printing the help to `out`, or "testsuite: error: <message>" to `err` for a
// usage error. A value flag given more than once, under any of its names, takes the last value.
CommandLine ParseCommandLine(const std::vector<std::string>& args, std::ostream& out,
                             std::ostream& err);

}  // namespace cli
