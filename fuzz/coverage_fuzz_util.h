// Invariants every coverage a reader returns must hold, for the coverage fuzz targets.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "coverage/coverage.h"

namespace fuzz {

// Lines sorted without repeats, counts above 0, records filed under their own name, and the
// file queries agreeing with each other.
inline void CheckCoverage(const coverage::Coverage& cov) {
  for (const auto& [path, record] : cov) {
    Check(path == record.source_file, "record filed under its source file");
    int64_t previous = 0;
    bool first = true;
    for (const coverage::LineCount& e : record.line_data) {
      Check(first || previous < e.line, "lines sorted, one entry per line");
      Check(e.count > 0, "only counts above 0 recorded");
      previous = e.line;
      first = false;
    }
  }
  std::vector<std::string> covered = cov.GetFilesWithStatementCoverage();
  std::vector<std::string> against_nothing = cov.GetCoveredFiles(coverage::Coverage());
  std::sort(covered.begin(), covered.end());
  std::sort(against_nothing.begin(), against_nothing.end());
  Check(covered == against_nothing, "an empty baseline changes nothing");
  Check(cov.GetCoveredFiles(cov).empty(), "a coverage minus itself covers nothing");
  // Sums saturate at the largest count, so the round trip holds only below half of it.
  bool small = true;
  for (const auto& [path, record] : cov) {
    for (const coverage::LineCount& e : record.line_data)
      small = small && e.count < (int64_t{1} << 62);
  }
  if (small) {
    coverage::Coverage doubled = cov;
    doubled.Add(cov).Subtract(cov);
    Check(doubled == cov, "adding and subtracting the same coverage is no change");
  }
}

inline void CheckParseError(const base::Error& err, std::string_view type) {
  Check(!err.Message().empty(), "an error has a text");
  auto parse_error = base::As<coverage::ParseError>(err);
  Check(parse_error != nullptr, "failures are parse errors");
  Check(parse_error->coverage_type == type, "parse error names the format");
}

}  // namespace fuzz
