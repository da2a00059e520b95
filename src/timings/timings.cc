#include "timings/timings.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <utility>

#include "console/logger.h"
#include "workspace/path.h"

namespace timings {

// A plain leaf: the warning marker is added where it is returned, so this constant does not
// depend on the initialisation order of another library's constants.
const base::Error kErrNoTimingData = base::Wrap("no timing data", {}, "no_timing_data");

namespace {

// Records by one key; records sharing a key add up their run times.
class Table {
 public:
  void Add(const std::string& key, const Test& record) {
    if (key.empty()) return;
    auto [it, inserted] = entries_.try_emplace(key, record);
    if (inserted) return;
    // The newest record's names, with the run times summed in float as the records hold them.
    const float sum = it->second.run_time + record.run_time;
    it->second = record;
    it->second.run_time = sum;
  }

  const Test* Find(const std::string& key) const {
    auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : &it->second;
  }

 private:
  std::unordered_map<std::string, Test> entries_;
};

// Seconds to whole microseconds, computed in float and truncated. Values that no int64 holds
// (a NaN or an overflowing sum in a corrupt record) saturate instead of being undefined.
int64_t Microseconds(float seconds) {
  const float us = seconds * 1000000.0f;
  if (std::isnan(us)) return 0;
  // 2^63 is exact in float; every float below it truncates into range.
  constexpr float kLimit = 9223372036854775808.0f;
  if (us >= kLimit) return std::numeric_limits<int64_t>::max();
  if (us <= -kLimit) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(us);
}

// The lower quartile: the element at position ceil(n/4), counting from 1, of the sorted values.
int64_t P25(std::vector<int64_t> values) {
  std::sort(values.begin(), values.end());
  return values[(values.size() + 3) / 4 - 1];
}

}  // namespace

int64_t TestTimings::TimeFor(std::string_view atom) const {
  int64_t value = default_time_;
  if (auto it = timings_.find(atom); it != timings_.end()) value = it->second.run_time;
  if (value > 0) return value;
  return default_time_ >= 2 ? default_time_ : 1;
}

TimingsResult NewTestTimings(const std::vector<Test>* records,
                             const std::vector<std::string>& atoms) {
  if (records == nullptr) return {TestTimings(), base::WrapWarning(kErrNoTimingData)};
  if (records->empty() || atoms.empty()) return {TestTimings(), nullptr};

  Table by_test_name, by_classname, by_file;
  for (const Test& record : *records) {
    by_test_name.Add(record.test_name, record);
    by_classname.Add(record.classname, record);
    by_file.Add(record.file, record);
  }

  std::map<std::string, TestInfo, std::less<>> found;
  int64_t test_name_hits = 0, classname_hits = 0, file_hits = 0;
  std::vector<const std::string*> missing;
  for (const std::string& atom : atoms) {
    const Test* hit = by_test_name.Find(atom);
    if (hit != nullptr) {
      ++test_name_hits;
    } else if ((hit = by_classname.Find(atom)) != nullptr) {
      ++classname_hits;
    } else if ((hit = by_file.Find(workspace::CleanPath(atom))) != nullptr) {
      ++file_hits;
    } else {
      missing.push_back(&atom);
      continue;
    }
    found.insert_or_assign(
        atom, TestInfo{hit->classname, hit->file, hit->test_name, Microseconds(hit->run_time)});
  }

  const console::Logger log = console::Default();
  if (test_name_hits > 0) log.Infof("Autodetected testname timings for {} tests.", test_name_hits);
  if (classname_hits > 0) log.Infof("Autodetected classname timings for {} tests.", classname_hits);
  if (file_hits > 0) log.Infof("Autodetected filename timings for {} tests.", file_hits);
  if (!missing.empty()) {
    log.Infof("No timing data (testname, classname or filename) found for {} tests:",
              missing.size());
    for (const std::string* atom : missing) log.Infof("  {}", *atom);
  }

  int64_t default_time = 1;
  if (!found.empty()) {
    std::vector<int64_t> run_times;
    run_times.reserve(found.size());
    for (const auto& [atom, info] : found) run_times.push_back(info.run_time);
    default_time = P25(std::move(run_times));
  }
  return {TestTimings(std::move(found), default_time), nullptr};
}

}  // namespace timings
