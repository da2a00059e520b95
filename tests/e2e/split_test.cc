// The parallel nodes of a CI job, each on its own copy of the repository, split the suite's atoms
// between them: together they run (and analyse, and report as skipped) every atom once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Records each atom it is given in ran.log, runs it, and writes a JUnit report to $1.
constexpr const char* kRunTests = R"sh(out="$1"
mkdir -p "${out%/*}"
echo '<testsuite name="shell">' > "$out"
while read -r t || [ -n "$t" ]; do
  echo "$t" >> ran.log
  sh "$t" < /dev/null
  echo "<testcase classname=\"shell\" name=\"$t\" file=\"$t\" time=\"0.010\"/>" >> "$out"
done
echo '</testsuite>' >> "$out"
)sh";

// Analyses the one atom on standard input (recorded in analysed.log): it covers src/<name>.txt.
constexpr const char* kAnalyse = R"sh(out="$1"
read -r t || true
echo "$t" >> analysed.log
mkdir -p "${out%/*}"
name=${t##*/}
printf 'SF:%s/src/%s.txt\nDA:1,1\nend_of_record\n' "$PWD" "${name%.sh}" > "$out"
)sh";

std::string Suite(bool impact, bool split) {
  std::string suite =
      "name: unit\n"
      "discover: ls tests/*.sh\n"
      "run: sh ./run-tests.sh << outputs.junit >>\n"
      "outputs:\n"
      "  junit: reports/junit.xml\n";
  if (impact) suite += "analysis: sh ./analyse.sh << outputs.lcov >>\n";
  suite += "options:\n";
  if (impact) suite += "  test-impact-analysis: true\n";
  suite += std::string("  dynamic-test-splitting: ") + (split ? "true" : "false") + "\n";
  return suite;
}

// A repository with the shell tests tests/t00.sh ... (each covering src/tNN.txt).
void Repo(const TempRepo& repo, int tests, bool impact, bool split) {
  repo.WriteFile("run-tests.sh", kRunTests);
  repo.WriteFile("analyse.sh", kAnalyse);
  repo.WriteFile(".tarnwick/test-suites.yml", Suite(impact, split));
  for (int i = 0; i < tests; ++i) {
    const std::string name = (i < 10 ? "t0" : "t") + std::to_string(i);
    repo.WriteFile("tests/" + name + ".sh", "exit 0\n");
    repo.WriteFile("src/" + name + ".txt", name + "\n");
  }
}

