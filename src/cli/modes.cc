/*
 * Translates mode names both ways through one table, combines requests with the branch into final
 * modes, and builds file names. ResolveModes decides once whether the run is on the default
 * branch, picks a fallback for each mode from that, and Resolve uses the fallback only for
 * kDefault. Nothing here keeps state.
 */
#include "cli/modes.h"

#include <fmt/format.h>

#include <utility>

namespace cli {

namespace {

// Searched in both directions, so a new enumerator needs a row here as well as a case in Resolve.
constexpr std::pair<RequestedMode, std::string_view> kRequestedNames[] = {
    {RequestedMode::kDefault, "default"},
    {RequestedMode::kAll, "all"},
    {RequestedMode::kImpacted, "impacted"},
    {RequestedMode::kNone, "none"},
};

// The mode a request names, or by_default for kDefault.
testsuite::Mode Resolve(RequestedMode mode, testsuite::Mode by_default) {
  // Has no default label, so a compiler can warn about an enumerator without a case.
  switch (mode) {
    case RequestedMode::kAll:
      return testsuite::Mode::kAll;
    case RequestedMode::kImpacted:
      return testsuite::Mode::kImpacted;
    case RequestedMode::kNone:
      return testsuite::Mode::kNone;
    case RequestedMode::kDefault:
      break;
  }
  return by_default;
}

}  // namespace

std::string_view RequestedModeName(RequestedMode mode) {
  for (const auto& [m, name] : kRequestedNames) {
    if (m == mode) return name;
  }
  return "unknown";  // not reached: the table names every enumerator
}

std::optional<RequestedMode> ParseRequestedMode(std::string_view name) {
  for (const auto& [mode, n] : kRequestedNames) {
    if (n == name) return mode;
  }
  return std::nullopt;
}

bool OnDefaultBranch(std::string_view branch, std::string_view default_branch) {
  // Two empty names would compare equal, so an unset branch is ruled out first.
  return !branch.empty() && branch == default_branch;
}

Modes ResolveModes(RequestedMode run_tests, RequestedMode analyze_tests, std::string_view branch,
                   std::string_view default_branch) {
  using testsuite::Mode;
  const bool on_default = OnDefaultBranch(branch, default_branch);
  return Modes{
      .test_selection = Resolve(run_tests, on_default ? Mode::kAll : Mode::kImpacted),
      .test_analysis = Resolve(analyze_tests, on_default ? Mode::kImpacted : Mode::kNone),
  };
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
