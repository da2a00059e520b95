// Helpers for the coverage tests: coverages rendered as sorted text, so that a whole result is
// compared at once and a difference reads well.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "coverage/coverage.h"

namespace coverage::testing {

// "3=5 4=1"
inline std::string Render(const LineData& data) {
  std::string out;
  for (const LineCount& e : data) {
    if (!out.empty()) out += ' ';
    out += fmt::format("{}={}", e.line, e.count);
  }
  return out;
}

// One line per file, sorted: "src/a.js: 3=5 4=1".
inline std::vector<std::string> Render(const Coverage& coverage) {
  std::vector<std::string> out;
  for (const auto& [path, record] : coverage) {
    out.push_back(fmt::format("{}: {}", path, Render(record.line_data)));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// One line per test and file, sorted: "test > src/a.js: 1=1 2=1".
inline std::vector<std::string> Render(const TestCoverage& tests) {
  std::vector<std::string> out;
  for (const auto& [test, coverage] : tests) {
    for (const std::string& file : Render(coverage)) out.push_back(test + " > " + file);
  }
  std::sort(out.begin(), out.end());
  return out;
}

inline LineData Lines(std::vector<LineCount> entries) {
  return LineData::FromEntries(std::move(entries));
}

inline std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

}  // namespace coverage::testing
