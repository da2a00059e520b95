// Test impact analysis with impact data at the remote service: the program against a real HTTP
// server on 127.0.0.1 that keeps impact data in memory and applies patches as the local store
// does.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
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

std::map<std::string, std::string> RemoteEnv(const std::string& url) {
  return {{"TARNWICK_URL", url}, {"TARNWICK_TOKEN", kToken}, {"TARNWICK_PROJECT_ID", kProject}};
}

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

TEST(RemoteTest, SelectsFromRemoteDataExactlyAsFromLocalData) {
  if (!Have("pytest")) GTEST_SKIP() << "pytest is not installed";
  auto server = testserver::Server::Start(kToken);
  ASSERT_NE(server, nullptr);
  TempRepo remote;
  TempRepo local;
  CopyExample(remote);
  CopyExample(local);
  const auto env = RemoteEnv(server->url());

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
    repo->WriteFile("calc/text.py",
                    repo->ReadFile("calc/text.py") + "\n\ndef sing(s):\n    return s\n");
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

TEST(RemoteTest, AnUnreachableServiceFailsTheRunBeforeAnyCommand) {
  TempRepo repo;
  repo.WriteFile(".tarnwick/test-suites.yml",
                 "name: unit\n"
                 "discover: touch discovered && echo t1\n"
                 "run: touch ran\n"
                 "outputs:\n"
                 "  junit: build/junit.xml\n"
                 "options:\n"
                 "  test-impact-analysis: true\n");
  // Every attempt is refused: the call gives up after its 60-second retry budget.
  const std::string url = "http://127.0.0.1:" + std::to_string(testserver::RefusedPort());
  RunResult r = RunProgram({"unit"}, repo.path(), RemoteEnv(url));
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_THAT(r.out + r.err, HasSubstr("failed to fetch impact analysis data: internal server error"));
  EXPECT_FALSE(repo.Exists("discovered"));
  EXPECT_FALSE(repo.Exists("ran"));
}

}  // namespace
}  // namespace e2e
