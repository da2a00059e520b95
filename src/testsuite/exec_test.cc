/*
 * Runs RunTestAtoms with shell commands in a temporary tree and checks its results, its error, the
 * console text and the files left behind. The fixture holds the tree, the file system over it and
 * a suite whose JUnit path lies inside the tree. Tests either go through Run, which prefixes the
 * command and makes a new console, or set console_ and suite_.run themselves. Report paths are
 * numbered from the suite's counter, so expecting reports/junit-1.xml relies on that counter being
 * 0 when the command is built.
 */
#include "testsuite/exec.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "console/test_util.h"
#include "testsuite/test_util.h"
#include "workspace/test_util.h"

namespace testsuite {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using console::testing::Console;
using testsuite::testing::ShellCommand;
using testsuite::testing::ReadAll;

// A report in which every given atom passed.
std::string PassingReport(const std::vector<std::string>& atoms) {
  // Names go in unescaped, and one caller puts the result between single quotes in a shell
  // command, so atoms must hold neither XML special characters nor quotes.
  std::string xml = "<testsuite>";
  for (const std::string& atom : atoms) xml += "<testcase name=\"" + atom + "\"/>";
  return xml + "</testsuite>";
}

class RunTestAtomsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto fs = workspace::NewFS(tree_.path(), tree_.path());
    ASSERT_TRUE(fs.ok()) << fs.error().Message();
    fs_ = std::move(fs).value();
    suite_.name = "unit";
    // The command is not handed this path as it stands: with the counter at 0 it gets
    // reports/junit-1.xml.
    suite_.outputs.junit = tree_.Path("reports/junit.xml");
  }

  // Runs command (atoms on standard input, handed the JUnit path) for atoms with a fresh console.
  AtomsRun Run(const std::string& command, const std::vector<std::string>& atoms) {
    console_ = std::make_unique<Console>();
    // cat drains the atoms from standard input. The shell's no-op ":" mentions the report path
    // without writing to it, so a command such as "exit 2" still counts as one with a JUnit
    // output.
    suite_.run = ShellCommand("cat > /dev/null; : << outputs.junit >>; " + command);
    return RunTestAtoms(base::Context::Background(), console_->logger, *fs_, suite_, atoms, 0);
  }

  // Declared before fs_, so the directory outlives the file system opened on it.
  workspace::testing::TempTree tree_;
  std::unique_ptr<workspace::FS> fs_;
  Testsuite suite_;
  std::unique_ptr<Console> console_;
};

