// The doctor in plain mode (standard output not a terminal), and the guides a failed run prints.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace e2e {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// The lines of the checks: "checking ..." and the mark lines, up to the first guide or step.
std::vector<std::string> CheckLines(const std::string& out) {
  // The text is split without StripColor, so the exact comparisons made on the result also fail
  // when a check line carries a colour code. Empty output gives an empty vector.
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    // A last line without a line feed runs to the end of the text; start then lands one past the
    // size and the loop ends.
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(start, end - start);
    start = end + 1;
    // Guides and next steps open with a heading, so the first '#' ends the checklist. Lines before
    // it are kept even when blank.
    if (line.starts_with("#")) break;
    lines.push_back(line);
  }
  return lines;
}

TEST(DoctorTest, ExampleProjectPassesEveryCheck) {
  if (!Have("pytest")) GTEST_SKIP() << "pytest is not installed";
  TempRepo repo;
  CopyExample(repo);
  RunResult r = RunProgram({"unit", "--doctor"}, repo.path());
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  // ElementsAre pins the whole list and its order. The skipped file-mapper check has its own mark,
  // 'ø', and still counts: the seven "checking" lines here are the 7 of "Ran 7 checks" below.
  EXPECT_THAT(
      CheckLines(r.out),
      ElementsAre("checking test-suite configuration exists...",
                  "✓ test-suite configuration exists", "checking detect test runner...",
                  "✓ detect test runner", "checking test-suite configuration is valid...",
                  "✓ test-suite configuration is valid",
                  "checking discover command can discover test atoms...",
                  "✓ discover command can discover test atoms", "   - Discovered 3 test atoms",
                  "checking run command can run discovered test atoms...",
                  "✓ run command can run discovered test atoms", "   - Ran 3 test atoms",
                  "checking file-mapper command can map test atoms to files...",
                  "ø file-mapper command can map test atoms to files: check skipped: all "
                  "test atoms are files, file-mapper is not needed",
                  "checking analysis command can analyze test atoms...",
                  "✓ analysis command can analyze test atoms",
                  "   - 3 test atoms are impacted by source files"));
  // Analysis is on, but without a token nothing is stored at the service: three next steps.
  const std::vector<std::string> lines = r.OutLines();
  EXPECT_THAT(lines, Contains("# Next Steps"));
  EXPECT_THAT(lines, Contains("## Generate CI impact data"));
  EXPECT_THAT(lines, Contains("## Enable dynamic test splitting"));
  EXPECT_THAT(lines, Contains("## Enable auto rerun failed tests"));
  EXPECT_THAT(lines, Not(Contains("## Enable test impact analysis")));
  // Checked on the raw text, which pins the blank line on either side and proves that nothing is
  // printed after it.
  EXPECT_TRUE(r.out.ends_with("\n  Done! Ran 7 checks.\n\n")) << r.out;
  EXPECT_EQ(r.err, "");
  // The doctor's store files; a real run's are left alone.
  EXPECT_TRUE(repo.Exists(".tarnwick/impact-doctor-unit.json"));
  EXPECT_FALSE(repo.Exists(".tarnwick/impact.json"));
}

TEST(DoctorTest, RepositoryWithoutSuiteFileGetsTheCreateConfigGuide) {
  TempRepo repo;
  // The only file in the repository, and so the only trace of a test runner there.
  repo.WriteFile("pyproject.toml", "[project]\nname = \"x\"\n");
  RunResult r = RunProgram({"unit", "--doctor"}, repo.path());
  // A failed check leaves the doctor's exit status at 0; an ordinary run without a suite file
  // exits with 1.
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const std::vector<std::string> lines = r.OutLines();
  // Exactly two lines: the first failed check ends the checklist, and the other six are not
  // started.
  EXPECT_THAT(CheckLines(r.out), ElementsAre("checking test-suite configuration exists...",
                                             "✗ test-suite configuration exists"));
  EXPECT_THAT(lines, Contains("# The 'test-suites.yml' file was not found in the current "
                              "directory (or any parent directory)"));
  // Examples for the runner detected in the working directory.
  EXPECT_THAT(lines, Contains("### pytest"));
  EXPECT_THAT(r.out, Not(HasSubstr("An unexpected error occurred")));
  EXPECT_THAT(r.out, Not(HasSubstr("checking detect test runner")));
}

TEST(DoctorTest, FailingDiscoverShowsTheExitGuideWithItsStandardError) {
  TempRepo repo;
  // The discover command writes one line to standard error before it fails, so the test can follow
  // where that line ends up.
  repo.WriteFile(".tarnwick/test-suites.yml",
                 "name: unit\n"
                 "discover: echo 'no runner installed' >&2; exit 3\n"
                 "run: echo << outputs.junit >>\n");
  RunResult r = RunProgram({"unit", "--doctor"}, repo.path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const std::vector<std::string> lines = r.OutLines();
  EXPECT_THAT(lines, Contains("✗ discover command can discover test atoms"));
  EXPECT_THAT(lines, Contains("# The discover command exited with a non-zero exit code."));
  EXPECT_THAT(lines, Contains("## Standard error"));
  EXPECT_THAT(lines, Contains("    no runner installed"));
  // A failure with a guide of its own must not also be reported under the general heading, and the
  // run check must not start after it.
  EXPECT_THAT(r.out, Not(HasSubstr("An unexpected error occurred")));
  EXPECT_THAT(r.out, Not(HasSubstr("checking run command")));
  // The command's standard error went into the guide, not to the terminal.
  EXPECT_THAT(r.err, Not(HasSubstr("no runner installed")));
}

TEST(DoctorTest, FailedRunPrintsTheGuidesOfItsErrorAsErrorLines) {
  TempRepo repo;
  repo.WriteFile(".tarnwick/test-suites.yml",
                 "name: unit\ndiscover: echo a\nrun: echo << outputs.junit >>\n---\n"
                 "name: integration\ndiscover: echo a\nrun: echo << outputs.junit >>\n");
  // The suite file holds two YAML documents, and the name asked for is in neither.
  RunResult r = RunProgram({"e2e"}, repo.path());
  EXPECT_EQ(r.exit_code, 1);
  const std::vector<std::string> err = r.ErrLines();
  // Each search starts where the one before it stopped, which proves the order: the error line,
  // then the guide's title, then its list of suites. Only the title is expected behind an arrow;
  // "## Found test suites" has to match a whole line without one.
  const auto failed =
      std::find(err.begin(), err.end(), "==> Failed to read test suite: test suite not found");
  ASSERT_NE(failed, err.end()) << r.err;
  const auto guide = std::find(failed, err.end(), "==> # The test suite e2e could not be found.");
  ASSERT_NE(guide, err.end()) << r.err;
  EXPECT_THAT(std::vector<std::string>(guide, err.end()), Contains("## Found test suites"));
  EXPECT_THAT(r.err, HasSubstr("'unit', 'integration'"));
}

}  // namespace
}  // namespace e2e
