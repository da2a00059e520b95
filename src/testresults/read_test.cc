/*
 * Checks how a report is read at two levels. The first tests give ExtractXML documents held in
 * memory and compare the list of errors, its order and the number of callback calls. The fixture
 * tests write a report into a temporary tree and read it through ReadXMLResults, which adds name
 * normalisation, time conversion and the joining of all errors into one message. The expected
 * messages are spelled out in full, so a change of wording in the scanner shows up here too.
 */
#include "testresults/read.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "workspace/test_util.h"
#include "xml/source.h"

namespace testresults {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::vector<std::string> Messages(const std::vector<base::Error>& errs) {
  std::vector<std::string> out;
  for (const base::Error& err : errs) out.push_back(err.Message());
  return out;
}

// Each self-closed stray element costs exactly one error. The nineteenth, for stray18, fills the
// list, so the closing message follows as entry 20 and stray19 to stray24 leave no trace.
TEST(ExtractXMLTest, TooManyErrors) {
  std::string doc;
  for (int i = 0; i < 25; ++i) doc += fmt::format("<stray{}/>", i);
  xml::StringSource src(doc);
  int cases = 0;
  std::vector<base::Error> errs =
      ExtractXML(base::Context::Background(), &src, [&](const junit::Case&) -> base::Error {
        ++cases;
        return nullptr;
      });
  std::vector<std::string> want;
  for (int i = 0; i < 19; ++i) want.push_back(fmt::format("invalid top level element: stray{}", i));
  want.push_back("too many errors, probably not junit");
  EXPECT_EQ(Messages(errs), want);
  EXPECT_EQ(cases, 0);
}

// An error returned by the callback is recorded without ending the scan: c is still delivered
// after b was refused. Parse errors and callback errors share one list, in the order of the
// document.
TEST(ExtractXMLTest, CallbackErrorsJoinTheListInOrder) {
  xml::StringSource src(R"(<testsuite name="S"><testcase name="a"/><bad/><testcase name="b"/>)"
                        R"(<testcase name="c"/></testsuite>)");
  std::vector<std::string> seen;
  std::vector<base::Error> errs =
      ExtractXML(base::Context::Background(), &src, [&](const junit::Case& c) -> base::Error {
        seen.push_back(c.name);
        if (c.name == "b") return base::Error::New("callback refused b");
        return nullptr;
      });
  // The cases after the bad element are read at the top level, so the suite's end tag is stray.
  EXPECT_THAT(seen, ElementsAre("a", "b", "c"));
  EXPECT_THAT(Messages(errs), ElementsAre("invalid testsuite element: bad", "callback refused b",
                                          "invalid top level end element: testsuite"));
}

// With 40 refused cases the nineteenth error, from t18, makes OnCase return false. The scan ends
// there, so t19 never reaches the callback, while the list holds 19 refusals and the closing
// message.
TEST(ExtractXMLTest, CallbackErrorsCountTowardsTheLimit) {
  std::string doc = "<testsuite>";
  for (int i = 0; i < 40; ++i) doc += fmt::format(R"(<testcase name="t{}"/>)", i);
  doc += "</testsuite>";
  xml::StringSource src(doc);
  int calls = 0;
  std::vector<base::Error> errs =
      ExtractXML(base::Context::Background(), &src, [&](const junit::Case& c) -> base::Error {
        ++calls;
        return base::Error::New("no " + c.name);
      });
  // Fatal, because the lines below index up to entry 19.
  ASSERT_EQ(errs.size(), 20u);
  EXPECT_EQ(errs[0].Message(), "no t0");
  EXPECT_EQ(errs[18].Message(), "no t18");
  EXPECT_EQ(errs[19].Message(), "too many errors, probably not junit");
  EXPECT_EQ(calls, 19);
}

// The context is cancelled before the scan starts. Only the last entry is pinned down, as OnError
// stops the scan on a context error and nothing may follow it.
TEST(ExtractXMLTest, CancelledContextEndsTheList) {
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  xml::StringSource src(R"(<testsuite><testcase name="a"/></testsuite>)");
  std::vector<base::Error> errs =
      ExtractXML(ctx, &src, [](const junit::Case&) -> base::Error { return nullptr; });
  ASSERT_FALSE(errs.empty());
  EXPECT_EQ(errs.back(), base::kCanceled);
}

class ReadXMLResultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.Write("repo/sub/pkg/a_test.go", "package pkg\n");
    tree_.Write("repo/top.go", "package top\n");
    tree_.Write("outside.go", "package outside\n");
    auto fs = workspace::NewFS(tree_.Path("repo"), tree_.Path("repo/sub"));
    ASSERT_TRUE(fs.ok()) << fs.error().Message();
    fs_ = std::move(*fs);
  }

  // Replaces report.xml on each call, so a test may read several documents in turn. The report
  // lies beside repo, not in it.
  base::Result<TestResults> Read(const std::string& doc) {
    tree_.Write("report.xml", doc);
    return ReadXMLResults(base::Context::Background(), *fs_, tree_.Path("report.xml"));
  }

  // Declared before fs_ and so destroyed after it: the tree outlives the workspace opened on it.
  workspace::testing::TempTree tree_;
  std::unique_ptr<workspace::FS> fs_;
};