// The lines of a log the scripts wrote (none when it is missing).
std::vector<std::string> Lines(const TempRepo& repo, const std::string& rel) {
  std::vector<std::string> lines;
  if (!repo.Exists(rel)) return lines;
  std::istringstream in(repo.ReadFile(rel));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The names of the test cases in the skipped report.
std::vector<std::string> Skipped(const TempRepo& repo) {
  std::vector<std::string> names;
  if (!repo.Exists("reports/junit-skipped.xml")) return names;
  const std::string report = repo.ReadFile("reports/junit-skipped.xml");
  const std::regex name(R"re(<testcase name="([^"]*)")re");
  for (auto it = std::sregex_iterator(report.begin(), report.end(), name);
       it != std::sregex_iterator(); ++it) {
    names.push_back((*it)[1]);
  }
  return names;
}

std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// The node's line about its share: "Node 1 (of nodes 0-3) runs 3 of 12 test atoms (...)".
std::string ShareLine(const RunResult& run) {
  for (const std::string& line : run.OutLines()) {
    if (line.find("Node ") != std::string::npos &&
        line.find(" test atoms (") != std::string::npos) {
      return line.substr(line.find("Node "));
    }
  }
  return "";
}

std::string Plan(const std::string& share_line) {
  std::smatch m;
  return std::regex_search(share_line, m, std::regex(R"(plan ([0-9a-f]{8})\)$)")) ? m[1].str() : "";
}

std::map<std::string, std::string> NodeEnv(int index, int total) {
  return {{"TARNWICK_NODE_INDEX", std::to_string(index)},
          {"TARNWICK_NODE_TOTAL", std::to_string(total)}};
}

void CopyRepo(const TempRepo& from, const TempRepo& to) {
  std::filesystem::copy(from.path(), to.path(), std::filesystem::copy_options::recursive);
}

TEST(SplitTest, NodesRunEverySelectedAtomOnceEvenWithDifferentImpactData) {
  constexpr int kNodes = 4;
  TempRepo learned;
  Repo(learned, 12, /*impact=*/true, /*split=*/true);
  RunResult learn =
      RunProgram({"unit", "--local", "--run-tests=all", "--analyze-tests=all"}, learned.path());
  ASSERT_EQ(learn.exit_code, 0) << learn.out << learn.err;
  // A change that impacts half of the atoms; every node checks it out alike.
  for (int i = 0; i < 6; ++i) learned.WriteFile("src/t0" + std::to_string(i) + ".txt", "changed\n");
  std::filesystem::remove(learned.Path("ran.log"));
  std::filesystem::remove(learned.Path("analysed.log"));

  TempRepo whole;
  CopyRepo(learned, whole);
  RunResult unsplit = RunProgram({"unit", "--local"}, whole.path());
  ASSERT_EQ(unsplit.exit_code, 0) << unsplit.out << unsplit.err;
  const std::vector<std::string> selected = Sorted(Lines(whole, "ran.log"));
  ASSERT_EQ(selected.size(), 6u) << unsplit.out;

  // What one node ran, and what it accounted for: the atoms it ran or reported as skipped.
  struct Node {
    std::vector<std::string> ran, own;
  };
  std::string plan;
  const auto run_node = [&](int node, bool without_data) {
    SCOPED_TRACE(node);
    TempRepo copy;
    CopyRepo(learned, copy);
    if (without_data) std::filesystem::remove(copy.Path(".tarnwick/impact-default.json"));
    RunResult run =
        RunProgram({"unit", "--local", "--analyze-tests=all"}, copy.path(), NodeEnv(node, kNodes));
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    const std::string line = ShareLine(run);
    std::smatch m;
    EXPECT_TRUE(std::regex_search(
        line, m,
        std::regex("^Node " + std::to_string(node) +
                   R"( \(of nodes 0-3\) runs (\d+) of 12 test atoms \(split by name; plan )"
                   R"([0-9a-f]{8}\)$)")))
        << line << "\n"
        << run.out;
    if (plan.empty()) plan = Plan(line);
    EXPECT_EQ(Plan(line), plan);
    Node got{Lines(copy, "ran.log"), Lines(copy, "ran.log")};
    const std::vector<std::string> skipped = Skipped(copy);
    got.own.insert(got.own.end(), skipped.begin(), skipped.end());
    got.own = Sorted(got.own);
    // The node analyses exactly its share.
    EXPECT_EQ(Sorted(Lines(copy, "analysed.log")), got.own);
    EXPECT_EQ(m.empty() ? -1 : std::stoi(m[1]), static_cast<int>(got.own.size()));
    if (without_data) {
      EXPECT_THAT(skipped, IsEmpty());
    }
    return got;
  };
  std::vector<Node> nodes;
  for (int node = 0; node < kNodes; ++node) nodes.push_back(run_node(node, false));

  std::vector<std::string> all;
  for (int i = 0; i < 12; ++i) {
    all.push_back(std::string(i < 10 ? "tests/t0" : "tests/t") + std::to_string(i) + ".sh");
  }
  // One node then finds no impact data (another node's store, say, was read between two
  // patches): it selects all of its share, and still nothing of another node's. The node taken is
  // one whose share has atoms the change does not impact.
  size_t differing = 0;
  while (differing < nodes.size() &&
         std::includes(selected.begin(), selected.end(), nodes[differing].own.begin(),
                       nodes[differing].own.end())) {
    ++differing;
  }
  ASSERT_LT(differing, nodes.size());
  for (bool differ : {false, true}) {
    SCOPED_TRACE(differ ? "a node without impact data" : "same impact data");
    if (differ) nodes[differing] = run_node(static_cast<int>(differing), true);
    std::vector<std::string> ran, accounted;
    for (const Node& node : nodes) {
      ran.insert(ran.end(), node.ran.begin(), node.ran.end());
      accounted.insert(accounted.end(), node.own.begin(), node.own.end());
    }
    // Every atom is run or reported skipped by exactly one node.
    EXPECT_EQ(Sorted(accounted), all);
    ran = Sorted(ran);
    EXPECT_EQ(std::adjacent_find(ran.begin(), ran.end()), ran.end()) << "an atom ran twice";
    if (!differ) {
      EXPECT_EQ(ran, selected);
    } else {
      EXPECT_TRUE(std::includes(ran.begin(), ran.end(), selected.begin(), selected.end()));
      EXPECT_GT(ran.size(), selected.size());
    }
  }
}

TEST(SplitTest, MoreNodesThanAtomsAndTheSuiteOptionOff) {
  constexpr int kNodes = 5;
  TempRepo repo;
  Repo(repo, 2, /*impact=*/false, /*split=*/true);
  std::vector<std::string> ran;
  std::string plan;
  int empty = 0;
  for (int node = 0; node < kNodes; ++node) {
    SCOPED_TRACE(node);
    std::filesystem::remove(repo.Path("ran.log"));
    RunResult run = RunProgram({"unit"}, repo.path(), NodeEnv(node, kNodes));
    // A node with nothing to run passes.
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_THAT(run.out + run.err, Not(HasSubstr("no tests discovered")));
    const std::string line = ShareLine(run);
    if (node == 0) plan = Plan(line);
    EXPECT_EQ(Plan(line), plan) << line;
    const std::vector<std::string> node_ran = Lines(repo, "ran.log");
    if (node_ran.empty()) {
      ++empty;
      EXPECT_THAT(line, HasSubstr(" runs 0 of 2 test atoms (split by name; plan "));
      EXPECT_THAT(run.out, HasSubstr("Ran 0 test atoms"));
    }
    ran.insert(ran.end(), node_ran.begin(), node_ran.end());
  }
  EXPECT_EQ(empty, 3);
  EXPECT_EQ(Sorted(ran), (std::vector<std::string>{"tests/t00.sh", "tests/t01.sh"}));

  // The option is off: a node count changes nothing, and the node says why.
  repo.WriteFile(".tarnwick/test-suites.yml", Suite(/*impact=*/false, /*split=*/false));
  std::filesystem::remove(repo.Path("ran.log"));
  RunResult off = RunProgram({"unit", "--node-index=1", "--node-total=3"}, repo.path());
  EXPECT_EQ(off.exit_code, 0) << off.out << off.err;
  EXPECT_THAT(off.out, HasSubstr("Node 1 (of nodes 0-2) runs every selected test atom: "
                                 "dynamic-test-splitting is off in the options of suite 'unit'"));
  EXPECT_EQ(ShareLine(off), "");
  EXPECT_EQ(Lines(repo, "ran.log").size(), 2u);
}

// With the same past reports on every node, the split balances the expected time.
TEST(SplitTest, NodesBalanceByTheReportsEveryNodeReads) {
  TempRepo repo;
  Repo(repo, 6, /*impact=*/false, /*split=*/true);
  std::string report = "<testsuite name=\"shell\">\n";
  for (int i = 0; i < 6; ++i) {
    report += "<testcase classname=\"shell\" name=\"t0" + std::to_string(i) + "\" file=\"tests/t0" +
              std::to_string(i) + ".sh\" time=\"" + std::to_string(6 - i) + "\"/>\n";
  }
  repo.WriteFile("previous/junit.xml", report + "</testsuite>\n");

  // Longest first onto the least-loaded node: 6s→0, 5s→1, 4s→1, 3s→0, 2s→0, 1s→1.
  const std::vector<std::vector<std::string>> want = {
      {"tests/t00.sh", "tests/t03.sh", "tests/t04.sh"},
      {"tests/t01.sh", "tests/t02.sh", "tests/t05.sh"}};
  std::string plan;
  for (int node = 0; node < 2; ++node) {
    SCOPED_TRACE(node);
    std::filesystem::remove(repo.Path("ran.log"));
    RunResult run =
        RunProgram({"unit", "--timings-from=previous/*.xml"}, repo.path(), NodeEnv(node, 2));
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    const std::string line = ShareLine(run);
    EXPECT_THAT(line, HasSubstr("Node " + std::to_string(node) +
                                " (of nodes 0-1) runs 3 of 6 test atoms (split by timings; "
                                "expected 11s per node: 11s 10s; plan "))
        << run.out << run.err;
    if (node == 0) plan = Plan(line);
    EXPECT_EQ(Plan(line), plan);
    EXPECT_EQ(Sorted(Lines(repo, "ran.log")), want[static_cast<size_t>(node)]);
  }
}

}  // namespace
}  // namespace e2e
