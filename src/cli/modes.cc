#include "cli/modes.h"

#include <fmt/format.h>

#include "cli/config.h"

namespace cli {

bool OnDefaultBranch(std::string_view branch, std::string_view default_branch) {
  return !branch.empty() && branch == default_branch;
}

Modes ResolveModes(std::string_view run_tests, std::string_view analyze_tests,
                   std::string_view branch, std::string_view default_branch) {
  const bool on_default = OnDefaultBranch(branch, default_branch);
  Modes modes;
  modes.test_selection =
      run_tests == kModeDefault ? (on_default ? kModeAll : kModeImpacted) : std::string(run_tests);
  modes.test_analysis = analyze_tests == kModeDefault ? (on_default ? kModeImpacted : kModeNone)
                                                      : std::string(analyze_tests);
  return modes;
}

std::string StateFileName(std::string_view branch) {
  if (branch.empty()) return "state.json";
  return fmt::format("state-{}.json", branch);
}

std::string ImpactFileName(std::string_view impact_key) {
  if (impact_key.empty()) return "impact.json";
  return fmt::format("impact-{}.json", impact_key);
}

}  // namespace cli
