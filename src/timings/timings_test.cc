/*
 * These tests pin down how NewTestTimings turns test records and a list of atoms into a
 * TestTimings, and which weight TimeFor then gives an atom. They are table-driven: a loop runs one
 * set of cases, and a failure carries the case's name through SCOPED_TRACE. Cases that call
 * NewTestTimings first swap the process-wide logger for buffers, so the printed summary can be
 * compared as text and does not reach the real console. Run times go in as float seconds and come
 * out as whole microseconds, so 1.5f is expected back as 1500000.
 */
#include "timings/timings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>

#include "console/logger.h"
#include "console/writer.h"

namespace timings {

// Lets EXPECT_EQ compare whole maps of TestInfo. It stays outside the unnamed namespace because
// the comparison inside std::map finds it only through the namespace of its arguments.
bool operator==(const TestInfo& a, const TestInfo& b) {
  return a.classname == b.classname && a.file == b.file && a.test_name == b.test_name &&
         a.run_time == b.run_time;
}

// GoogleTest prints map entries with this when a comparison fails; without it a mismatch would
// show up as raw bytes.
std::ostream& operator<<(std::ostream& os, const TestInfo& info) {
  return os << "{classname=\"" << info.classname << "\" file=\"" << info.file << "\" test_name=\""
            << info.test_name << "\" run_time=" << info.run_time << "}";
}

namespace {

// Inside a TEST body "Test" names the GoogleTest base class.
using Record = timings::Test;
using Timings = std::map<std::string, TestInfo, std::less<>>;

// Installs a logger on buffers as the process-wide default for the test's lifetime.
class CapturedLog {
 public:
  // All three members are initialized before the body runs, so the buffers already exist when the
  // logger is built on them.
  CapturedLog() : saved_(console::Default()) {
    console::SetDefault(console::NewLogger(out_, err_, /*verbose=*/false));
  }
  // Puts the earlier logger back even when an ASSERT leaves the test early, since that is a plain
  // return from the test body.
  ~CapturedLog() { console::SetDefault(saved_); }
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  std::string Out() const { return out_->Contents(); }
  std::string Err() const { return err_->Contents(); }

