#include "suiterunner/skipped.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "console/logger.h"
#include "console/writer.h"
#include "workspace/test_util.h"

namespace suiterunner {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(SkippedTest, WriteExactBytes) {
  std::string out;
  xml::StringSink sink(&out);
  ASSERT_TRUE(Write(&sink, "",
                    {{"TestA", "pkg.A", "a_test.go", 1.5f, std::string(kSkippedMessage)},
                     {"b & \"c\"", "", "", 0, "m"},
                     {"t", "", "", 1e-5f, "m"}})
                  .ok());
  EXPECT_EQ(out,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<testsuite>\n"
            "\t<testcase name=\"TestA\" classname=\"pkg.A\" file=\"a_test.go\" time=\"1.5\">\n"
            "\t\t<skipped message=\"Test was skipped by Tarnwick.\"></skipped>\n"
            "\t</testcase>\n"
            "\t<testcase name=\"b &amp; &#34;c&#34;\">\n"
            "\t\t<skipped message=\"m\"></skipped>\n"
            "\t</testcase>\n"
            "\t<testcase name=\"t\" time=\"1e-05\">\n"
            "\t\t<skipped message=\"m\"></skipped>\n"
            "\t</testcase>\n"
            "</testsuite>");

  out.clear();
  ASSERT_TRUE(Write(&sink, "suite", {}).ok());
  EXPECT_EQ(out, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuite name=\"suite\"></testsuite>");
}

TEST(SkippedTest, ReportPath) {
  struct Case {
    const char* junit;
    const char* want;
  };
  const Case kCases[] = {
      {"reports/junit.xml", "reports/junit-skipped.xml"},
      {"out/report", "out/report-skipped"},
      {"/tmp/x/.xml", "/tmp/x/-skipped.xml"},
      {"a.b/junit", "a.b/junit-skipped"},
      {"junit.tar.xml", "junit.tar-skipped.xml"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.junit);
    EXPECT_EQ(SkippedReportPath(c.junit), c.want);
  }
}

class WriteSkippedTest : public ::testing::Test {
 protected:
  workspace::testing::TempTree tree_;
};

TEST_F(WriteSkippedTest, MatchesRecordsAndListsTheOtherAtomsOnce) {
  const std::vector<timings::Test> records = {
      {"skippedA", "f.go", "skippedB", 2.7f},  // class name wins over the test name
      {"other", "", "run1", 5},                // a selected atom: not matched
      {"", "skippedC", "", 1.2f},              // by file
  };
  const std::string junit = tree_.Path("reports/deep/junit.xml");
  SkippedReport got = WriteSkippedTestResults(
      base::Context::Background(), junit,
      {"run1", "skippedA", "skippedB", "skippedB", "skippedC", "skippedD"}, {"run1"}, records);
  ASSERT_TRUE(got.err.ok()) << got.err.Message();
  EXPECT_EQ(got.matched, 2);
  // The floats' own values, to the nanosecond: 2.7f is 2.70000004768 s.
  EXPECT_EQ(got.time_saved, std::chrono::nanoseconds(2700000047 + 1200000047));
  EXPECT_EQ(ReadFile(tree_.Path("reports/deep/junit-skipped.xml")),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<testsuite>\n"
            "\t<testcase name=\"skippedB\" classname=\"skippedA\" file=\"f.go\" time=\"2.7\">\n"
            "\t\t<skipped message=\"Test was skipped by Tarnwick.\"></skipped>\n"
            "\t</testcase>\n"
            "\t<testcase file=\"skippedC\" time=\"1.2\">\n"
            "\t\t<skipped message=\"Test was skipped by Tarnwick.\"></skipped>\n"
            "\t</testcase>\n"
            "\t<testcase name=\"skippedB\">\n"
            "\t\t<skipped message=\"Test was skipped by Tarnwick.\"></skipped>\n"
            "\t</testcase>\n"
            "\t<testcase name=\"skippedD\">\n"
            "\t\t<skipped message=\"Test was skipped by Tarnwick.\"></skipped>\n"
            "\t</testcase>\n"
            "</testsuite>");
  struct stat st;
  ASSERT_EQ(::stat(tree_.Path("reports/deep").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u & ~static_cast<unsigned>(::umask(::umask(0))));
}

TEST_F(WriteSkippedTest, TimeSavedSumsShortTestsAndFindsPackagesByTheirCleanedPath) {
  // Records keep a go package atom "./pkg/a" in cleaned form.
  const std::vector<timings::Test> records = {
      {"example.com/m/pkg/a", "pkg/a", "TestA", 0.25f},
      {"example.com/m/pkg/a", "pkg/a", "TestB", 0.5f},
      {"tests.test_b", "tests/test_b.py", "test_x", 0.125f},
      {"tests.test_run", "tests/test_run.py", "test_y", 9},  // selected: not saved
  };
  const console::Logger saved = console::Default();
  auto out = std::make_shared<console::BufferWriter>();
  console::SetDefault(console::NewLogger(out, out, /*verbose=*/false));
  SkippedReport got = WriteSkippedTestResults(base::Context::Background(), tree_.Path("junit.xml"),
                                              {"./pkg/a", "tests/test_b.py", "tests/test_run.py"},
                                              {"tests/test_run.py"}, records);
  console::SetDefault(saved);
  ASSERT_TRUE(got.err.ok()) << got.err.Message();
  EXPECT_EQ(got.matched, 3);
  EXPECT_EQ(got.skipped, 2);
  EXPECT_EQ(got.time_saved, std::chrono::milliseconds(875));
  EXPECT_EQ(out->Contents(),
            "\x1b[0;34m==>\x1b[0m Skipped 2 test atoms: about 875ms of test time saved (timings "
            "of 3 test cases).\n");
  EXPECT_EQ(ReadFile(tree_.Path("junit-skipped.xml")),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<testsuite>\n"
            "\t<testcase name=\"TestA\" classname=\"example.com/m/pkg/a\" file=\"pkg/a\" "
            "time=\"0.25\">\n"
            "\t\t<skipped message=\"Test was skipped by Tarnwick.\"></skipped>\n"
            "\t</testcase>\n"
            "\t<testcase name=\"TestB\" classname=\"example.com/m/pkg/a\" file=\"pkg/a\" "
            "time=\"0.5\">\n"
            "\t\t<skipped message=\"Test was skipped by Tarnwick.\"></skipped>\n"
            "\t</testcase>\n"
            "\t<testcase name=\"test_x\" classname=\"tests.test_b\" file=\"tests/test_b.py\" "
            "time=\"0.125\">\n"
            "\t\t<skipped message=\"Test was skipped by Tarnwick.\"></skipped>\n"
            "\t</testcase>\n"
            "</testsuite>");
}

TEST_F(WriteSkippedTest, NothingSkippedWritesNothing) {
  const std::string junit = tree_.Path("junit.xml");
  SkippedReport got = WriteSkippedTestResults(base::Context::Background(), junit, {"a", "b"},
                                              {"b", "a"}, std::nullopt);
  EXPECT_TRUE(got.err.ok());
  EXPECT_EQ(got.matched, 0);
  EXPECT_FALSE(std::filesystem::exists(tree_.Path("junit-skipped.xml")));
}

TEST_F(WriteSkippedTest, NothingSkippedRemovesTheReportOfAnEarlierRun) {
  const std::string junit = tree_.Path("reports/junit.xml");
  ASSERT_TRUE(
      WriteSkippedTestResults(base::Context::Background(), junit, {"a", "b"}, {"a"}, std::nullopt)
          .err.ok());
  ASSERT_TRUE(std::filesystem::exists(tree_.Path("reports/junit-skipped.xml")));
  tree_.Write("reports/junit.xml", "<testsuite/>");
  tree_.Write("reports/other-skipped.xml", "<testsuite/>");

  SkippedReport got = WriteSkippedTestResults(base::Context::Background(), junit, {"a", "b"},
                                              {"b", "a"}, std::nullopt);
  EXPECT_TRUE(got.err.ok()) << got.err.Message();
  EXPECT_FALSE(std::filesystem::exists(tree_.Path("reports/junit-skipped.xml")));
  // Only the program's own report goes.
  EXPECT_TRUE(std::filesystem::exists(tree_.Path("reports/junit.xml")));
  EXPECT_TRUE(std::filesystem::exists(tree_.Path("reports/other-skipped.xml")));

  // One that cannot be removed fails the step, as one that cannot be written does.
  tree_.Write("locked/junit-skipped.xml/x", "");
  got = WriteSkippedTestResults(base::Context::Background(), tree_.Path("locked/junit.xml"), {"a"},
                                {"a"}, std::nullopt);
  ASSERT_FALSE(got.err.ok());
  EXPECT_EQ(got.err.Message().rfind("error removing skipped junit file: unlink ", 0), 0u)
      << got.err.Message();
}

TEST_F(WriteSkippedTest, Failures) {
  tree_.Write("file", "x");
  tree_.Mkdir("dir/junit-skipped.xml");
  struct Case {
    std::string junit;
    std::string want_prefix;
  };
  const Case kCases[] = {
      {tree_.Path("file/junit.xml"), "mkdir " + tree_.Path("file") + ": "},
      {tree_.Path("dir/junit.xml"), "error creating skipped junit file: "},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.junit);
    SkippedReport got =
        WriteSkippedTestResults(base::Context::Background(), c.junit, {"a"}, {}, std::nullopt);
    ASSERT_FALSE(got.err.ok());
    EXPECT_EQ(got.err.Message().rfind(c.want_prefix, 0), 0u) << got.err.Message();
  }
  // No path: nothing written, no error.
  EXPECT_TRUE(
      WriteSkippedTestResults(base::Context::Background(), "", {"a"}, {}, std::nullopt).err.ok());
}

}  // namespace
}  // namespace suiterunner
