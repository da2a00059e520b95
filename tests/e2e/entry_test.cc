// The program's front door as a new user meets it: usage errors, help, the version and timeout
// lines, and finding the suite file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/e2e/harness.h"

namespace e2e {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// "HH:MM:SS.mmm " followed by an arrow: the verbose time prefix.
bool IsTimed(const std::string& line) {
  // A 'd' stands for one digit and every other character for itself. "09:41:07.250 ==> Running"
  // passes; "09:41:07 ==> Running" fails at index 8, where a '.' is expected.
  const std::string shape = "dd:dd:dd.ddd ";
  // The shape has 13 characters and the arrow with its space 4, so a line below 17 is refused
  // before it is indexed.
  if (line.size() < shape.size() + 4) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    // The cast is needed because std::isdigit is undefined for negative values, which a byte of a
    // UTF-8 character can have as a plain char.
    if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(line[i]))
                        : line[i] != shape[i]) {
      return false;
    }
  }
  const std::string arrow = line.substr(shape.size(), 4);
  return arrow == "==> " || arrow == "--> ";
}

// Compared as a whole line, so the tests have to be compiled with the same version and build time
// as the program.
const std::string kVersionLine = std::string("==> Running test-suite-subcommand version \"") +
                                 TT_VERSION + "\" built \"" + TT_BUILD_TIME + "\"";

TEST(EntryTest, UsageErrorsExitWith80) {
  TempRepo repo;
  // In order: no suite name, three bad flag values (one given as a separate word), an unknown flag
  // and a second suite name.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"unit", "--project-id=notauuid"},
      {"unit", "--run-tests=some"},
      {"unit", "--analyze-tests", "sometimes"},
      {"unit", "--no-such-flag"},
      {"unit", "other"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    RunResult r = RunProgram(args, repo.path());
    EXPECT_EQ(r.exit_code, 80);
    // Not even the version line may appear, so bad arguments have to be refused before a run
    // announces itself.
    EXPECT_EQ(r.out, "");
    // An ASSERT, because the next line indexes the first element.
    ASSERT_EQ(r.ErrLines().size(), 1u) << r.err;
    EXPECT_THAT(r.ErrLines()[0], StartsWith("testsuite: error: "));
  }
}

TEST(EntryTest, InvalidProjectIdFromEnvironmentIsAUsageError) {
  TempRepo repo;
  // The variable is checked like the flag. This compares the raw text, so the message must also
  // start without a colour code.
  RunResult r = RunProgram({"unit"}, repo.path(), {{"TARNWICK_PROJECT_ID", "nope"}});
  EXPECT_EQ(r.exit_code, 80);
  EXPECT_THAT(r.err, StartsWith("testsuite: error: "));
}

TEST(EntryTest, HelpListsEveryFlag) {
  TempRepo repo;
  for (const char* flag : {"-h", "--help"}) {
    SCOPED_TRACE(flag);
    RunResult r = RunProgram({flag}, repo.path());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_THAT(r.out, HasSubstr("tarnwick subcommand for running test-suites"));
    // Names and texts are matched as substrings, so the columns around them may change, but a text
    // wrapped over two lines would fail. A new flag is covered only once it is added here.
    for (const char* name : {"suite-name",
                             "--analyze-tests",
                             "--test-analysis",
                             "--run-tests",
                             "--select-tests",
                             "--test-selection",
                             "--verbose",
                             "--local",
                             "--doctor",
                             "--tarnwick-token",
                             "--tarnwick-url",
                             "--tarnwick-branch",
                             "--tarnwick-default-branch",
                             "--project-id",
                             "--tarnwick-vcs-type",
                             "--tarnwick-vcs-project",
                             "--tarnwick-vcs-org",
                             "--telemetry-enabled",
                             "TARNWICK_TOKEN",
                             "TARNWICK_TELEMETRY_ENABLED",
                             "all,impacted,none",
                             "verbose output",
                             "Test selection and analysis using local impact data.",
                             "Run the doctor command."}) {
      EXPECT_THAT(r.out, HasSubstr(name));
    }
  }
}

TEST(EntryTest, MissingSuiteFileFailsWithExit1) {
  TempRepo repo;
  RunResult r = RunProgram({"unit"}, repo.path());
  EXPECT_EQ(r.exit_code, 1);
  // The run stops right after these two lines, so any further standard output fails the
  // comparison.
  EXPECT_EQ(r.OutLines(),
            (std::vector<std::string>{kVersionLine, "==> Testsuite timeout: 4h40m0s"}));
  // A final line feed adds no entry of its own, so "message\n\n" counts as two lines, the second
  // one empty.
  ASSERT_EQ(r.ErrLines().size(), 2u) << r.err;
  EXPECT_THAT(r.ErrLines()[0], StartsWith("==> Missing test suite configuration: "));
  EXPECT_THAT(r.ErrLines()[0], HasSubstr(".tarnwick/test-suites.yml"));
  EXPECT_EQ(r.ErrLines()[1], "");  // the message itself ends in a line feed
  // The error line is red.
  EXPECT_THAT(r.err, StartsWith("\x1b[0;31m==>\x1b[0m Missing test suite configuration"));
}

TEST(EntryTest, SuiteFileIsFoundInAnAncestor) {
  TempRepo repo;
  repo.WriteFile(".tarnwick/test-suites.yml", "name: unit\ndiscover: echo a\nrun: echo b\n");
  repo.MakeDir("sub/dir");
  // A directory with the suite file's name does not count as the anchor.
  repo.MakeDir("sub/.tarnwick/test-suites.yml");
  // From sub/dir the search has to pass the directory of the same name in sub and go on to the
  // file at the root. The exit status is left unchecked, as only finding the file matters here.
  RunResult r = RunProgram({"unit"}, repo.Path("sub/dir"));
  EXPECT_THAT(r.err, ::testing::Not(HasSubstr("Missing test suite configuration")));
  EXPECT_THAT(r.OutLines(), Contains(kVersionLine));
}

TEST(EntryTest, VerbosePutsTheTimeInFrontOfEveryLine) {
  TempRepo repo;
  // Without a suite file the run is short but still writes to both streams.
  RunResult r = RunProgram({"unit", "--verbose"}, repo.path());
  EXPECT_EQ(r.exit_code, 1);
  std::vector<std::string> lines = r.OutLines();
  ASSERT_GE(lines.size(), 2u);
  for (const auto& line : lines) EXPECT_TRUE(IsTimed(line)) << line;
  ASSERT_FALSE(r.ErrLines().empty());
  // Only the first error line is looked at: the message ends in a line feed, which leaves an empty
  // second line without a time.
  EXPECT_TRUE(IsTimed(r.ErrLines()[0])) << r.ErrLines()[0];
}

}  // namespace
}  // namespace e2e