TEST_F(ReadXMLResultsTest, ReadsAndNormalisesNames) {
  const std::string abs = tree_.Path("repo/sub/pkg/a_test.go");
  base::Result<TestResults> got = Read(fmt::format(
      R"(<?xml version="1.0"?>
<testsuites>
  <testsuite name="pkg" file="./pkg/a_test.go">
    <testcase classname="pkg.Foo" name="TestA" time="1.5"/>
    <testcase classname="pkg/./a_test.go" name="TestB" time="2s"><failure message="x"/></testcase>
    <testcase classname="c" name="{}" file="missing.go" time="abc"><skipped/>
      <properties><property name="com.tarnwick.test-atom" value="atom"/>
        <property name="com.tarnwick.rerun-attempt" value="3"/></properties></testcase>
    <testcase classname="../top.go" name="../../outside.go" file="pkg"><system-out>o</system-out>
    </testcase>
  </testsuite>
</testsuites>
)",
      abs));
  ASSERT_TRUE(got.ok()) << got.error().Message();
  ASSERT_EQ(got->size(), 4u);
  // The case has no file of its own and takes the suite's "./pkg/a_test.go", which is then
  // normalised. "pkg.Foo" names no file and stays.
  TestResult want0{
      "pkg.Foo", "pkg/a_test.go", "TestA", std::chrono::nanoseconds(1500000000), Outcome::kSuccess, 0, "", ""};
  TestResult want1{
      "pkg/a_test.go", "pkg/a_test.go", "TestB", std::chrono::seconds(2), Outcome::kFailure, 0, "", "x"};
  // The case's own file attribute wins over the suite's. Its absolute name becomes relative to
  // repo/sub, and the unreadable time "abc" counts as zero instead of failing the report.
  TestResult want2{"c", "missing.go", "pkg/a_test.go", std::chrono::nanoseconds(0), Outcome::kSkipped,
                   3,   "atom", ""};
  // A file above the working directory but inside the workspace is found; one outside the
  // workspace is not.
  TestResult want3{
      "../top.go", "pkg", "../../outside.go", std::chrono::nanoseconds(0), Outcome::kSystemOut, 0, "", ""};
  EXPECT_EQ((*got)[0], want0);
  EXPECT_EQ((*got)[1], want1);
  EXPECT_EQ((*got)[2], want2);
  EXPECT_EQ((*got)[3], want3);
}

TEST_F(ReadXMLResultsTest, ParseErrorsDiscardTheResults) {
  struct TestCase {
    const char* doc;
    const char* want;
  };
  // In the second document the unknown x ends both the case and the suite, so their end tags turn
  // up as strays. That makes three errors, joined by single spaces; the comma after b belongs to
  // the first one. Case a is complete in the last two documents, yet the caller gets only the
  // error.
  const TestCase kCases[] = {
      {"<html><body/></html>", "error parsing junit xml: [invalid top level element: html]"},
      {R"(<testsuite><testcase name="a"/><testcase name="b"><x/></testcase></testsuite>)",
       "error parsing junit xml: [b, invalid testcase element: x invalid top level end element: "
       "testcase invalid top level end element: testsuite]"},
      {R"(<testsuite name="S"><testcase name="a"/>)",
       "error parsing junit xml: [end of token stream without closing testsuite element]"},
  };
  for (const TestCase& c : kCases) {
    SCOPED_TRACE(c.doc);
    base::Result<TestResults> got = Read(c.doc);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().Message(), c.want);
  }
}

// A file of zero bytes is a valid report: the scan ends without an error and the results are
// empty.
TEST_F(ReadXMLResultsTest, EmptyReportHasNoResults) {
  base::Result<TestResults> got = Read("");
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_THAT(*got, IsEmpty());
}

TEST_F(ReadXMLResultsTest, MissingFile) {
  const std::string path = tree_.Path("nope.xml");
  base::Result<TestResults> got = ReadXMLResults(base::Context::Background(), *fs_, path);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(),
            "error opening junit file: open " + path + ": no such file or directory");
  // The added prefix must not hide the cause: callers can still tell a missing file from other
  // failures.
  EXPECT_TRUE(base::Is(got.error(), base::kErrNotExist));
}

}  // namespace
}  // namespace testresults
