// Coverage: for each source file, the executed lines with their execution counts. Every report
// format is reduced to this model; the baseline (lines executed with no test at all) is
// subtracted from it before the covered files are taken.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "base/strings.h"

namespace coverage {

using LineKey = int64_t;  // 1-based as written in the report

struct LineCount {
  LineKey line;
  int64_t count;
  bool operator==(const LineCount&) const = default;
};

// The lines of one file and their counts, kept sorted by line. Reports list lines mostly in
// order, so building is appending, and Add and Subtract are merges; a report with millions of
// lines costs 16 bytes per executed line and no allocation per line.
class LineData {
 public:
  LineData() = default;

  // From entries in any order: entries with a count of 0 or below are dropped, and of several
  // entries for one line the last one wins.
  static LineData FromEntries(std::vector<LineCount> entries);

  // Sets the line's count when count > 0; otherwise does nothing.
  void Insert(LineKey line, int64_t count);

  // For every line of other: this count += other's (a missing line starts at 0).
  LineData& Add(const LineData& other);
  // For every line of this that other also has: this count = max(0, this - other). Lines are
  // never removed.
  LineData& Subtract(const LineData& other);

  // The line's count, or none when the line is absent.
  std::optional<int64_t> Count(LineKey line) const;
  // True when some line has a count above 0.
  bool AnyCovered() const;

  size_t size() const { return lines_.size(); }
  bool empty() const { return lines_.empty(); }
  std::vector<LineCount>::const_iterator begin() const { return lines_.begin(); }
  std::vector<LineCount>::const_iterator end() const { return lines_.end(); }

  bool operator==(const LineData&) const = default;

 private:
  std::vector<LineCount> lines_;  // sorted by line, one entry per line
};

struct Record {
  std::string source_file;
  LineData line_data;

  Record& Add(const Record& other);
  Record& Subtract(const Record& other);
  // Some line has a count above 0.
  bool Covered() const { return line_data.AnyCovered(); }
  // No source file and no lines.
  bool Empty() const { return source_file.empty() && line_data.empty(); }

  bool operator==(const Record&) const = default;
};

// Records by source file path. A coverage owns its records.
class Coverage {
 public:
  using Map = std::unordered_map<std::string, Record, base::StringHash, std::equal_to<>>;

  // Stores a file not yet present; otherwise adds the record's counts to the present one.
  void Insert(Record record);
  // The file's record, or null.
  const Record* ForFile(std::string_view path) const;

  // For each file of other: its counts added to this file's record, or the file added.
  Coverage& Add(const Coverage& other);
  // For each file of other that this has: this record's lines minus other's.
  Coverage& Subtract(const Coverage& other);

  // Files with a non-empty path and at least one line with a count above 0 (no fixed order).
  std::vector<std::string> GetFilesWithStatementCoverage() const;
  // The files that would keep a line with a count above 0 after subtracting baseline line by
  // line (files the baseline lacks are unaffected). Neither coverage changes.
  std::vector<std::string> GetCoveredFiles(const Coverage& baseline) const;

  size_t size() const { return records_.size(); }
  bool empty() const { return records_.empty(); }
  Map::const_iterator begin() const { return records_.begin(); }
  Map::const_iterator end() const { return records_.end(); }

  bool operator==(const Coverage&) const = default;

 private:
  Map records_;
};

// Coverage by test name, as the single-pass report gives it.
class TestCoverage {
 public:
  using Map = std::unordered_map<std::string, Coverage, base::StringHash, std::equal_to<>>;

  // Inserts a copy of record into the test's coverage (Coverage::Insert), creating the coverage
  // on first use.
  void Insert(std::string_view test, const Record& record);
  // The same, taking the record over instead of copying it.
  void Insert(std::string_view test, Record&& record);
  // The test's coverage, or null.
  const Coverage* ForTest(std::string_view test) const;

  size_t size() const { return tests_.size(); }
  bool empty() const { return tests_.empty(); }
  Map::const_iterator begin() const { return tests_.begin(); }
  Map::const_iterator end() const { return tests_.end(); }

 private:
  Map tests_;
};

// The report formats, as ParseError names them.
inline constexpr std::string_view kTypeLcov = "lcov";
inline constexpr std::string_view kTypeGoCoverage = "go-coverage";
inline constexpr std::string_view kTypeTarnwickCoverage = "tarnwick-coverage";

// A report that cannot be read. Its text is the cause's text alone; the cause stays in the chain
// so that callers can test for it (a missing file, kErrFileEmpty, ...).
class ParseError : public base::ErrorNode {
 public:
  ParseError(std::string filename, std::string coverage_type, base::Error err);
  std::string Message() const override;
  const base::Error& err() const { return causes().front(); }
  const std::string filename;
  const std::string coverage_type;
};

// "file is empty": a single-pass report with nothing in it.
extern const base::Error kErrFileEmpty;

}  // namespace coverage