 private:
  console::Logger saved_;
  // Shared with the logger, so the text can still be read here while the logger writes to it.
  std::shared_ptr<console::BufferWriter> out_ = std::make_shared<console::BufferWriter>();
  std::shared_ptr<console::BufferWriter> err_ = std::make_shared<console::BufferWriter>();
};

// The console text of these info lines.
std::string InfoLines(const std::vector<std::string>& lines) {
  // An empty list gives an empty string, so a case that wants no lines also checks that nothing
  // was printed.
  std::string text;
  for (const std::string& line : lines) text += "\x1b[0;34m==>\x1b[0m " + line + "\n";
  return text;
}

TEST(NewTestTimingsTest, NothingToMatch) {
  struct Case {
    std::string name;
    // nullopt becomes a null pointer in the call, which is a different case from a present but
    // empty vector: only the null pointer yields kErrNoTimingData.
    std::optional<std::vector<Record>> records;
    std::vector<std::string> atoms;
    bool no_timing_data;
  };
  const std::vector<Record> kSome = {{"calc", "calc_test.py", "test_add", 2.0f}};
  const Case kCases[] = {
      {"records absent", std::nullopt, {"calc", "test_add", "b"}, true},
      {"records absent, no atoms", std::nullopt, {}, true},
      {"records empty", std::vector<Record>{}, {"calc", "test_add"}, false},
      {"no atoms", kSome, {}, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Made anew in each round, so one case's output cannot leak into the next.
    CapturedLog log;
    TimingsResult got = NewTestTimings(c.records ? &*c.records : nullptr, c.atoms);
    if (c.no_timing_data) {
      EXPECT_EQ("no timing data", got.err.Message());
      EXPECT_TRUE(base::Is(got.err, kErrNoTimingData));
      EXPECT_TRUE(base::Is(got.err, base::kWarning));
      EXPECT_EQ("no_timing_data", base::TypeOf(got.err));
    } else {
      EXPECT_TRUE(got.err.ok()) << got.err.Message();
    }
    EXPECT_TRUE(got.timings.timings().empty());
    EXPECT_EQ(1, got.timings.default_time());
    // Even "calc" and "test_add", which kSome has a record for, weigh 1 here: no atom asked for
    // them, so nothing was stored and the default stays 1.
    for (const char* atom : {"calc", "test_add", "calc_test.py", "b", ""}) {
      EXPECT_EQ(1, got.timings.TimeFor(atom)) << atom;
    }
    // Nothing is printed in these cases, not even the list of atoms without data that appears when
    // there are records but none match.
    EXPECT_EQ("", log.Out());
    EXPECT_EQ("", log.Err());
  }
}

TEST(NewTestTimingsTest, Matching) {
  struct Case {
    std::string name;
    std::vector<Record> records;
    std::vector<std::string> atoms;
    // Keyed by the atom exactly as it was passed in, not by the cleaned path that found the
    // record.
    Timings want;
    std::vector<std::string> want_log;
  };
  // The counts in the log are per atom in the list, not per stored entry. In the case with every
  // kind of match, "TestAdd" is listed twice, so the test name line says 2 although the map holds
  // it once: 2 + 2 + 1 matches make four entries. "missing" is likewise counted and printed twice.
  // When one lookup wins, records that match only by another field add nothing: "x" as a test name
  // gives 1000000, without the 2.0f of the record whose class and file are "x".
  const Case kCases[] = {
      {"run times of one test name add up; the newest record names the entry",
       {{"c1", "f1.py", "test_x", 1.5f}, {"c2", "f2.py", "test_x", 2.0f}},
       {"test_x"},
       {{"test_x", {"c2", "f2.py", "test_x", 3500000}}},
       {"Autodetected testname timings for 1 tests."}},
      {"records of one file add up across test names",
       {{"", "tests/a.py", "t1", 1.0f}, {"", "tests/a.py", "t2", 0.5f}},
       {"tests/a.py"},
       {{"tests/a.py", {"", "tests/a.py", "t2", 1500000}}},
       {"Autodetected filename timings for 1 tests."}},
      {"test name wins over class name and file",
       {{"", "", "x", 1.0f}, {"x", "x", "other", 2.0f}},
       {"x"},
       {{"x", {"", "", "x", 1000000}}},
       {"Autodetected testname timings for 1 tests."}},
      {"class name wins over file",
       {{"", "x", "t1", 2.0f}, {"x", "", "t2", 3.0f}},
       {"x"},
       {{"x", {"x", "", "t2", 3000000}}},
       {"Autodetected classname timings for 1 tests."}},
      {"only the file lookup cleans the atom",
       {{"", "tests/a.py", "t1", 1.0f}, {"", "tests/b.py", "t2", 2.0f}, {"calc", "", "calc", 4.0f}},
       {"./tests//a.py", "tests/sub/../b.py/", "./calc"},
       {{"./tests//a.py", {"", "tests/a.py", "t1", 1000000}},
        {"tests/sub/../b.py/", {"", "tests/b.py", "t2", 2000000}}},
       {"Autodetected filename timings for 2 tests.",
        "No timing data (testname, classname or filename) found for 1 tests:", "  ./calc"}},
      {"records with empty fields match no empty atom",
       {{"", "", "", 5.0f}},
       {"", "a"},
       {},
       {"No timing data (testname, classname or filename) found for 2 tests:", "  ", "  a"}},
      {"every kind of match, counted per lookup, in this order",
       {{"pkg.Calc", "calc_test.go", "TestAdd", 1.0f}, {"pkg.Div", "div_test.go", "TestDiv", 2.0f}},
       {"missing", "div_test.go", "pkg.Calc", "TestAdd", "TestAdd", "missing", "pkg.Div"},
       {{"TestAdd", {"pkg.Calc", "calc_test.go", "TestAdd", 1000000}},
        {"pkg.Calc", {"pkg.Calc", "calc_test.go", "TestAdd", 1000000}},
        {"pkg.Div", {"pkg.Div", "div_test.go", "TestDiv", 2000000}},
        {"div_test.go", {"pkg.Div", "div_test.go", "TestDiv", 2000000}}},
       {"Autodetected testname timings for 2 tests.", "Autodetected classname timings for 2 tests.",
        "Autodetected filename timings for 1 tests.",
        "No timing data (testname, classname or filename) found for 2 tests:", "  missing",
        "  missing"}},
      // 2^24 + 1 is not a float: the sum stays 2^24 (a double sum would give 16777217000000).
      {"the sum is a float sum",
       {{"", "", "big", 16777216.0f}, {"", "", "big", 1.0f}},
       {"big"},
       {{"big", {"", "", "big", 16777216000000}}},
       {"Autodetected testname timings for 1 tests."}},
      // 0.7f is 0.69999998...: in double times a million it would truncate to 699999.
      {"microseconds are computed in float",
       {{"", "", "t", 0.7f}},
       {"t"},
       {{"t", {"", "", "t", 700000}}},
       {"Autodetected testname timings for 1 tests."}},
      {"microseconds are truncated",
       {{"", "", "a", 1.5e-6f}, {"", "", "b", 2.5e-7f}},
       {"a", "b"},
       {{"a", {"", "", "a", 1}}, {"b", {"", "", "b", 0}}},
       {"Autodetected testname timings for 2 tests."}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    CapturedLog log;
    TimingsResult got = NewTestTimings(&c.records, c.atoms);
    EXPECT_TRUE(got.err.ok()) << got.err.Message();
    EXPECT_EQ(c.want, got.timings.timings());
    // Compares the whole output, so an extra line or a different order fails too.
    EXPECT_EQ(InfoLines(c.want_log), log.Out());
    EXPECT_EQ("", log.Err());
  }
}

// Corrupt records must not make the conversion to integers undefined.
TEST(NewTestTimingsTest, RunTimesNoIntegerHolds) {
  struct Case {
    std::string name;
    // Several values become several records of the same test, which tests the sum as well as the
    // conversion.
    std::vector<float> run_times;  // all for one test name
    int64_t want;
  };
  constexpr float kInf = std::numeric_limits<float>::infinity();
  constexpr float kMax = std::numeric_limits<float>::max();
  constexpr int64_t kMaxInt = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMinInt = std::numeric_limits<int64_t>::min();
  // Values beyond the int64_t range are expected at its nearest end, and NaN at 0. kMax + kMax is
  // already infinity as a float, so it ends at the maximum. The last case shows that clamping does
  // not start too early: 2^42 times 1000000 is about 4.4e18, below the limit of about 9.2e18, and
  // a float holds that product exactly.
  const Case kCases[] = {
      {"NaN", {std::nanf("")}, 0},
      {"infinity", {kInf}, kMaxInt},
      {"minus infinity", {-kInf}, kMinInt},
      {"too large", {1e30f}, kMaxInt},
      {"too small", {-1e30f}, kMinInt},
      {"sum overflows", {kMax, kMax}, kMaxInt},
      {"large but in range", {4398046511104.0f}, 4398046511104000000},  // 2^42 s
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Its text is not checked here; it keeps the summary lines away from the real console.
    CapturedLog log;
    std::vector<Record> records;
    for (float run_time : c.run_times) records.push_back({"", "", "t", run_time});
    TimingsResult got = NewTestTimings(&records, {"t"});
    ASSERT_TRUE(got.err.ok()) << got.err.Message();
    // An ASSERT, because at() below would throw if the entry were missing.
    ASSERT_EQ(1u, got.timings.timings().count("t"));
    EXPECT_EQ(c.want, got.timings.timings().at("t").run_time);
    // With a single record the default equals the stored time. For NaN and the negative cases
    // neither is positive, so the weight falls to 1.
    EXPECT_EQ(c.want > 0 ? c.want : 1, got.timings.TimeFor("t"));
  }
}

TEST(NewTestTimingsTest, DefaultTimeIsLowerQuartile) {
  struct Case {
    std::string name;
    std::vector<float> seconds;  // record i is test "t<i>", run as atom "t<i>"
    int64_t want_default;
    std::vector<int64_t> want_weights;  // TimeFor of each stored atom, in order
    int64_t want_missing;               // TimeFor of an atom without data
  };
  // The expected default is the value at index (n - 1) / 4 of the sorted times, in integer
  // division: index 0 for one to four values, 1 for five to eight, 2 for nine. The inputs are
  // mostly unsorted, so taking that index from the original order would fail. Zero and negative
  // times take part in the ranking and can become the default themselves, but TimeFor still
  // returns at least 1.
  const Case kCases[] = {
      {"one value", {3.0f}, 3000000, {3000000}, 3000000},
      {"four values: the smallest",
       {40.0f, 10.0f, 30.0f, 20.0f},
       10000000,
       {40000000, 10000000, 30000000, 20000000},
       10000000},
      {"five values: the second smallest",
       {50.0f, 10.0f, 40.0f, 20.0f, 30.0f},
       20000000,
       {50000000, 10000000, 40000000, 20000000, 30000000},
       20000000},
      {"eight values: the second smallest",
       {8.0f, 7.0f, 6.0f, 5.0f, 4.0f, 3.0f, 2.0f, 1.0f},
       2000000,
       {8000000, 7000000, 6000000, 5000000, 4000000, 3000000, 2000000, 1000000},
       2000000},
      {"nine values: the third smallest",
       {9.0f, 8.0f, 7.0f, 6.0f, 5.0f, 4.0f, 3.0f, 2.0f, 1.0f},
       3000000,
       {9000000, 8000000, 7000000, 6000000, 5000000, 4000000, 3000000, 2000000, 1000000},
       3000000},
      {"a zero default: zero and missing weigh 1",
       {0.0f, 10.0f, 20.0f, 30.0f},
       0,
       {1, 10000000, 20000000, 30000000},
       1},
      {"a positive default stands in for a zero",
       {0.0f, 10.0f, 20.0f, 30.0f, 40.0f},
       10000000,
       {10000000, 10000000, 20000000, 30000000, 40000000},
       10000000},
      {"a negative default", {-1.0f, 5.0f}, -1000000, {1, 5000000}, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    CapturedLog log;
    std::vector<Record> records;
    std::vector<std::string> atoms;
    for (size_t i = 0; i < c.seconds.size(); ++i) {
      // Each record gets its own test name, so no run times are added up and every value counts
      // once in the quartile.
      records.push_back({"", "", "t" + std::to_string(i), c.seconds[i]});
      atoms.push_back("t" + std::to_string(i));
    }
    TimingsResult got = NewTestTimings(&records, atoms);
    ASSERT_TRUE(got.err.ok()) << got.err.Message();
    EXPECT_EQ(c.want_default, got.timings.default_time());
    std::vector<int64_t> weights;
    for (const std::string& atom : atoms) weights.push_back(got.timings.TimeFor(atom));
    EXPECT_EQ(c.want_weights, weights);
    // No record or atom has this name, so the answer comes from the default alone.
    EXPECT_EQ(c.want_missing, got.timings.TimeFor("missing"));
  }
}

// Builds TestTimings directly, so stored times and defaults can be combined freely, without the
// quartile tying one to the other. The order checked is: the stored time if positive, else the
// default if positive, else 1. So -3 with default 9 gives 9, and -3 with default -9 gives 1.
TEST(TestTimingsTest, TimeForFloor) {
  struct Case {
    std::string name;
    std::optional<int64_t> stored;  // run time of atom "a"
    int64_t default_time;
    int64_t want;
  };
  const Case kCases[] = {
      {"stored time", 7, 100, 7},
      {"stored 1", 1, 100, 1},
      {"no data: the default", std::nullopt, 100, 100},
      {"no data, default 2", std::nullopt, 2, 2},
      {"no data, default 1", std::nullopt, 1, 1},
      {"no data, default 0", std::nullopt, 0, 1},
      {"no data, negative default", std::nullopt, -5, 1},
      {"stored 0, default 2", 0, 2, 2},
      {"stored 0, default 1", 0, 1, 1},
      {"stored negative, default 9", -3, 9, 9},
      {"stored negative, negative default", -3, -9, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Timings map;
    // Left out for nullopt, so that "no data" means a missing key and not a stored zero.
    if (c.stored) map["a"] = TestInfo{"", "", "a", *c.stored};
    TestTimings timings(std::move(map), c.default_time);
    EXPECT_EQ(c.want, timings.TimeFor("a"));
  }
  // A default-constructed object has to give a usable weight as well.
  EXPECT_EQ(1, TestTimings().TimeFor("a"));
}

}  // namespace
}  // namespace timings
