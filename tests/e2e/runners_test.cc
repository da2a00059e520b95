// The runner defaults end to end with the real tools: what they learn and what a change then
// selects.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Builds of the default branch run every atom and learn; other builds run what a change impacts.
const std::map<std::string, std::string> kDefaultBranch = {{"TARNWICK_BRANCH", "main"},
                                                           {"TARNWICK_DEFAULT_BRANCH", "main"}};
const std::map<std::string, std::string> kFeatureBranch = {{"TARNWICK_BRANCH", "feature"},
                                                           {"TARNWICK_DEFAULT_BRANCH", "main"}};

// A new file in a package changes what its tests run, whether or not a test covers it; so do a
// file no coverage can see (constants only) and a covered file.
TEST(RunnersTest, GoNewOrChangedSourceFileSelectsItsPackage) {
  if (!Have("go")) GTEST_SKIP() << "go is not installed";
  TempRepo repo, cache;
  repo.WriteFile("go.mod", "module example.com/fx\n\ngo 1.19\n");
  repo.WriteFile("calc/calc.go", "package calc\n\nfunc Add(a, b int) int { return a + b }\n");
  repo.WriteFile("calc/names.go", "package calc\n\nconst Name = \"calc\"\n");
  repo.WriteFile(
      "calc/calc_test.go",
      "package calc\n\nimport \"testing\"\n\n"
      "func TestAdd(t *testing.T) {\n\tif Add(1, 2) != 3 {\n\t\tt.Fatal(\"add\")\n\t}\n}\n\n"
      "func TestTwice(t *testing.T) {\n\tif Twice(2) != 4 {\n\t\tt.Fatal(\"twice\")\n\t}\n}\n");
  repo.WriteFile("calc/twice.go", "package calc\n\nfunc Twice(n int) int {\n\treturn 2 * n\n}\n");
  // A package of tests only.
  repo.WriteFile(
      "suite/suite_test.go",
      "package suite\n\nimport (\n\t\"testing\"\n\n\t\"example.com/fx/calc\"\n)\n\n"
      "func TestSum(t *testing.T) {\n\tif calc.Add(2, 2) != 4 {\n\t\tt.Fatal(\"sum\")\n\t}\n}\n");
  repo.WriteFile(".tarnwick/test-suites.yml",
                 "name: go\nrunner: go\noptions:\n  test-impact-analysis: true\n");

  // Learnt on a branch that is not the default one: the flags ask for it.
  RunResult learn = RunProgram({"go", "--local", "--run-tests=all", "--analyze-tests=all"},
                               repo.path(), GoEnv({}, cache));
  ASSERT_EQ(learn.exit_code, 0) << learn.out << learn.err;
  EXPECT_THAT(learn.out, HasSubstr("Analyzing 2 test atoms"));

  // Nothing changed: nothing runs.
  RunResult same = RunProgram({"go", "--local"}, repo.path(), GoEnv(kFeatureBranch, cache));
  ASSERT_EQ(same.exit_code, 0) << same.out << same.err;
  EXPECT_THAT(same.out, HasSubstr("Selected 0 test atoms, Skipped 2 test atoms"));

  repo.WriteFile("suite/extra.go", "package suite\n\nfunc init() { panic(\"boom\") }\n");
  RunResult added = RunProgram({"go", "--local"}, repo.path(), GoEnv(kFeatureBranch, cache));
  EXPECT_EQ(added.exit_code, 1) << added.out << added.err;
  EXPECT_THAT(added.out, HasSubstr("- 1 test atoms impacted by new files"));
  EXPECT_THAT(added.out, HasSubstr("Selected 1 test atoms, Skipped 1 test atoms"));
  EXPECT_THAT(added.out, HasSubstr("panic: boom"));

  std::filesystem::remove(repo.Path("suite/extra.go"));
  repo.WriteFile("calc/names.go", "package calc\n\nconst Name = \"sums\"\n");
  RunResult changed = RunProgram({"go", "--local"}, repo.path(), GoEnv(kFeatureBranch, cache));
  EXPECT_EQ(changed.exit_code, 0) << changed.out << changed.err;
  EXPECT_THAT(changed.out, HasSubstr("- 1 test atoms impacted by modified files"));
  EXPECT_THAT(changed.out, HasSubstr("ok  \texample.com/fx/calc"));

  // A change to a file that only one package's tests cover runs that package.
  repo.WriteFile("calc/names.go", "package calc\n\nconst Name = \"calc\"\n");
  repo.WriteFile("calc/twice.go", "package calc\n\nfunc Twice(n int) int {\n\treturn n + n\n}\n");
  RunResult covered = RunProgram({"go", "--local"}, repo.path(), GoEnv(kFeatureBranch, cache));
  EXPECT_EQ(covered.exit_code, 0) << covered.out << covered.err;
  EXPECT_THAT(covered.out, HasSubstr("- 1 test atoms impacted by modified files"));
  EXPECT_THAT(covered.out, HasSubstr("Selected 1 test atoms, Skipped 1 test atoms"));
  EXPECT_THAT(covered.out, HasSubstr("example.com/fx/calc"));
}

