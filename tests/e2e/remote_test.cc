// Test impact analysis with impact data at the remote service: the program against a real HTTP
// server on 127.0.0.1 that keeps impact data in memory and applies patches as the local store
// does.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/harness.h"
#include "testserver/testserver.h"

namespace e2e {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr const char* kProject = "5b3f1c8e-2d4a-4e6f-9a1b-7c8d9e0f1a2b";
constexpr const char* kToken = "tok-3f9a-secret";

// The lines that say what was selected and why, without their timings.
std::vector<std::string> SelectionLines(const RunResult& r) {
  std::vector<std::string> out;
  for (std::string line : r.OutLines()) {
    if (line.find("test atoms") == std::string::npos) continue;
    if (const size_t in = line.rfind(" in "); in != std::string::npos) line.resize(in);
    out.push_back(line);
  }
  return out;
}

// Three shell tests, tests/{a,b,c}.sh, whose analysis covers calc/<name>.txt alone.
void ThreeAtomRepo(const TempRepo& repo) {
  ShellRepo(repo, kShellRun,
            "  lcov: reports/coverage.lcov\n"
            "analysis: sh ./analyse.sh << outputs.lcov >> << test.atoms >>\n"
            "options:\n"
            "  test-impact-analysis: true\n");
  repo.WriteFile("tests/c.sh", "exit 0\n");
  repo.WriteFile("analyse.sh",
                 "name=${2##*/}; name=${name%.sh}\n"
                 "printf 'SF:%s/calc/%s.txt\\nDA:1,1\\nend_of_record\\n' \"$PWD\" \"$name\" > \"$1\"\n");
  for (const char* name : {"a", "b", "c"}) {
    repo.WriteFile(std::string("calc/") + name + ".txt", std::string(name) + "\n");
  }
}

TEST(RemoteTest, SelectsFromRemoteDataExactlyAsFromLocalData) {
  auto server = testserver::Server::Start(kToken);
  ASSERT_NE(server, nullptr);
  TempRepo remote;
  TempRepo local;
  ThreeAtomRepo(remote);
  ThreeAtomRepo(local);
  const auto env = RemoteEnv(server->url(), kToken, kProject);

  const std::vector<std::string> first_args = {"unit", "--run-tests=all", "--analyze-tests=all"};
  RunResult first = RunProgram(first_args, remote.path(), env);
  ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
  EXPECT_THAT(first.out, HasSubstr("Analyzing 3 test atoms"));
  std::optional<impact::Data> stored = server->Stored(kProject, "default");
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->edges.size(), 3u);
  // Impact data went to the service; selection state stays in the workspace.
  EXPECT_FALSE(remote.Exists(".tarnwick/impact-default.json"));
  EXPECT_TRUE(remote.Exists(".tarnwick/state.json"));

  std::vector<std::string> local_args = first_args;
  local_args.push_back("--local");
  RunResult first_local = RunProgram(local_args, local.path());
  ASSERT_EQ(first_local.exit_code, 0) << first_local.out << first_local.err;

  for (TempRepo* repo : {&remote, &local}) {
    repo->WriteFile("calc/c.txt", "changed\n");
  }
  RunResult second = RunProgram({"unit"}, remote.path(), env);
  ASSERT_EQ(second.exit_code, 0) << second.out << second.err;
  EXPECT_THAT(second.out, HasSubstr("- 1 test atoms impacted by modified files"));
  EXPECT_THAT(second.out, HasSubstr("Selected 1 test atoms, Skipped 2 test atoms"));
  RunResult second_local = RunProgram({"unit", "--local"}, local.path());
  ASSERT_EQ(second_local.exit_code, 0) << second_local.out << second_local.err;
  EXPECT_THAT(SelectionLines(second), ElementsAreArray(SelectionLines(second_local)));
  EXPECT_THAT(SelectionLines(second), Not(IsEmpty()));

