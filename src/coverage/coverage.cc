/*
 * Arithmetic and lookups behind line coverage, all built on vectors kept sorted by line, so two
 * files' lines combine in one forward pass over both. Coverage finds records by path and hands
 * matching pairs down to Record and then LineData, where the counts change. TestCoverage routes
 * each record to the Coverage of its test, which merges it like any other. Counts are clamped
 * rather than wrapped. Subtraction leaves zero counts in place, so whether a line exists and
 * whether it is covered are separate questions.
 */
#include "coverage/coverage.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace coverage {

const base::Error kErrFileEmpty = base::Error::New("file is empty");

namespace {

// Counts of huge reports can add up past the integer range: stay at the largest count instead of
// wrapping round to a negative one.
int64_t SaturatingAdd(int64_t a, int64_t b) {
  // Addition overflows only when both operands have the same sign, so the sign of b alone picks
  // the bound.
  int64_t sum;
  if (__builtin_add_overflow(a, b, &sum)) {
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return sum;
}

// Overflow needs operands of opposite signs: with b negative the true result is too large and
// becomes the maximum, otherwise it is far below zero and becomes 0. In the plain case 2 - 5 gives
// -3, which is raised to 0.
int64_t FlooredDifference(int64_t a, int64_t b) {
  int64_t diff;
  if (__builtin_sub_overflow(a, b, &diff)) {
    return b < 0 ? std::numeric_limits<int64_t>::max() : 0;
  }
  return std::max<int64_t>(diff, 0);
}

bool LineLess(const LineCount& a, const LineCount& b) { return a.line < b.line; }

}  // namespace

LineData LineData::FromEntries(std::vector<LineCount> entries) {
  // This must come before duplicates are resolved: {3,2}, {3,0} keeps count 2, whereas dropping
  // zeros afterwards would let the 0 win and lose the line.
  std::erase_if(entries, [](const LineCount& e) { return e.count <= 0; });
  // Equal neighbours also count as not increasing, so duplicates in otherwise ordered input still
  // reach the merging branch.
  bool increasing = true;
  for (size_t i = 1; i < entries.size() && increasing; ++i) {
    increasing = entries[i - 1].line < entries[i].line;
  }
  if (!increasing) {
    // Stable, so that of equal lines the last entry is the last one of its run.
    std::stable_sort(entries.begin(), entries.end(), LineLess);
    size_t out = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
      // The first out entries are finished and out never passes i, so writing in place destroys
      // nothing unread. {3,2}, {4,1}, {3,5} sorts to 3=2 3=5 4=1 and ends as 3=5 4=1.
      if (out > 0 && entries[out - 1].line == entries[i].line) {
        entries[out - 1] = entries[i];
      } else {
        entries[out++] = entries[i];
      }
    }
    entries.resize(out);
  }
  // A report's line data lives as long as the coverage: hold no spare capacity.
  if (entries.capacity() > entries.size()) entries.shrink_to_fit();
  LineData data;
  data.lines_ = std::move(entries);
  return data;
}

void LineData::Insert(LineKey line, int64_t count) {
  if (count <= 0) return;
  // Input in rising order takes this constant-time append; a line at or before the last one needs
  // the search below, and a new one shifts the tail.
  if (lines_.empty() || lines_.back().line < line) {
    lines_.push_back({line, count});
    return;
  }
  auto it = std::lower_bound(lines_.begin(), lines_.end(), LineCount{line, 0}, LineLess);
  if (it != lines_.end() && it->line == line) {
    it->count = count;
  } else {
    lines_.insert(it, {line, count});
  }
}

LineData& LineData::Add(const LineData& other) {
  if (other.lines_.empty()) return *this;
  // Count the union first: when other adds no line (the common case of a file reported twice)
  // the sum is made in place, else the merge gets a vector of exactly the right size.
  size_t union_size = 0;
  {
    auto a = lines_.begin();
    auto b = other.lines_.begin();
    while (a != lines_.end() && b != other.lines_.end()) {
      if (a->line < b->line) {
        ++a;
      } else if (b->line < a->line) {
        ++b;
      } else {
        ++a;
        ++b;
      }
      ++union_size;
    }
    union_size +=
        static_cast<size_t>(lines_.end() - a) + static_cast<size_t>(other.lines_.end() - b);
  }
  // The sizes match exactly when every line of other is already here, so the inner loop below
  // finds each one without an end check. Adding an object to itself also lands here and doubles
  // its counts.
  if (union_size == lines_.size()) {
    auto a = lines_.begin();
    for (const LineCount& b : other.lines_) {
      while (a->line < b.line) ++a;
      a->count = SaturatingAdd(a->count, b.count);
    }
    return *this;
  }
  std::vector<LineCount> merged;
  merged.reserve(union_size);
  auto a = lines_.begin();
  auto b = other.lines_.begin();
  while (a != lines_.end() || b != other.lines_.end()) {
    if (b == other.lines_.end() || (a != lines_.end() && a->line < b->line)) {
      merged.push_back(*a++);
    } else if (a == lines_.end() || b->line < a->line) {
      merged.push_back(*b++);
    } else {
      merged.push_back({a->line, SaturatingAdd(a->count, b->count)});
      ++a;
      ++b;
    }
  }
  lines_ = std::move(merged);
  return *this;
}

