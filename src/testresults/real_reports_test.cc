// Reports as real test runners write them: read them, annotate them, and check that the
// annotation keeps every element, attribute and text.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testresults/annotate.h"
#include "testresults/canonical_test_util.h"
#include "testresults/read.h"
#include "workspace/test_util.h"

namespace testresults {
namespace {

using std::chrono::milliseconds;

// Returns the bytes unchanged, as the file is opened in binary mode. A file that cannot be opened
// gives an empty string, not a failure.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// "<classname>|<name>|<result>|<file>".
std::vector<std::string> Brief(const TestResults& results) {
  std::vector<std::string> out;
  for (const TestResult r : results) {
    // A result without a file ends in a bare "|", as in the expected lists below.
    out.push_back(fmt::format("{}|{}|{}|{}", r.classname, r.test_name, OutcomeName(r.result),
                              r.file));
  }
  return out;
}

// The workspace starts out empty, so the names in the committed reports match no file and come
// back as the report spells them. The atoms in these tests can therefore be written just as they
// stand in the report.
class RealReportsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.Mkdir("repo");
    auto fs = workspace::NewFS(tree_.Path("repo"), tree_.Path("repo"));
    ASSERT_TRUE(fs.ok()) << fs.error().Message();
    fs_ = std::move(*fs);
  }

  // Records a failure and returns no results, because the fatal assertions of gtest work only in
  // functions that return void.
  TestResults MustRead(const std::string& path) {
    base::Result<TestResults> got = ReadXMLResults(base::Context::Background(), *fs_, path);
    if (!got.ok()) {
      ADD_FAILURE() << got.error().Message();
      return {};
    }
    return *got;
  }

  // Annotates path and checks that nothing but the annotation changed: the canonical form is the
  // same, the re-read results are the same apart from the atom and attempt of annotated cases.
  // Returns the annotations ("<atom>" or "<atom>#<attempt>") in document order.
  std::vector<std::string> AnnotateAndCheck(const std::string& path,
                                            const std::vector<std::string>& atoms,
                                            int64_t attempt) {
    // The text and the results must both be taken before AnnotateTestRun, which rewrites the
    // report at path.
    const std::string before = ReadFile(path);
    const TestResults results_before = MustRead(path);
    base::Error err = AnnotateTestRun(path, *fs_, atoms, attempt);
    EXPECT_TRUE(err.ok()) << err.Message();
    const std::string after = ReadFile(path);
    std::vector<std::string> added;
    // Canonical drops the annotation properties, and a properties element left empty by that, from
    // both sides. What remains must be equal piece by piece, while added collects what was taken
    // out of the new text.
    EXPECT_EQ(testing::Canonical(after, &added), testing::Canonical(before));

    TestResults want;
    for (TestResult r : results_before) {
      // Works out the expected annotation independently: the file is tried first, then the class
      // name, then the test name, and the first that equals an atom wins. A case where none
      // matches must come back as it was.
      for (const std::string_view* field : {&r.file, &r.classname, &r.test_name}) {
        if (std::find(atoms.begin(), atoms.end(), *field) != atoms.end()) {
          r.test_atom = *field;
          r.rerun_attempt = attempt;
          break;
        }
      }
      want.Add(r);
    }
    // Reading the report again shows that the added properties are understood by the reader, not
    // merely present in the text.
    const TestResults results_after = MustRead(path);
    EXPECT_EQ(results_after, want);
    return added;
  }

  workspace::testing::TempTree tree_;
  std::unique_ptr<workspace::FS> fs_;
};

// Each row names a committed report, the atoms and attempt to annotate it with, and what is
// expected before and after.
TEST_F(RealReportsTest, CommittedReports) {
  struct TestCase {
    const char* file;
    std::vector<std::string> atoms;
    int64_t attempt;
    std::vector<std::string> want_results;
    std::vector<milliseconds> want_times;
    std::vector<std::string> want_added;
  };
  // Attempt 0 leaves no attempt property, so the first report's annotations carry no "#". In the
  // second, attempt 2 gives "#2"; the atom for pkg/other matches nothing and the pkg/util case
  // matches no atom, so four cases yield three annotations.
  const TestCase kCases[] = {
      {"surefire.xml",
       {"com.example.CalculatorTest"},
       0,
       {"com.example.CalculatorTest|addsNumbers|success|",
        "com.example.CalculatorTest|dividesByZero|failure|",
        "com.example.CalculatorTest|subtracts|failure|",
        "com.example.CalculatorTest|multipliesLater|skipped|"},
       {milliseconds(4), milliseconds(11), milliseconds(2), milliseconds(0)},
       {"com.example.CalculatorTest", "com.example.CalculatorTest", "com.example.CalculatorTest",
        "com.example.CalculatorTest"}},
      {"gotestsum.xml",
       {"example.com/app/pkg/store", "example.com/app/pkg/other"},
       2,
       {"example.com/app/pkg/store|TestPut|success|", "example.com/app/pkg/store|TestGet|failure|",
        "example.com/app/pkg/store|TestGet/sub_case|skipped|",
        "example.com/app/pkg/util|TestTrim|success|"},
       {milliseconds(10), milliseconds(20), milliseconds(0), milliseconds(0)},
       {"example.com/app/pkg/store#2", "example.com/app/pkg/store#2",
        "example.com/app/pkg/store#2"}},
  };
  for (const TestCase& c : kCases) {
    SCOPED_TRACE(c.file);
    const std::string path = tree_.Path(c.file);
    // Annotating changes the file, so the test works on a copy and the committed report stays as
    // it is.
    std::filesystem::copy_file(std::string(TT_TESTRESULTS_TESTDATA) + "/" + c.file, path);
    const TestResults results = MustRead(path);
    EXPECT_EQ(Brief(results), c.want_results);
    std::vector<milliseconds> times;
    for (const TestResult r : results) {
      times.push_back(std::chrono::duration_cast<milliseconds>(r.run_time));
    }
    EXPECT_EQ(times, c.want_times);
    EXPECT_EQ(AnnotateAndCheck(path, c.atoms, c.attempt), c.want_added);
  }
}

