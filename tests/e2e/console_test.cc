// What the program's own console lines look like: colour and NO_COLOR, and the plain words
// beside a runner's exit status.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace e2e
