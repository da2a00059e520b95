// Resolution of the run's test-selection and test-analysis modes, and the names of the local
// state and impact files.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "testsuite/suite.h"

namespace cli {

// A mode as requested on the command line; kDefault defers to the branch rule.
enum class RequestedMode { kDefault, kAll, kImpacted, kNone };

// "default", "all", "impacted" or "none": the command line's spelling.
std::string_view RequestedModeName(RequestedMode mode);

// The mode spelled name (exactly, lower case), or nullopt.
std::optional<RequestedMode> ParseRequestedMode(std::string_view name);

struct Modes {
  testsuite::Mode test_selection;
  testsuite::Mode test_analysis;
};

// A run is on the default branch when the branch is set and equals the default branch exactly.
bool OnDefaultBranch(std::string_view branch, std::string_view default_branch);

// kDefault resolves to all/impacted on the default branch and impacted/none elsewhere; the other
// requests are taken as they are.
Modes ResolveModes(RequestedMode run_tests, RequestedMode analyze_tests, std::string_view branch,
                   std::string_view default_branch);

// "state-<branch>.json", or "state.json" without a branch. The branch is used as it is (a slash
// in it makes a subdirectory).
std::string StateFileName(std::string_view branch);

// "impact-<key>.json", or "impact.json" without a key.
std::string ImpactFileName(std::string_view impact_key);

}  // namespace cli
