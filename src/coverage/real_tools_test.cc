// Coverage written by the real tools, read back: pytest with pytest-cov (LCOV) and go test (Go
// profile). Skipped only where a tool is missing from the machine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "coverage/goprofile.h"
#include "coverage/lcov.h"
#include "coverage/test_util.h"
#include "workspace/test_util.h"

namespace coverage {
namespace {

using ::testing::ElementsAre;
using testing::Render;
using testing::Sorted;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool OnPath(const char* tool) {
  return std::system(fmt::format("command -v {} >/dev/null 2>&1", tool).c_str()) == 0;
}


TEST(RealToolsTest, PytestCovLcov) {
  const std::string python = workspace::testing::PythonWith("pytest pytest_cov");
  if (python.empty()) GTEST_SKIP() << "python3 -m pytest is not available";
  workspace::testing::TempTree tree;
  tree.Write("repo/calc/__init__.py", "VERSION = \"1\"\n");
  tree.Write("repo/calc/arith.py",
             "def add(a, b):\n    return a + b\n\n\ndef sub(a, b):\n    return a - b\n");
  tree.Write("repo/calc/geometry.py", "def area(w, h):\n    return w * h\n");
  tree.Write("repo/tests/test_arith.py",
             "from calc.arith import add\n\n\ndef test_add():\n    assert add(1, 2) == 3\n");
  const std::string report = tree.Path("out/cov.info");
  const std::string cmd = fmt::format(
      "cd '{}' && {} -m pytest -q -p no:cacheprovider --cov=calc --cov-report=lcov:'{}' tests "
      ">'{}' 2>&1",
      tree.Path("repo"), python, report, tree.Path("pytest.log"));
  ASSERT_EQ(std::system(cmd.c_str()), 0) << ReadFile(tree.Path("pytest.log"));

  base::Result<Coverage> cov = lcov::ParseReport(report);
  ASSERT_TRUE(cov.ok()) << cov.error().Message();
  // Definitions run at import; only add's body runs in the test; geometry is never imported.
  EXPECT_THAT(Render(*cov), ElementsAre("calc/__init__.py: 1=1", "calc/arith.py: 1=1 2=1 5=1",
                                        "calc/geometry.py: "))
      << ReadFile(report);
  EXPECT_THAT(Sorted(cov->GetFilesWithStatementCoverage()),
              ElementsAre("calc/__init__.py", "calc/arith.py"));
}

TEST(RealToolsTest, GoTestCoverprofile) {
  if (!OnPath("go")) GTEST_SKIP() << "go is not available";
  workspace::testing::TempTree tree;
  tree.Write("mod/go.mod", "module example.com/tiny\n\ngo 1.19\n");
  tree.Write("mod/alpha/alpha.go",
             "package alpha\n\nfunc Double(x int) int {\n\tif x < 0 {\n\t\treturn 0\n\t}\n"
             "\treturn 2 * x\n}\n");
  tree.Write("mod/alpha/alpha_test.go",
             "package alpha\n\nimport \"testing\"\n\nfunc TestDouble(t *testing.T) {\n"
             "\tif Double(2) != 4 {\n\t\tt.Fatal(\"wrong\")\n\t}\n}\n");
  tree.Write("mod/beta/beta.go", "package beta\n\nfunc Name() string {\n\treturn \"beta\"\n}\n");
  tree.Write("mod/beta/beta_test.go",
             "package beta\n\nimport \"testing\"\n\nfunc TestNothing(t *testing.T) {}\n");
  tree.Mkdir("home");
  const std::string report = tree.Path("out/cover.out");
  tree.Mkdir("out");
  // go's build cache is the machine's when there is a HOME (it is content-addressed, so sharing
  // it is safe; an empty one costs seconds of compiling the standard library), else the tree's.
  const char* home = std::getenv("HOME");
  const std::string caches =
      home != nullptr && *home != '\0'
          ? ""
          : fmt::format("HOME='{0}/home' GOCACHE='{0}/gocache' GOPATH='{0}/gopath' ", tree.path());
  const std::string cmd = fmt::format(
      "cd '{0}/mod' && {2}GOFLAGS=-mod=mod GOPROXY=off GOTOOLCHAIN=local "
      "go test -vet=off -coverprofile='{1}' ./... >'{0}/go.log' 2>&1",
      tree.path(), report, caches);
  ASSERT_EQ(std::system(cmd.c_str()), 0) << ReadFile(tree.Path("go.log"));

  base::Result<Coverage> cov = goprofile::ParseReport(report, tree.Path("mod/beta"));
  ASSERT_TRUE(cov.ok()) << cov.error().Message();
  // The if body (lines 4 to 6) never runs; line 4 keeps the count of the block that ends on it.
  EXPECT_THAT(Render(*cov), ElementsAre("alpha/alpha.go: 3=1 4=1 7=1", "beta/beta.go: "))
      << ReadFile(report);
  EXPECT_THAT(cov->GetFilesWithStatementCoverage(), ElementsAre("alpha/alpha.go"));
}

}  // namespace
}  // namespace coverage