// Coverage measured without a source also covers code outside the repository (here a module
// that conftest.py imports from a sibling directory; on Debian also the interpreter's site
// files): the learning run of a healthy suite passes and learns the repository's files.
TEST(RunnersTest, PytestLearnsWithCoverageOutsideTheRepository) {
  if (!Have("pytest")) GTEST_SKIP() << "pytest is not installed";
  TempRepo repo, outside;
  outside.WriteFile("sitehelper.py", "def ready():\n    return True\n");
  repo.WriteFile("conftest.py",
                 "import os\nimport sys\n\nsys.path.insert(0, os.path.dirname(__file__))\n"
                 "sys.path.insert(0, " +
                     nlohmann::json(outside.path()).dump() +
                     ")\n"
                     "import sitehelper\n\nassert sitehelper.ready()\n");
  repo.WriteFile("calc/__init__.py", "");
  repo.WriteFile("calc/ops.py", "def add(a, b):\n    return a + b\n");
  repo.WriteFile("calc/text.py", "def shout(s):\n    return s.upper()\n");
  repo.WriteFile("tests/test_ops.py",
                 "from calc.ops import add\n\n\ndef test_add():\n    assert add(1, 2) == 3\n");
  repo.WriteFile(
      "tests/test_text.py",
      "from calc.text import shout\n\n\ndef test_shout():\n    assert shout('a') == 'A'\n");
  repo.WriteFile(".tarnwick/test-suites.yml",
                 "name: py\nrunner: pytest\noutputs:\n  junit: reports/junit.xml\n"
                 "options:\n  test-impact-analysis: true\n");

  RunResult learn = RunProgram({"py", "--local", "--verbose"}, repo.path(), kDefaultBranch);
  ASSERT_EQ(learn.exit_code, 0) << learn.out << learn.err;
  EXPECT_THAT(learn.out + learn.err, Not(HasSubstr("error analysing data")));
  EXPECT_THAT(learn.out,
              HasSubstr("covered files outside the workspace for test tests/test_ops.py"));
  EXPECT_THAT(learn.out, HasSubstr(outside.Path("sitehelper.py")));
  const nlohmann::json impact =
      nlohmann::json::parse(repo.ReadFile(".tarnwick/impact-default.json"));
  EXPECT_EQ(impact["edges"].size(), 2u) << impact.dump();
  std::vector<std::string> paths;
  for (const auto& [id, file] : impact["files"].items()) paths.push_back(file["path"]);
  EXPECT_THAT(paths, ::testing::Contains("calc/ops.py"));
  for (const std::string& path : paths) EXPECT_THAT(path, Not(HasSubstr("sitehelper")));

  repo.WriteFile("calc/ops.py", "def add(a, b):\n    return b + a\n");
  RunResult changed = RunProgram({"py", "--local"}, repo.path(), kFeatureBranch);
  EXPECT_EQ(changed.exit_code, 0) << changed.out << changed.err;
  EXPECT_THAT(changed.out, HasSubstr("- 1 test atoms impacted by modified files"));
  EXPECT_THAT(changed.out, HasSubstr("Selected 1 test atoms, Skipped 1 test atoms"));
}

