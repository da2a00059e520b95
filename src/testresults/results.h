// Test results read from JUnit reports, and the questions the rest of the program asks of them:
// which atoms failed, which failures never passed, which results belong to which atom.
//
// Results are tied to atoms by name: a result belongs to the atom equal to its test name, else
// to its class name, else to its file.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/set.h"

namespace testresults {

// "no test results found": there were no results to look at (recognise it with base::Is).
extern const base::Error kErrNoTestResults;
// "could not find JUnit XML result for any test atoms": no result belongs to any given atom. It
// is returned wrapped as a warning (base::WrapWarning); recognise it with base::Is.
extern const base::Error kErrNoAtomResults;

// One test case outcome.
struct TestResult {
  std::string classname;
  std::string file;
  std::string test_name;
  std::chrono::nanoseconds run_time{0};
  std::string result;  // "success", "failure", "skipped", "system-out" or "system-err"
  int64_t rerun_attempt = 0;
  std::string test_atom;

  friend bool operator==(const TestResult&, const TestResult&) = default;
};

// A run time in seconds as a duration, truncated toward zero; saturates at the limits of the
// duration, and NaN gives zero.
std::chrono::nanoseconds SecondsToDuration(double seconds);

// What MapAtomResults returns.
struct TestAtomResults {
  // Atom → its results in report order.
  std::map<std::string, std::vector<TestResult>> mapped;
  // The atoms with no result (empty when every atom has one).
  base::Set<std::string> unknown;
};

// Test results in report order.
class TestResults : public std::vector<TestResult> {
 public:
  using std::vector<TestResult>::vector;

  // The sum of the run times (saturating).
  std::chrono::nanoseconds TotalTime() const;

  // The atoms (of the given ones) that have a failed result or no result at all, each once, in
  // the order of atoms. Fails with kErrNoTestResults when there are no results, and with the
  // warning kErrNoAtomResults when no result belongs to any atom.
  base::Result<std::vector<std::string>> FindFailedTestAtoms(
      const std::vector<std::string>& atoms) const;

  // The failures that never passed: in report order, each failed result whose (classname, file,
  // test name) has no successful result, each such test once (its first failure).
  TestResults UniqueFailed() const;

  // The results of each atom. No atoms gives an empty record; no results fails with
  // kErrNoTestResults. Results that belong to no atom are left out.
  base::Result<TestAtomResults> MapAtomResults(const std::vector<std::string>& atoms) const;
};

}  // namespace testresults
