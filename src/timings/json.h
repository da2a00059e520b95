// The timings file: a JSON array of test timing records, one record per line, so that a change
// of one test's time is a one-line diff and the file can be read as a stream.
//
//   [
//   {"suite":"unit","classname":"tests.test_a","file":"tests/test_a.py","name":"test_x","run_time":0.25},
//   {"suite":"unit","classname":"","file":"pkg/b","name":"TestY","run_time":1.5e-05}
//   ]
//
// "run_time" is in seconds, the shortest text that reads back as the same 32-bit float. "suite"
// names the test suite whose run recorded the case: one repository often has several suites, and
// each keeps its own records in the one file.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "timings/timings.h"

namespace timings {

// One line of the file.
struct Record {
  std::string suite;
  Test test;

  friend bool operator==(const Record& a, const Record& b) {
    return a.suite == b.suite && a.test.classname == b.test.classname &&
           a.test.file == b.test.file && a.test.test_name == b.test.test_name &&
           a.test.run_time == b.test.run_time;
  }
};

// The records as the file holds them, in the given order. Text that is not UTF-8 is written with
// U+FFFD in place of the bad bytes; a run time that is not finite is written as 0.
std::string EncodeRecords(const std::vector<Record>& records);

// Reads any JSON text of that shape: white space anywhere, keys in any order (a repeated key
// takes its last value), unknown keys skipped whatever their value, escapes in strings, a missing
// key leaves its field empty (0 for "run_time"). Anything else fails with a message that starts
// with name and the place, and says what was expected:
//   timings.json:3:28: expected a string for "file", found a number
base::Result<std::vector<Record>> DecodeRecords(std::string_view text, std::string_view name);

// The same, handing each record to each in file order instead of keeping it (each may move from
// it), so that a reader that keeps some of them makes no second copy. On failure each has seen
// the records before the fault.
base::Error DecodeRecords(std::string_view text, std::string_view name,
                          const std::function<void(Record&)>& each);

}  // namespace timings