// The impactors of each atom in the impact data, as sorted paths.
std::map<std::string, std::vector<std::string>> LearnedImpactors(const TempRepo& repo) {
  const nlohmann::json impact =
      nlohmann::json::parse(repo.ReadFile(".tarnwick/impact-default.json"));
  std::map<std::string, std::vector<std::string>> learned;
  for (const auto& [atom, ids] : impact["edges"].items()) {
    std::vector<std::string>& paths = learned[atom];
    for (const auto& id : ids) paths.push_back(impact["files"][id.get<std::string>()]["path"]);
    std::sort(paths.begin(), paths.end());
  }
  return learned;
}

// One pytest run with measured contexts, read from coverage.py's own data file, learns what one
// pytest per test file learns with a baseline of the collection: import-time lines (conftest.py's
// for test_add.py) count for no test, a fixture's lines count for the tests that use it; then a
// change to each module selects the same tests.
TEST(RunnersTest, PytestOnePassLearnsWhatPerFileAnalysisLearnsWithABaseline) {
  if (!Have("pytest")) GTEST_SKIP() << "pytest is not installed";
  auto fixture = [](const TempRepo& repo, const std::string& suite) {
    repo.WriteFile("calc/__init__.py", "");
    repo.WriteFile("calc/add.py", "def add(a, b):\n    return a + b\n");
    repo.WriteFile("calc/mul.py", "def mul(a, b):\n    return a * b\n");
    repo.WriteFile("conftest.py",
                   "import pytest\n\nfrom calc.add import add\n\n\n"
                   "@pytest.fixture\ndef three():\n    return add(1, 2)\n");
    repo.WriteFile("tests/test_add.py",
                   "from calc.add import add\n\n\ndef test_add():\n    assert add(1, 2) == 3\n");
    repo.WriteFile(
        "tests/test_mul.py",
        "from calc.mul import mul\n\n\ndef test_mul(three):\n"
        "    assert mul(three, 2) == 6\n\n\ndef test_one():\n    assert mul(1, 1) == 1\n");
    repo.WriteFile(".tarnwick/test-suites.yml",
                   "name: py\nrunner: pytest\noutputs:\n  junit: reports/junit.xml\n"
                   "options:\n  test-impact-analysis: true\n"
                   // Found and "run" without starting pytest: the analysis is the point.
                   "discover: find tests -name 'test_*.py' | sort\n"
                   "run: echo 'running' << test.atoms >>\n" +
                       suite);
  };
  TempRepo per_file, one_pass;
  // Coverage of the repository alone (--cov=.): measuring pytest's own files too is slow.
  fixture(per_file,
          "analysis: pytest -q --cov=. --cov-report=lcov:<< outputs.lcov >> << test.atoms >>\n"
          "analysis-baseline: pytest -q --cov=. --cov-report=lcov:<< outputs.lcov >> "
          "--collect-only\n");
  fixture(one_pass,
          "analysis: COVERAGE_FILE=\"<< outputs.tarnwick-coverage >>\" pytest -q --cov=. "
          "--cov-context=test --cov-report= << test.atoms >>\n"
          "analysis-baseline: COVERAGE_FILE=\"<< outputs.tarnwick-coverage >>\" pytest -q "
          "--cov=. --cov-report= --collect-only\n");

  // Learning alone: the tests need not run first.
  const std::vector<std::string> learn = {"py", "--local", "--run-tests=none",
                                          "--analyze-tests=all"};
  RunResult learn_per_file = RunProgram(learn, per_file.path(), kDefaultBranch);
  ASSERT_EQ(learn_per_file.exit_code, 0) << learn_per_file.out << learn_per_file.err;
  RunResult learn_one_pass = RunProgram(learn, one_pass.path(), kDefaultBranch);
  ASSERT_EQ(learn_one_pass.exit_code, 0) << learn_one_pass.out << learn_one_pass.err;
  EXPECT_THAT(learn_one_pass.out,
              HasSubstr("Running impact analysis for tests/test_add.py, tests/test_mul.py\n"));
  const std::map<std::string, std::vector<std::string>> want = {
      {"tests/test_add.py", {"calc/add.py", "tests/test_add.py"}},
      {"tests/test_mul.py", {"calc/add.py", "calc/mul.py", "conftest.py", "tests/test_mul.py"}}};
  EXPECT_EQ(LearnedImpactors(per_file), want);
  EXPECT_EQ(LearnedImpactors(one_pass), want);

  // The same data selects the same tests; the one-pass repository shows it for each module.
  struct Change {
    std::string file;
    std::string content;
    std::string running;
  };
  const Change kChanges[] = {
      {"calc/add.py", "def add(a, b):\n    return b + a\n",
       "running tests/test_add.py tests/test_mul.py"},
      {"calc/mul.py", "def mul(a, b):\n    return b * a\n", "running tests/test_mul.py"},
  };
  for (const Change& c : kChanges) {
    SCOPED_TRACE(c.file);
    const std::string before = one_pass.ReadFile(c.file);
    one_pass.WriteFile(c.file, c.content);
    RunResult changed = RunProgram({"py", "--local"}, one_pass.path(), kFeatureBranch);
    EXPECT_EQ(changed.exit_code, 0) << changed.out << changed.err;
    EXPECT_THAT(changed.out, HasSubstr("\n" + c.running + "\n"));
    one_pass.WriteFile(c.file, before);
  }
}

