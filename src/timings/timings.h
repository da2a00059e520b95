// Expected run times of test atoms, from records of past test run times: the weights by which
// runners order atoms, longest first.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace timings {

// "no timing data": no records were given. A warning with the error type "no_timing_data";
// recognise it with base::Is.
extern const base::Error kErrNoTimingData;

// One record of a past run time.
struct Test {
  std::string classname;
  std::string file;
  std::string test_name;
  float run_time = 0;  // seconds
};

// The timing of one atom.
struct TestInfo {
  std::string classname;
  std::string file;
  std::string test_name;
  int64_t run_time = 0;  // microseconds
};

// Expected durations per atom. Read-only once built.
class TestTimings {
 public:
  // Every atom weighs 1.
  TestTimings() = default;
  TestTimings(std::map<std::string, TestInfo, std::less<>> timings, int64_t default_time)
      : timings_(std::move(timings)), default_time_(default_time) {}

  // The atom's weight in microseconds; always at least 1.
  int64_t TimeFor(std::string_view atom) const;

  const std::map<std::string, TestInfo, std::less<>>& timings() const { return timings_; }
  int64_t default_time() const { return default_time_; }

 private:
  std::map<std::string, TestInfo, std::less<>> timings_;
  int64_t default_time_ = 1;
};

// What NewTestTimings returns: usable timings, also together with an error.
struct TimingsResult {
  TestTimings timings;
  base::Error err;
};

// Timings of atoms from records (null: no records at all, which gives kErrNoTimingData with
// unit weights; empty records or no atoms give unit weights and no error).
TimingsResult NewTestTimings(const std::vector<Test>* records,
                             const std::vector<std::string>& atoms);

}  // namespace timings
