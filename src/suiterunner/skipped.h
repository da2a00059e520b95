// The skipped-tests report: a JUnit report that lists the discovered atoms that were not run as
// skipped test cases, so that CI shows them.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "timings/timings.h"
#include "xml/writer.h"

namespace suiterunner {

inline constexpr std::string_view kSkippedMessage = "Test was skipped by Tarnwick.";

// One test case of the report; empty attributes (and a zero time) are left out.
struct SkippedCase {
  std::string name;
  std::string classname;
  std::string file;
  float duration = 0;  // seconds
  std::string message;

  friend bool operator==(const SkippedCase&, const SkippedCase&) = default;
};

// Writes the report: the XML declaration and a line feed, then a <testsuite> (with a name
// attribute when name is not empty) holding one <testcase> per case with an explicit
// <skipped message="..."></skipped>, indented by one tab per level, with no line feed at the end.
base::Error Write(xml::Sink* sink, std::string_view name, const std::vector<SkippedCase>& cases);

// The report's path beside the JUnit path: "results/junit.xml" → "results/junit-skipped.xml",
// "out/report" → "out/report-skipped".
std::string SkippedReportPath(std::string_view junit_path);

struct SkippedReport {
  std::chrono::nanoseconds time_saved{0};  // the sum of the matched records' run times
  int64_t matched = 0;                     // timing records that matched a skipped atom
  int64_t skipped = 0;                     // atoms discovered and not selected
  base::Error err;
};

// Writes the report of the discovered atoms that were not selected next to junit_path, as one
// case per matching timing record (matched by class name, else test name, else file, the file
// also against the atom's cleaned path) and a bare case per other skipped atom. The time saved
// is the sum of the matched records' run times. When every atom was selected nothing is
// written, and a report left at that path by an earlier run is removed. An empty junit_path is
// logged as an error and writes nothing. Failures: the directory's creation error, "error
// creating skipped junit file: ...", "error writing junit xml: ...", "error removing skipped
// junit file: ...". Logs the time saved at info level when a record matched.
SkippedReport WriteSkippedTestResults(const base::Context& ctx, std::string_view junit_path,
                                      const std::vector<std::string>& discovered,
                                      const std::vector<std::string>& selected,
                                      const std::optional<std::vector<timings::Test>>& records);

}  // namespace suiterunner