TEST_F(RunTestAtomsTest, AReportLeftByAnEarlierRunIsNeverReadAsThisOne) {
  struct Case {
    const char* name;
    std::string command;
    size_t results;
    bool failed;
    std::string no_results;  // the console line, or empty for none
  };
  const std::string write_a = "echo '" + PassingReport({"a"}) + "' > << outputs.junit >>; ";
  const Case kCases[] = {
      {"crashes before its report", "exit 2", 0, true,
       "==> 2 test atoms produced no results: a, b\n"},
      {"stops after the first atom", write_a + "exit 1", 1, true,
       "==> 1 test atoms produced no results: b\n"},
      // A passing command that leaves out an atom is not taken as having stopped early.
      {"passes without b", write_a + "exit 0", 1, false, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Without the reset the second case would be handed junit-2.xml, and the report planted at
    // junit-1.xml would no longer be in its way.
    suite_.junit_file_counter = 0;  // numbers start at 1 in every process
    // Were this file read, the crashing case would show 2 results instead of 0, and b would pass
    // in the case that stops after a.
    tree_.Write("reports/junit-1.xml", PassingReport({"a", "b"}));
    tree_.Write("reports/junit.xml", "mine");
    tree_.Write("reports/junit-2.xml", "mine too");

    // The repeated atom is deliberate: the crashing case expects "2 test atoms", so a is counted
    // and named once.
    AtomsRun ran = Run(c.command, {"a", "b", "a"});
    EXPECT_EQ(ran.results.size(), c.results);
    EXPECT_EQ(ran.err.ok(), !c.failed) << ran.err.Message();
    if (c.no_results.empty()) {
      EXPECT_THAT(console_->Err(), Not(HasSubstr("produced no results")));
    } else {
      EXPECT_THAT(console_->Err(), HasSubstr(c.no_results));
    }
    // The planted file is gone in every case; one exists afterwards only where the command wrote
    // its own.
    EXPECT_EQ(std::filesystem::exists(tree_.Path("reports/junit-1.xml")), c.results > 0);
    // Only the path handed to the command is cleared.
    EXPECT_EQ(ReadAll(tree_.Path("reports/junit.xml")), "mine");
    EXPECT_EQ(ReadAll(tree_.Path("reports/junit-2.xml")), "mine too");
  }
  EXPECT_THAT(console_->Out(), Not(HasSubstr("Unable to remove")));
}

// A command that writes no report is judged by its exit status alone; nothing names an empty
// path.
TEST_F(RunTestAtomsTest, ACommandWithoutAReportSaysSo) {
  // Run is not used here because its prefix mentions outputs.junit, which is what this command
  // must lack.
  console_ = std::make_unique<Console>();
  suite_.run = ShellCommand("cat > /dev/null");
  AtomsRun ran = RunTestAtoms(base::Context::Background(), console_->logger, *fs_, suite_, {"a"}, 0);
  EXPECT_TRUE(ran.err.ok()) << ran.err.Message();
  EXPECT_TRUE(ran.results.empty());
  EXPECT_THAT(console_->Out(), HasSubstr("==> No test results to read: the run command writes no "
                                         "JUnit report (<< outputs.junit >>)\n"));
  EXPECT_THAT(console_->Out() + console_->Err(), Not(HasSubstr("from :")));
}

// A run command writing go's events gets its JUnit report made from them, at the numbered path.
TEST_F(RunTestAtomsTest, GoEventsBecomeTheReport) {
  console_ = std::make_unique<Console>();
  suite_.outputs.go_test_json = tree_.Path("events/go.json");
  // printf repeats its format for each argument, giving two lines: one event for TestA and one for
  // the package p.
  suite_.run = ShellCommand(
      "cat > /dev/null; printf '%s\\n' '{\"Action\":\"fail\",\"Package\":\"p\",\"Test\":\"TestA\"}' "
      "'{\"Action\":\"fail\",\"Package\":\"p\"}' > << outputs.go-test-json >>; exit 1");
  AtomsRun ran = RunTestAtoms(base::Context::Background(), console_->logger, *fs_, suite_, {"p"}, 0);
  EXPECT_FALSE(ran.err.ok());
  // The package's own fail event adds no result, so two events make one.
  ASSERT_EQ(ran.results.size(), 1u);
  EXPECT_EQ(ran.results[0].test_name, "TestA");
  EXPECT_EQ(ran.results[0].result, testresults::Outcome::kFailure);
  // Annotated as any report is.
  EXPECT_THAT(ReadAll(tree_.Path("reports/junit-1.xml")),
              HasSubstr("<property name=\"com.tarnwick.test-atom\" value=\"p\"/>"));
  // The events path is numbered like the report's: go.json becomes go-1.json.
  EXPECT_TRUE(std::filesystem::exists(tree_.Path("events/go-1.json")));
  EXPECT_THAT(console_->Out(), HasSubstr("--- FAIL: TestA (0.00s)\n"));
}

TEST_F(RunTestAtomsTest, ANoResultsLineNamesTenAtomsAtMost) {
  std::vector<std::string> atoms;
  // Zero padding keeps t01 to t12 in the same order whether they are listed as given or sorted.
  for (int i = 1; i <= 12; ++i) atoms.push_back(fmt::format("t{:02}", i));
  AtomsRun ran = Run("exit 1", atoms);
  ASSERT_FALSE(ran.err.ok());
  EXPECT_THAT(console_->Err(),
              HasSubstr("==> 12 test atoms produced no results: t01, t02, t03, t04, t05, t06, t07, "
                        "t08, t09, t10 and 2 more\n"));
}

TEST_F(RunTestAtomsTest, ALeftoverThatCannotBeRemovedIsAWarning) {
  // Writing a file below junit-1.xml makes that path a directory, which unlink refuses to remove.
  tree_.Write("reports/junit-1.xml/inside", "");
  AtomsRun ran = Run("exit 1", {"a"});
  // The match stops after "unlink " because the system's reason for refusing a directory differs
  // between platforms.
  EXPECT_THAT(console_->Out(), HasSubstr("--> Unable to remove leftover output file " +
                                         tree_.Path("reports/junit-1.xml") + ": unlink "));
  EXPECT_THAT(console_->Err(), HasSubstr("==> 1 test atoms produced no results: a\n"));
}

}  // namespace
}  // namespace testsuite
