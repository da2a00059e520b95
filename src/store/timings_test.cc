/*
 * Checks how a run's test times are merged into stored records, and how they travel through the
 * timings file and through JUnit reports. The merge rules run as a table on in-memory data,
 * without touching the disk. The file tests share a fixture with a temporary workspace and a
 * buffer that catches the log, so each can compare both the records read back and the exact
 * warnings. In those tests the calls build on one another: a later step reads the file, or the
 * log, that earlier steps left behind.
 */
#include "store/timings.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

#include "console/writer.h"
#include "workspace/test_util.h"

namespace timings {

// Lets gtest print readable records when a comparison fails. It has to live in namespace timings,
// where argument-dependent lookup finds it for Record.
std::ostream& operator<<(std::ostream& os, const Record& r) {
  return os << "{" << r.suite << " " << r.test.classname << " " << r.test.file << " "
            << r.test.test_name << " " << r.test.run_time << "}";
}

}  // namespace timings

namespace store {
namespace {

using testresults::TestResult;
using testresults::TestResults;
using timings::Record;

// Builds a result as a report would give it. Attempt 0 stands for the first run, and an empty atom
// for a result without annotation, which must then be matched to a discovered atom by name, class
// name or file.
TestResult Result(std::string_view classname, std::string_view file, std::string_view name,
                  double seconds, int64_t attempt = 0, std::string_view atom = "") {
  TestResult r;
  r.classname = classname;
  r.file = file;
  r.test_name = name;
  r.run_time = testresults::SecondsToDuration(seconds);
  r.rerun_attempt = attempt;
  r.test_atom = atom;
  return r;
}

TEST(MergeTimingsTest, Rules) {
  struct Case {
    std::string name;
    std::vector<Record> previous;
    TestResults results;
    std::vector<std::string> discovered;
    std::vector<Record> want;
  };
  // In the Go row the old record's class name differs from the new one, so TestRemoved goes
  // because its file, pkg/a, equals the cleaned form of ./pkg/a. In the rerun row t arrives as
  // attempts 1, 0, 2 with 5, 7 and 3 seconds, so 3 wins; u has two results of attempt 0, so the
  // later one, 2, wins.
  const Case kCases[] = {
      {"pytest files: the newer time replaces the older, a case that did not run keeps its",
       {{"unit", {"tests.test_a", "tests/test_a.py", "test_x", 9}},
        {"unit", {"tests.test_b", "tests/test_b.py", "test_y", 2}}},
       {Result("tests.test_a", "tests/test_a.py", "test_x", 0.25)},
       {"tests/test_a.py", "tests/test_b.py"},
       {{"unit", {"tests.test_a", "tests/test_a.py", "test_x", 0.25f}},
        {"unit", {"tests.test_b", "tests/test_b.py", "test_y", 2}}}},
      {"records of atoms no longer discovered go; other suites' records stay",
       {{"unit", {"c", "gone.py", "t", 1}},
        {"unit", {"c", "kept.py", "t", 1}},
        {"e2e", {"c", "gone.py", "t", 3}}},
       {Result("c", "new.py", "t", 0.5)},
       {"kept.py", "new.py"},
       {{"e2e", {"c", "gone.py", "t", 3}},
        {"unit", {"c", "kept.py", "t", 1}},
        {"unit", {"c", "new.py", "t", 0.5f}}}},
      {"go packages: the file is the cleaned atom; a case gone from an atom that ran goes",
       {{"unit", {"example.com/m/pkg/a", "pkg/a", "TestRemoved", 4}}},
       {Result("./pkg/a", "", "TestA", 1.5), Result("./pkg/a", "", "TestB", 0.001)},
       {"./pkg/a"},
       {{"unit", {"./pkg/a", "pkg/a", "TestA", 1.5f}},
        {"unit", {"./pkg/a", "pkg/a", "TestB", 0.001f}}}},
      {"reruns: the last attempt's time wins, whatever the order of the reports",
       {},
       {Result("c", "a.py", "t", 5, 1), Result("c", "a.py", "t", 7, 0),
        Result("c", "a.py", "t", 3, 2), Result("c", "a.py", "u", 1, 0),
        Result("c", "a.py", "u", 2, 0)},
       {"a.py"},
       {{"unit", {"c", "a.py", "t", 3}}, {"unit", {"c", "a.py", "u", 2}}}},
      {"an annotated atom wins; a result of no atom keeps its report's file",
       {},
       {Result("spec.a", "spec/a_spec.rb", "works", 0.5, 0, "spec//a_spec.rb"),
        Result("x", "helpers.rb", "loose", 0.125)},
       {"spec//a_spec.rb"},
       {{"unit", {"x", "helpers.rb", "loose", 0.125f}},
        {"unit", {"spec.a", "spec/a_spec.rb", "works", 0.5f}}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The comparison includes order, so each want list must be written in sorted order: e2e before
    // unit, then by file, as helpers.rb before spec/a_spec.rb although its result comes second.
    EXPECT_EQ(MergeTimings(c.previous, "unit", c.results, c.discovered), c.want);
  }
}

// Member order matters here: path_ is computed from tree_, and logger_ is built on out_, so tree_
// and out_ must be declared before them.
class TimingsFileTest : public ::testing::Test {
 protected:
  TimingsFileTest() {
    auto fs = workspace::NewFS(tree_.path(), tree_.path());
    // An ASSERT macro returns from the function, which a constructor does not allow, hence EXPECT.
    EXPECT_TRUE(fs.ok());
    fs_ = std::move(fs).value();
  }

  StartTimings Start(const std::string& timings_from) {
    return LoadStartTimings(base::Context::Background(), logger_, *fs_, path_, "unit",
                            timings_from);
  }

  workspace::testing::TempTree tree_;
  std::unique_ptr<workspace::FS> fs_;
  std::string path_ = TimingsFilePath(tree_.path());
  std::shared_ptr<console::BufferWriter> out_ = std::make_shared<console::BufferWriter>();
  // Both streams go to the same buffer, so Contents() shows everything logged, in order.
  console::Logger logger_ = console::NewLogger(out_, out_, /*verbose=*/false);
};

TEST_F(TimingsFileTest, RecordsRunsAndReadsThemBack) {
  // No file: no timing data, and no warning.
  StartTimings start = Start("");
  EXPECT_FALSE(start.records.has_value());
  EXPECT_EQ(out_->Contents(), "");

  ASSERT_TRUE(RecordTimings(path_, "unit", {Result("c", "a.py", "t", 0.5)}, {"a.py"}).ok());
  // A second suite in the same file: the read for unit below must still give one record, not two.
  ASSERT_TRUE(RecordTimings(path_, "e2e", {Result("d", "b.py", "u", 2)}, {"b.py"}).ok());
  start = Start("");
  ASSERT_TRUE(start.records.has_value());
  ASSERT_EQ(start.records->size(), 1u);
  EXPECT_EQ((*start.records)[0].file, "a.py");
  EXPECT_EQ((*start.records)[0].run_time, 0.5f);
  EXPECT_FALSE(start.shared);

  // A malformed file: a warning that names it, no timings, and the next record replaces it.
  tree_.Write(".tarnwick/timings.json", "[\n{\"name\":\"t\",}\n]\n");
  start = Start("");
  EXPECT_FALSE(start.records.has_value());
  EXPECT_EQ(out_->Contents(),
            "\x1b[0;31m-->\x1b[0m Cannot read the test timings in " + path_ +
                ", running without them (a run that produces results replaces the file): " + path_ +
                ":2:13: expected a key, found '}'\n");
  ASSERT_TRUE(RecordTimings(path_, "unit", {Result("c", "a.py", "t", 1)}, {"a.py"}).ok());
  base::Result<std::optional<std::vector<timings::Test>>> loaded = LoadTimings(path_, "unit");
  ASSERT_TRUE(loaded.ok()) << loaded.error().Message();
  ASSERT_TRUE(loaded->has_value());
  EXPECT_EQ((*loaded)->size(), 1u);
}

TEST_F(TimingsFileTest, TimingsFromAnnotatedReports) {
  // The first run's report and its rerun's, as the program annotates them.
  tree_.Write("artifacts/node0/junit.xml", R"(<testsuites><testsuite>
<testcase classname="tests.test_a" file="tests/test_a.py" name="test_x" time="1.5">
  <properties><property name="com.tarnwick.test-atom" value="tests/test_a.py"/></properties>
</testcase>
<testcase classname="pkg" name="TestGo" time="0.25">
  <properties><property name="com.tarnwick.test-atom" value="./pkg"/></properties>
</testcase>
</testsuite></testsuites>)");
  // In name order this report comes before junit.xml, because '-' sorts before '.'. Its time can
  // therefore win only through the rerun-attempt property, not by being read last.
  tree_.Write("artifacts/node0/junit-rerun.xml", R"(<testsuite>
<testcase classname="tests.test_a" file="tests/test_a.py" name="test_x" time="0.5">
  <properties><property name="com.tarnwick.test-atom" value="tests/test_a.py"/>
  <property name="com.tarnwick.rerun-attempt" value="1"/></properties>
</testcase>
</testsuite>)");
  // Ends inside an open test case, so parsing fails; the two reports of node0 must still count.
  tree_.Write("artifacts/node1/junit.xml", "<testsuite><testcase name=\"cut short\">");

  StartTimings start = Start(tree_.Path("artifacts/*/junit*.xml"));
  ASSERT_TRUE(start.records.has_value());
  EXPECT_TRUE(start.shared);
  // Three test cases were read, but the two attempts of test_x make one record.
  ASSERT_EQ(start.records->size(), 2u);
  EXPECT_EQ((*start.records)[0].file, "tests/test_a.py");
  EXPECT_EQ((*start.records)[0].run_time, 0.5f);  // the rerun's, though its report sorts first
  EXPECT_EQ((*start.records)[1].file, "pkg");
  EXPECT_EQ((*start.records)[1].test_name, "TestGo");
  EXPECT_EQ((*start.records)[1].run_time, 0.25f);
  const std::string log = out_->Contents();
  EXPECT_NE(log.find("Cannot read test timings from " + tree_.Path("artifacts/node1/junit.xml") +
                     ": error parsing junit xml: "),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Read the timings of 2 test cases from 2 JUnit reports\n"), std::string::npos)
      << log;

  // The logger was made with the earlier buffer, so both are replaced; otherwise the exact
  // comparison below would see the old messages too.
  out_ = std::make_shared<console::BufferWriter>();
  logger_ = console::NewLogger(out_, out_, /*verbose=*/false);
  start = Start("missing/*.xml");
  EXPECT_FALSE(start.records.has_value());
  EXPECT_EQ(out_->Contents(),
            "\x1b[0;31m-->\x1b[0m No JUnit reports match --timings-from \"missing/*.xml\"; running "
            "without timings\n");
}

}  // namespace
}  // namespace store