// A jest project as a plain install leaves it: jest and jest-junit in node_modules/.bin, not on
// PATH. Its node_modules links to the one scripts/install-deps installs for these tests (make test
// runs it): CI must have it, elsewhere the tests are skipped without it, as for the other runners.
class JestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::filesystem::path modules =
        std::filesystem::path(TT_SOURCE_DIR) / "tests/e2e/node/node_modules";
    if (!Have("node") || !std::filesystem::exists(modules / ".bin/jest") ||
        !std::filesystem::exists(modules / "jest-junit")) {
      const std::string missing =
          "node, or jest and jest-junit under " + modules.string() + ": run scripts/install-deps";
      if (std::getenv("CI") != nullptr) FAIL() << missing;
      GTEST_SKIP() << missing;
    }
    std::filesystem::create_directory_symlink(modules, repo_.Path("node_modules"));
    repo_.WriteFile("package.json", "{\"name\": \"fx\", \"private\": true}\n");
    repo_.WriteFile("src/add.js", "exports.add = (a, b) => a + b;\n");
    repo_.WriteFile("src/mul.js", "exports.mul = (a, b) => a * b;\n");
    repo_.WriteFile("test/mul.test.js",
                    "const { mul } = require('../src/mul');\n\n"
                    "test('multiplies', () => {\n  expect(mul(2, 3)).toBe(6);\n});\n");
    // Without a node_modules/.bin of any kind on PATH.
    std::string path;
    std::istringstream dirs(std::getenv("PATH"));
    for (std::string dir; std::getline(dirs, dir, ':');) {
      if (dir.find("node_modules") != std::string::npos) continue;
      path += (path.empty() ? "" : ":") + dir;
    }
    env_["PATH"] = path;
  }

  std::map<std::string, std::string> Env(const std::map<std::string, std::string>& more) const {
    std::map<std::string, std::string> env = env_;
    env.insert(more.begin(), more.end());
    return env;
  }

  TempRepo repo_;
  std::map<std::string, std::string> env_;
};