TEST_F(RealReportsTest, SurefireMessages) {
  // The messages are not part of the results, but the scanner must compose them right.
  const std::string path = std::string(TT_TESTRESULTS_TESTDATA) + "/surefire.xml";
  const std::string doc = ReadFile(path);
  xml::StringSource src(doc);
  std::vector<std::string> messages;
  std::vector<base::Error> errs =
      ExtractXML(base::Context::Background(), &src, [&](const junit::Case& c) -> base::Error {
        // Copied, since the case is valid only during the call.
        messages.push_back(c.message);
        return nullptr;
      });
  EXPECT_TRUE(errs.empty());
  // The second message is one string made of two pieces with nothing between them: "dividing"
  // follows directly on the closing parenthesis of the stack trace. A case without a message gives
  // an empty string, so there is one entry per case.
  EXPECT_THAT(messages, ::testing::ElementsAre(
                            "",
                            "java.lang.ArithmeticException: / by zero\n\tat "
                            "com.example.Calculator.divide(Calculator.java:12)\n\tat "
                            "com.example.CalculatorTest.dividesByZero(CalculatorTest.java:25)"
                            "dividing 1 by 0 & hoping for <infinity>",
                            // The message attribute occurs in the text, so the text alone is kept.
                            "org.opentest4j.AssertionFailedError: expected: <3> but was: <4>\n\tat "
                            "com.example.CalculatorTest.subtracts(CalculatorTest.java:31)",
                            "not implemented yet"));
}


// Runs the installed pytest, so the report has the form of whatever version is present; without
// pytest the test is skipped.
TEST_F(RealReportsTest, Pytest) {
  const std::string python = workspace::testing::PythonWith("pytest");
  if (python.empty()) GTEST_SKIP() << "python3 -m pytest is not available";
  // The "<&>" in the assertion message must be escaped in XML, so the annotation has to carry
  // escaped text through unchanged.
  tree_.Write("repo/tests/test_sample.py", R"(import pytest


def test_pass():
    print("some output")


def test_fail():
    assert 1 == 2, "one is not two <&>"


@pytest.mark.skip(reason="not today")
def test_skip():
    pass


class TestGroup:
    def test_method(self):
        pass
)");
  const std::string report = tree_.Path("out/report.xml");
  // Running from repo with a relative path makes pytest derive the class name "tests.test_sample".
  // The cache plugin is switched off so that it writes nothing into the workspace, and the output
  // goes to a log that is shown if no report appears.
  const std::string cmd = fmt::format(
      "cd '{}' && {} -m pytest -q -p no:cacheprovider --junit-xml='{}' tests/test_sample.py "
      ">'{}' 2>&1",
      tree_.Path("repo"), python, report, tree_.Path("pytest.log"));
  std::system(cmd.c_str());  // fails: one of the tests does
  // The exit status says nothing here, so the existence of the report decides whether pytest ran.
  ASSERT_TRUE(std::filesystem::exists(report)) << ReadFile(tree_.Path("pytest.log"));

  const TestResults results = MustRead(report);
  EXPECT_EQ(Brief(results), (std::vector<std::string>{
                                "tests.test_sample|test_pass|success|",
                                "tests.test_sample|test_fail|failure|",
                                "tests.test_sample|test_skip|skipped|",
                                "tests.test_sample.TestGroup|test_method|success|",
                            }));
  // An atom must equal the whole name. "tests.test_sample.TestGroup" only begins with it, so the
  // method's case stays unannotated and three entries are expected for four cases.
  EXPECT_EQ(AnnotateAndCheck(report, {"tests.test_sample"}, 1),
            (std::vector<std::string>{"tests.test_sample#1", "tests.test_sample#1",
                                      "tests.test_sample#1"}));
}

}  // namespace
}  // namespace testresults
