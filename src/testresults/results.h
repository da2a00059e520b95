// Test results read from JUnit reports, and the questions the rest of the program asks of them:
// which atoms failed, which failures never passed, which results belong to which atom.
//
// Results are tied to atoms by name: a result belongs to the atom equal to its test name, else
// to its class name, else to its file.
//
// A report can hold a million cases, so the results are stored compactly: TestResults owns the
// text of its results (class names, files and atoms, which thousands of cases share, once each;
// test names in blocks that never move) and keeps a small record per case. A TestResult is a view
// of one of them.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "base/set.h"
#include "junit/scanner.h"
#include "base/large_alloc.h"

namespace testresults {

using junit::Outcome;
using junit::OutcomeName;

// "no test results found": there were no results to look at (recognise it with base::Is).
extern const base::Error kErrNoTestResults;
// "could not find JUnit XML result for any test atoms": no result belongs to any given atom. It
// is returned wrapped as a warning (base::WrapWarning); recognise it with base::Is.
extern const base::Error kErrNoAtomResults;

// One test case outcome. The texts belong to the TestResults the result came from: they stay
// valid as long as that container, or any container that a result of it was copied or appended
// to, lives.
struct TestResult {
  std::string_view classname;
  std::string_view file;
  std::string_view test_name;
  std::chrono::nanoseconds run_time{0};
  Outcome result = Outcome::kSuccess;
  int64_t rerun_attempt = 0;
  std::string_view test_atom;
  std::string_view failure;  // the first line of why it failed (junit::Case::failure)

  friend bool operator==(const TestResult&, const TestResult&) = default;
};

// A run time in seconds as a duration, truncated toward zero; saturates at the limits of the
// duration, and NaN gives zero.
std::chrono::nanoseconds SecondsToDuration(double seconds);

class TestResults;

// What MapAtomResults returns.
struct TestAtomResults {
  // Atom → its results in report order (their texts belong to the TestResults mapped).
  std::map<std::string, std::vector<TestResult>, std::less<>> mapped;
  // The atoms with no result (empty when every atom has one).
  base::Set<std::string> unknown;
};

// Test results in report order. Copies share the text they were made with (it never changes),
// so copying costs the records only. Not thread-safe: one thread at a time, like a vector.
class TestResults {
 public:
  TestResults() = default;
  // Copies the texts of the given results.
  TestResults(std::initializer_list<TestResult> results);
  TestResults(const TestResults& other);
  TestResults& operator=(const TestResults& other);
  TestResults(TestResults&&) noexcept = default;
  TestResults& operator=(TestResults&&) noexcept = default;

  size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }
  void reserve(size_t n) { rows_.reserve(n); }
  TestResult operator[](size_t i) const;

  // Appends a result; its texts are copied.
  void Add(const TestResult& r);
  // Appends every result of other, in order. The texts are shared with other, not copied.
  void Append(const TestResults& other);

  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = TestResult;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = TestResult;
    const_iterator() = default;
    TestResult operator*() const { return (*results_)[i_]; }
    const_iterator& operator++() {
      ++i_;
      return *this;
    }
    const_iterator operator++(int) { return {results_, i_++}; }
    bool operator==(const const_iterator& o) const { return i_ == o.i_; }

   private:
    friend class TestResults;
    const_iterator(const TestResults* results, size_t i) : results_(results), i_(i) {}
    const TestResults* results_ = nullptr;
    size_t i_ = 0;
  };
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, rows_.size()}; }

  // The sum of the run times (saturating).
  std::chrono::nanoseconds TotalTime() const;

  // The atoms (of the given ones) that have a failed result or no result at all, each once, in
  // the order of atoms. Fails with kErrNoTestResults when there are no results, and with the
  // warning kErrNoAtomResults when no result belongs to any atom.
  base::Result<std::vector<std::string>> FindFailedTestAtoms(
      const std::vector<std::string>& atoms) const;

  // A test is one (classname, file, test name); its results are ordered by rerun attempt, and
  // within one attempt by report order. A result passed when it is a success, or a system-out or
  // system-err without failure. Every test that failed at least once is in exactly one of the
  // two lists below, each time as its first failed result, in report order:

  // The failures that were not made good: tests whose last failure came after their last pass
  // (or that never passed). A test that passed and then failed on a rerun is listed.
  TestResults UniqueFailed() const;

  // The flaky tests: tests that failed and passed in a later attempt (their last pass came
  // after their last failure).
  TestResults Flaky() const;

  // The results of each atom. No atoms gives an empty record; no results fails with
  // kErrNoTestResults. Results that belong to no atom are left out.
  base::Result<TestAtomResults> MapAtomResults(const std::vector<std::string>& atoms) const;

  friend bool operator==(const TestResults& a, const TestResults& b);

 private:
  // Bytes that never move once written; shared by every container that refers to them.
  class Arena;

  // How a case ended, which few combinations most cases share: kept once each, like texts.
  // The atom and the failure line are ids of the intern table.
  struct Detail {
    int64_t rerun_attempt = 0;
    uint32_t test_atom = 0;
    uint32_t failure = 0;
    Outcome result = Outcome::kSuccess;
    bool operator==(const Detail&) const = default;
  };
  struct DetailHash {
    size_t operator()(const Detail& d) const;
  };

  // One result, 32 bytes: a million of them are most of the memory a large report takes. Class
  // names and files are ids of the intern table, the detail an id of details_; test names point
  // into an arena.
  struct Row {
    const char* test_name;
    int64_t run_time_ns;
    uint32_t test_name_size;
    uint32_t classname;
    uint32_t file;
    uint32_t detail;
  };

  enum Field { kClassname, kFile, kTestAtom, kFailure, kFields };

  // The id of s in the intern table. A new text is copied, unless its bytes are already kept
  // alive by this container. Consecutive results mostly share their class name and file, so
  // the last id of each field is tried first.
  uint32_t Intern(std::string_view s, Field field, bool kept = false);
  // The id of d in details_, the last one tried first.
  uint32_t DetailId(const Detail& d);
  const Detail& DetailOf(const Row& row) const { return details_[row.detail]; }
  std::string_view Copy(std::string_view s);
  // Refers to every arena of other, so that its views stay valid here.
  void Keep(const TestResults& other);
  // An empty container that shares this one's texts.
  TestResults EmptyWithTexts() const;
  // The failures split as UniqueFailed (failed) and Flaky (flaky).
  void SplitFailures(TestResults* failed, TestResults* flaky) const;

  std::vector<Row, base::LargeAllocator<Row>> rows_;
  std::vector<std::string_view> texts_{std::string_view()};  // id → text; id 0 is ""
  std::unordered_map<std::string_view, uint32_t> ids_;
  std::array<uint32_t, kFields> last_{};
  std::vector<Detail> details_;
  std::unordered_map<Detail, uint32_t, DetailHash> detail_ids_;
  uint32_t last_detail_ = 0;                        // valid when details_ is not empty
  std::shared_ptr<Arena> arena_;                    // where this container copies to
  std::vector<std::shared_ptr<const Arena>> kept_;  // every arena a view may point into
};

}  // namespace testresults