// Run from a subdirectory of the project: jest is found, the console says why a test failed, and
// the report maps every case to its atom.
TEST_F(JestTest, RunsTheProjectsOwnJestAndSaysWhyATestFailed) {
  repo_.WriteFile("test/add.test.js",
                  "const { add } = require('../src/add');\n\n"
                  "describe('add', () => {\n"
                  "  test('sums', () => {\n    expect(add(2, 2)).toBe(5);\n  });\n});\n");
  repo_.WriteFile(".tarnwick/test-suites.yml",
                  "name: js\nrunner: jest\noutputs:\n  junit: ../reports/junit.xml\n");

  RunResult run = RunProgram({"js", "--local"}, repo_.Path("test"), Env({}));
  EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
  const std::string console = StripColor(run.out + run.err);
  EXPECT_THAT(console, HasSubstr("Discovered 2 test atoms"));
  EXPECT_THAT(console, HasSubstr("  ● add › sums\n\n    expect(received).toBe(expected)"));
  EXPECT_THAT(console, HasSubstr("    Expected: 5\n    Received: 4\n"));
  EXPECT_THAT(console, Not(HasSubstr("produced no results")));
  EXPECT_THAT(run.ErrLines(),
              ::testing::IsSupersetOf(
                  {"==> === Test Failures (1) ===", "==> add > sums (add.test.js)",
                   "==>     Error: expect(received).toBe(expected) // Object.is equality"}));
  const std::string report = repo_.ReadFile("reports/junit-1.xml");
  EXPECT_THAT(report, HasSubstr("<testcase classname=\"add\" name=\"sums\""));
  EXPECT_THAT(report, HasSubstr("file=\"mul.test.js\""));
  // A test outside any describe block is named by its file, not "undefined".
  EXPECT_THAT(report, Not(HasSubstr("undefined")));
}

// The default branch learns which source files each test file covers; a change to one of them
// then runs only its test file.
TEST_F(JestTest, LearnsAndRunsWhatAChangeImpacts) {
  repo_.WriteFile("test/add.test.js",
                  "const { add } = require('../src/add');\n\n"
                  "test('sums', () => {\n  expect(add(2, 2)).toBe(4);\n});\n");
  repo_.WriteFile(".tarnwick/test-suites.yml",
                  "name: js\nrunner: jest\noptions:\n  test-impact-analysis: true\n");

  RunResult learn = RunProgram({"js", "--local"}, repo_.path(), Env(kDefaultBranch));
  ASSERT_EQ(learn.exit_code, 0) << learn.out << learn.err;
  EXPECT_THAT(learn.out, HasSubstr("Analyzing 2 test atoms"));
  EXPECT_THAT(learn.out, HasSubstr("Found 1 files impacting test test/add.test.js"));
  EXPECT_THAT(learn.out, HasSubstr("Found 1 files impacting test test/mul.test.js"));

  repo_.WriteFile("src/mul.js", "exports.mul = (a, b) => b * a;\n");
  RunResult changed = RunProgram({"js", "--local"}, repo_.path(), Env(kFeatureBranch));
  EXPECT_EQ(changed.exit_code, 0) << changed.out << changed.err;
  EXPECT_THAT(changed.out, HasSubstr("- 1 test atoms impacted by modified files"));
  EXPECT_THAT(changed.out, HasSubstr("Selected 1 test atoms, Skipped 1 test atoms"));
  const std::string console = StripColor(changed.out + changed.err);
  EXPECT_THAT(console, HasSubstr("PASS test/mul.test.js"));
  EXPECT_THAT(console, Not(HasSubstr("add.test.js")));
}

// A project whose packages were never installed: the run says what is missing and installs
// nothing.
TEST(RunnersTest, JestWithoutJestSaysSo) {
  if (Have("jest")) GTEST_SKIP() << "jest is on PATH";
  TempRepo repo;
  repo.WriteFile("package.json", "{\"name\": \"fx\", \"private\": true}\n");
  repo.WriteFile("test/add.test.js", "test('sums', () => {});\n");
  repo.WriteFile(".tarnwick/test-suites.yml", "name: js\nrunner: jest\n");

  RunResult run = RunProgram({"js", "--local"}, repo.Path("test"));
  EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
  EXPECT_THAT(run.ErrLines(),
              ::testing::Contains("jest: not found in node_modules/.bin of " + repo.Path("test") +
                                  " or of a parent directory, nor on PATH; install the project's "
                                  "dependencies first (npm ci)"));
  EXPECT_THAT(StripColor(run.err), HasSubstr("exit status 127"));
  EXPECT_FALSE(repo.Exists("node_modules"));
}

}  // namespace
}  // namespace e2e
