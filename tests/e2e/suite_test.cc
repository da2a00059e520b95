// Reading the suite file as a new user meets it: missing suites, YAML mistakes, and the flags that
// remote impact data needs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/e2e/harness.h"

namespace e2e {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The file holds two valid suites and neither is called e2e, so the failure comes from the name
// lookup and not from parsing.
TEST(SuiteFileTest, UnknownSuiteNameFails) {
  TempRepo repo;
  repo.WriteFile(".tarnwick/test-suites.yml",
                 "name: unit\ndiscover: ls\nrun: make\n---\nname: lint\ndiscover: ls\nrun: make\n");
  RunResult r = RunProgram({"e2e"}, repo.path());
  EXPECT_EQ(r.exit_code, 1);
  // An ASSERT, since indexing the first line of an empty vector would be undefined; r.err is
  // printed to show what came instead.
  ASSERT_FALSE(r.ErrLines().empty()) << r.err;
  EXPECT_EQ(r.ErrLines()[0], "==> Failed to read test suite: test suite not found");
}

TEST(SuiteFileTest, YamlSyntaxErrorShowsExcerptWithCaret) {
  TempRepo repo;
  repo.WriteFile(".tarnwick/test-suites.yml",
                 "name: unit\ndiscover: ls\nrun: \"make\" test\nlater: x\n");
  RunResult r = RunProgram({"unit"}, repo.path());
  EXPECT_EQ(r.exit_code, 1);
  std::vector<std::string> lines = r.ErrLines();
  // Five lines are indexed below: the message, three lines of excerpt and the caret.
  ASSERT_GE(lines.size(), 5u) << r.err;
  // Only the prefix is compared, so the parser's own wording after the line number is left open.
  EXPECT_THAT(lines[0], ::testing::StartsWith("==> Failed to read test suite: yaml: line 3: "));
  EXPECT_EQ(lines[1], "name: unit");
  EXPECT_EQ(lines[2], "discover: ls");
  // The excerpt stops at the failing line: the caret comes straight after it, with no "later: x"
  // between.
  EXPECT_EQ(lines[3], "run: \"make\" test");
  // The stray text after the quoted scalar starts at column 13.
  EXPECT_EQ(lines[4], std::string(12, ' ') + "^");
}

TEST(SuiteFileTest, RemoteImpactDataNeedsTokenAndProjectBeforeAnyCommand) {
  TempRepo repo;
  // All three commands only touch a marker file, so a marker's absence proves that its command did
  // not run.
  repo.WriteFile(".tarnwick/test-suites.yml",
                 "name: unit\ndiscover: touch discovered\nrun: touch ran\n"
                 "analysis: touch analysed << outputs.lcov >>\n"
                 "options:\n  test-impact-analysis: true\n");
  RunResult r = RunProgram({"unit"}, repo.path());
  EXPECT_EQ(r.exit_code, 1);
  // ElementsAre wants exactly these two lines, with both missing flags named in one message.
  EXPECT_THAT(r.ErrLines(),
              ElementsAre("==> Missing required flags when '--local' is not set: "
                          "--tarnwick-token=STRING, --project-id=UUID",
                          "==> Run 'tarnwick setup' to configure the Tarnwick CLI and fetch test "
                          "selection data, or use the '--local' flag to use the locally stored "
                          "test selection data."));
  // Not even discovery has run, so the flags are checked before the first command.
  EXPECT_FALSE(repo.Exists("discovered"));
  EXPECT_FALSE(repo.Exists("ran"));

  // A token alone still misses the project.
  RunResult token_only = RunProgram({"unit"}, repo.path(), {{"TARNWICK_TOKEN", "t"}});
  // The token comes from the environment here and counts like the flag: only --project-id is still
  // listed.
  EXPECT_THAT(token_only.ErrLines(),
              Contains("==> Missing required flags when '--local' is not set: --project-id=UUID"));

  // With --local the flags are not needed.
  RunResult local = RunProgram({"unit", "--local"}, repo.path());
  EXPECT_THAT(local.err, ::testing::Not(HasSubstr("Missing required flags")));
}

TEST(SuiteFileTest, MisspeltKeysAreWarnedAboutAndTheRunGoesOn) {
  TempRepo repo;
  repo.WriteFile(".tarnwick/test-suites.yml",
                 "name: lint\ndiscover: echo a\nrun: touch linted\nrnu: x\n---\n"
                 "name: unit\n"
                 "discover: echo a\n"
                 "run:\n"
                 "  command: touch ran\n"
                 "  enviroment: {A: b}\n"
                 "options:\n"
                 "  test-impact-analysys: true\n");
  // Were the misspelt option taken as the suggested one, impact analysis would be on, and this run
  // without --local would stop for want of a token and project.
  RunResult r = RunProgram({"unit"}, repo.path());
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(repo.Exists("ran"));
  std::vector<std::string> warnings;
  for (const std::string& line : r.OutLines()) {
    if (line.starts_with("--> Unknown key")) warnings.push_back(line);
  }
  // Only the suite being run is warned about; the other document's mistake is not.
  EXPECT_THAT(warnings,
              ElementsAre("--> Unknown key \"enviroment\" in run of test suite 'unit' (line 10), "
                          "did you mean \"environment\"?",
                          "--> Unknown key \"test-impact-analysys\" in options of test suite "
                          "'unit' (line 12), did you mean \"test-impact-analysis\"?"));
  EXPECT_EQ(r.err, "");
}

TEST(SuiteFileTest, ValidationFailureNamesTheField) {
  TempRepo repo;
  repo.WriteFile(".tarnwick/test-suites.yml",
                 "name: unit\ndiscover: ls\nrun: make\noptions:\n  timeout: 90m\n");
  RunResult r = RunProgram({"unit"}, repo.path());
  EXPECT_EQ(r.exit_code, 1);
  ASSERT_FALSE(r.ErrLines().empty());
  // The 'max' tag shows that 90m was understood as a value and turned down for its size.
  EXPECT_EQ(r.ErrLines()[0],
            "==> Failed to read test suite: Key: 'Testsuite.options.timeout' Error:Field "
            "validation for 'timeout' failed on the 'max' tag");
}

}  // namespace
}  // namespace e2e
