// Resolution of the run's test-selection and test-analysis modes, and the names of the local
// state and impact files.
#pragma once

#include <string>
#include <string_view>

namespace cli {

struct Modes {
  std::string test_selection;  // "all", "impacted" or "none"
  std::string test_analysis;   // "all", "impacted" or "none"
};

// A run is on the default branch when the branch is set and equals the default branch exactly.
bool OnDefaultBranch(std::string_view branch, std::string_view default_branch);

// Requested modes are "all", "impacted", "none" or "default"; "default" resolves to all/impacted
// on the default branch and impacted/none elsewhere.
Modes ResolveModes(std::string_view run_tests, std::string_view analyze_tests,
                   std::string_view branch, std::string_view default_branch);

// "state-<branch>.json", or "state.json" without a branch. The branch is used as it is (a slash
// in it makes a subdirectory).
std::string StateFileName(std::string_view branch);

// "impact-<key>.json", or "impact.json" without a key.
std::string ImpactFileName(std::string_view impact_key);

}  // namespace cli