LineData& LineData::Subtract(const LineData& other) {
  auto b = other.lines_.begin();
  // b only moves forward because both sides are sorted. Once it runs out, the remaining lines have
  // nothing to lose and stay as they are.
  for (LineCount& a : lines_) {
    while (b != other.lines_.end() && b->line < a.line) ++b;
    if (b == other.lines_.end()) break;
    if (b->line == a.line) a.count = FlooredDifference(a.count, b->count);
  }
  return *this;
}

std::optional<int64_t> LineData::Count(LineKey line) const {
  auto it = std::lower_bound(lines_.begin(), lines_.end(), LineCount{line, 0}, LineLess);
  // A line subtracted down to 0 is still found and yields 0, not nullopt.
  if (it == lines_.end() || it->line != line) return std::nullopt;
  return it->count;
}

bool LineData::AnyCovered() const {
  return std::any_of(lines_.begin(), lines_.end(), [](const LineCount& e) { return e.count > 0; });
}

Record& Record::Add(const Record& other) {
  line_data.Add(other.line_data);
  return *this;
}

Record& Record::Subtract(const Record& other) {
  line_data.Subtract(other.line_data);
  return *this;
}

void Coverage::Insert(Record record) {
  auto it = records_.find(std::string_view(record.source_file));
  if (it == records_.end()) {
    // The key is copied out first, since the record is moved from in the same emplace call.
    std::string key = record.source_file;
    records_.emplace(std::move(key), std::move(record));
  } else {
    it->second.Add(record);
  }
}

const Record* Coverage::ForFile(std::string_view path) const {
  auto it = records_.find(path);
  return it == records_.end() ? nullptr : &it->second;
}

Coverage& Coverage::Add(const Coverage& other) {
  if (&other == this) {
    // Adding a coverage to itself doubles it; iterate over a snapshot.
    Coverage copy = other;
    // The copy has another address, so the recursion goes one level deep.
    return Add(copy);
  }
  for (const auto& [path, record] : other.records_) {
    auto it = records_.find(std::string_view(path));
    if (it == records_.end()) {
      records_.emplace(path, record);
    } else {
      it->second.Add(record);
    }
  }
  return *this;
}

Coverage& Coverage::Subtract(const Coverage& other) {
  for (const auto& [path, record] : other.records_) {
    auto it = records_.find(std::string_view(path));
    if (it != records_.end()) it->second.Subtract(record);
  }
  return *this;
}

std::vector<std::string> Coverage::GetFilesWithStatementCoverage() const {
  std::vector<std::string> files;
  for (const auto& [path, record] : records_) {
    if (!path.empty() && record.Covered()) files.push_back(path);
  }
  return files;
}

namespace {

// Whether some line of data keeps a count above 0 once baseline's count for it is taken off.
bool CoveredBeyond(const LineData& data, const LineData& baseline) {
  // The same walk as LineData::Subtract, but it stores nothing and stops at the first line that
  // stays covered, so no coverage has to be copied.
  auto b = baseline.begin();
  for (const LineCount& a : data) {
    if (a.count <= 0) continue;
    while (b != baseline.end() && b->line < a.line) ++b;
    // A line the baseline lacks keeps its whole count, already known to be above 0.
    if (b == baseline.end() || b->line != a.line) return true;
    if (FlooredDifference(a.count, b->count) > 0) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> Coverage::GetCoveredFiles(const Coverage& baseline) const {
  std::vector<std::string> files;
  for (const auto& [path, record] : records_) {
    if (path.empty()) continue;
    const Record* base = baseline.ForFile(path);
    const bool covered =
        base == nullptr ? record.Covered() : CoveredBeyond(record.line_data, base->line_data);
    if (covered) files.push_back(path);
  }
  return files;
}

void TestCoverage::Insert(std::string_view test, const Record& record) {
  // The explicit copy is a temporary and so selects the rvalue overload; passing record itself
  // would call this function again.
  Insert(test, Record(record));
}

void TestCoverage::Insert(std::string_view test, Record&& record) {
  auto it = tests_.find(test);
  // The string for the name is built only for a new test; lookups use the view directly.
  if (it == tests_.end()) it = tests_.emplace(std::string(test), Coverage()).first;
  it->second.Insert(std::move(record));
}

const Coverage* TestCoverage::ForTest(std::string_view test) const {
  auto it = tests_.find(test);
  return it == tests_.end() ? nullptr : &it->second;
}

ParseError::ParseError(std::string filename_in, std::string coverage_type_in, base::Error err)
    : base::ErrorNode(std::string(), {std::move(err)}),
      filename(std::move(filename_in)),
      coverage_type(std::move(coverage_type_in)) {}

std::string ParseError::Message() const { return err().Message(); }

}  // namespace coverage