  bool patched = false;
  for (const testserver::Request& req : server->requests()) {
    EXPECT_EQ(req.path, std::string("/api/v2/projects/") + kProject + "/impact-analysis");
    if (req.method == "GET") {
      EXPECT_EQ(req.query, "key=default");
    }
    if (req.method == "PATCH") {
      patched = true;
      EXPECT_TRUE(req.body.ends_with("}\n")) << req.body;
    }
  }
  EXPECT_TRUE(patched);
  // The token travels in its header only; it is never printed.
  for (const RunResult* r : {&first, &second}) {
    EXPECT_THAT(r->out + r->err, Not(HasSubstr(kToken)));
  }
}

TEST(RemoteTest, AFailingServiceFailsTheRunBeforeAnyCommand) {
  auto server = testserver::Server::Start(kToken);
  ASSERT_NE(server, nullptr);
  TempRepo repo;
  repo.WriteFile(".tarnwick/test-suites.yml",
                 "name: unit\n"
                 "discover: touch discovered && echo t1\n"
                 "run: touch ran\n"
                 "outputs:\n"
                 "  junit: build/junit.xml\n"
                 "options:\n"
                 "  test-impact-analysis: true\n");
  // An answer below 500 is not asked again, and a 403 reads as an internal server error: the run
  // ends as it does when every attempt fails, without waiting out the retry budget (the
  // budget's own rule has fake-clock tests in the client).
  server->PushFaults({testserver::Fault::Status(403)});
  RunResult r = RunProgram({"unit"}, repo.path(), RemoteEnv(server->url(), kToken, kProject));
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_THAT(r.out + r.err, HasSubstr("failed to fetch impact analysis data: internal server error"));
  EXPECT_FALSE(repo.Exists("discovered"));
  EXPECT_FALSE(repo.Exists("ran"));
}

// The names of the program's threads (its process's tasks), sorted.
std::vector<std::string> Threads(pid_t pid) {
  std::vector<std::string> names;
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(dir)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The program's threads while the suite's run command runs: the command waits for the test to
// look (for at most about ten seconds).
std::vector<std::string> ThreadsWhileRunning(const TempRepo& repo,
                                             const std::vector<std::string>& args,
                                             const std::map<std::string, std::string>& env) {
  repo.WriteFile(".tarnwick/test-suites.yml",
                 "name: unit\n"
                 "discover: echo t1\n"
                 "run: |-\n"
                 "  touch started; i=0\n"
                 "  while [ ! -e go ] && [ $i -lt 1000 ]; do sleep 0.01; i=$((i+1)); done\n"
                 "  rm -f started go\n"
                 "  mkdir -p build; echo '<testsuite><testcase classname=\"t1\" name=\"t1\"/>"
                 "</testsuite>' > << outputs.junit >>\n"
                 "outputs:\n"
                 "  junit: build/junit.xml\n"
                 "options:\n"
                 "  test-impact-analysis: true\n");
  std::vector<std::string> threads;
  RunResult r = RunProgram(args, repo.path(), env, [&](pid_t pid) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!repo.Exists("started") && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (repo.Exists("started")) threads = Threads(pid);
    repo.WriteFile("go", "");
  });
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_FALSE(threads.empty()) << "the run command did not start";
  return threads;
}

// The remote client, and the thread that reports its connection gauges, exist only in a run that
// keeps impact data at the service: a --local run has neither, even with the service's flags set.
TEST(RemoteTest, OnlyARunAtTheServiceStartsTheGaugeThread) {
  auto server = testserver::Server::Start(kToken);
  ASSERT_NE(server, nullptr);
  TempRepo repo;
  const auto env = RemoteEnv(server->url(), kToken, kProject);

  const std::vector<std::string> local = ThreadsWhileRunning(repo, {"unit", "--local"}, env);
  EXPECT_TRUE(server->requests().empty());
  std::vector<std::string> remote = ThreadsWhileRunning(repo, {"unit"}, env);
  EXPECT_FALSE(server->requests().empty());

  const auto gauges = std::find(remote.begin(), remote.end(), "http-gauges");
  ASSERT_NE(gauges, remote.end()) << ::testing::PrintToString(remote);
  remote.erase(gauges);
  EXPECT_EQ(local, remote) << "a --local run has the threads of a remote run but the gauges'";
}

}  // namespace
}  // namespace e2e
