// What the program's own console lines look like: colour and NO_COLOR, and the plain words
// beside a runner's exit status.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/e2e/harness.h"

namespace e2e {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// A run that fails and prints a warning (a misspelt key) and errors (the run command's status).
void FailingRepo(const TempRepo& repo) {
  repo.WriteFile(".tarnwick/test-suites.yml",
                 "name: unit\ndiscover: echo a\nrun: exit 3\noptions:\n  timout: 5m\n");
}

TEST(ConsoleTest, NoColorLeavesOutEveryEscapeByte) {
  TempRepo repo;
  FailingRepo(repo);
  RunResult r = RunProgram({"unit", "--verbose"}, repo.path(), {{"NO_COLOR", "1"}});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.out, HasSubstr("--> Unknown key \"timout\" in options of test suite 'unit'"));
  EXPECT_THAT(r.err, HasSubstr("==> 'run' [2] Tarnwick received a non-zero exit code"));
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
}

TEST(ConsoleTest, ColourStaysOnByDefaultAndWithAnEmptyNoColor) {
  for (const char* value : {"unset", ""}) {
    SCOPED_TRACE(value);
    TempRepo repo;
    FailingRepo(repo);
    std::map<std::string, std::string> env;
    if (std::string(value) != "unset") env["NO_COLOR"] = value;
    RunResult r = RunProgram({"unit"}, repo.path(), env);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_THAT(r.out, HasSubstr("\x1b[0;31m-->\x1b[0m Unknown key \"timout\""));
    EXPECT_THAT(r.err, HasSubstr("\x1b[0;31m==>\x1b[0m 'run' [2]"));
  }
}

TEST(ConsoleTest, PytestStatusGetsItsMeaning) {
  if (!Have("pytest")) GTEST_SKIP() << "pytest is not installed";
  TempRepo repo;
  repo.WriteFile("tests/test_empty.py", "def helper():\n    return 1\n");
  const std::string meaning = "    pytest exit status 5 means no tests were collected";
  struct Case {
    std::string suite;
    std::string status_line;
  };
  const Case cases[] = {
      // The run command collects nothing from the file it is given.
      {"name: py\nrunner: pytest\ndiscover: echo tests/test_empty.py\n",
       "==> 'run' [2] Tarnwick received a non-zero exit code from the test runner: exit status 5"},
      // The default discover command finds no tests at all.
      {"name: py\nrunner: pytest\n",
       "==> 'discover' [1] Tarnwick received a non-zero exit code from the test runner: exit "
       "status 5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.suite);
    repo.WriteFile(".tarnwick/test-suites.yml", c.suite);
    RunResult r = RunProgram({"py"}, repo.path());
    EXPECT_EQ(r.exit_code, 1);
    // The status line stays as it is; the meaning is the line after it.
    const std::vector<std::string> err = r.ErrLines();
    const auto status = std::find(err.begin(), err.end(), c.status_line);
    ASSERT_NE(status, err.end()) << r.err;
    ASSERT_NE(status + 1, err.end()) << r.err;
    EXPECT_EQ(*(status + 1), meaning);
  }
}

}  // namespace
}  // namespace e2e
