// Commands as CI runs them: background processes a command leaves, and what becomes of the
// commands when the program is signalled or killed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "process/test_util.h"
#include "tests/e2e/harness.h"
#include "testserver/testserver.h"

namespace e2e {
namespace {

using ::process::testing::LiveInGroup;
using ::process::testing::WaitGroupGone;
using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// A passing report for the atoms.
constexpr const char* kWriteReport =
    "mkdir -p reports; { echo \"<testsuite name=\\\"s\\\">\"; for t in << test.atoms >>; do "
    "echo \"<testcase classname=\\\"s\\\" name=\\\"$t\\\" file=\\\"$t\\\"/>\"; done; echo "
    "\"</testsuite>\"; } "
    "> << outputs.junit >>";

void WriteSuite(const TempRepo& repo, const std::string& discover, const std::string& run,
                const std::string& extra = "") {
  repo.WriteFile(".tarnwick/test-suites.yml",
                 "name: unit\n"
                 "discover: |-\n  " +
                     discover +
                     "\n"
                     "run: |-\n  " +
                     run +
                     "\n"
                     "outputs:\n  junit: reports/junit.xml\n" +
                     extra);
}

// Waits up to limit for the program to end, without reaping it (RunProgram does that).
bool WaitForExit(pid_t pid, Clock::duration limit) {
  const auto end = Clock::now() + limit;
  do {
    siginfo_t info = {};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return true;
    if (info.si_pid == pid) return true;
    std::this_thread::sleep_for(milliseconds(10));
  } while (Clock::now() < end);
  return false;
}

// The process group id a command wrote to the file ("echo $$ > file"), once it is there.
pid_t WaitForGroup(const std::string& path, Clock::duration limit) {
  const auto end = Clock::now() + limit;
  do {
    std::ifstream in(path);
    pid_t pgid = 0;
    if (in >> pgid && pgid > 0) return pgid;
    std::this_thread::sleep_for(milliseconds(10));
  } while (Clock::now() < end);
  return 0;
}

// Ends what a test left running, so that no test leaks processes into the next.
void KillGroups(std::initializer_list<pid_t> groups) {
  for (pid_t g : groups) {
    if (g > 0) kill(-g, SIGKILL);
  }
}

// A run command leaves a process in the background that holds the program's output and goes on
// writing: the run ends when the command does, with all of its output, and the background
// process keeps running and writing, as after a shell script.
TEST(ProcessTest, ABackgroundProcessDoesNotHoldTheRun) {
  TempRepo repo;
  WriteSuite(repo, "echo t1",
             "(sleep 0.3; echo late from the background; touch late; sleep 30) & "
             "echo $$ > run.pgid; i=0; while [ $i -lt 2000 ]; do i=$((i+1)); echo line $i; done; " +
                 std::string(kWriteReport));
  bool ended = false, left_running = false, wrote_late = false;
  pid_t group = 0;
  Clock::duration took{};
  RunResult r = RunProgram({"unit"}, repo.path(), {}, [&](pid_t pid) {
    const auto t0 = Clock::now();
    ended = WaitForExit(pid, seconds(10));
    took = Clock::now() - t0;
    group = WaitForGroup(repo.Path("run.pgid"), seconds(1));
    left_running = group > 0 && LiveInGroup(group) > 0;
    for (int i = 0; i < 500 && !repo.Exists("late"); ++i)
      std::this_thread::sleep_for(milliseconds(10));
    wrote_late = repo.Exists("late");
    KillGroups({group});
  });
  EXPECT_TRUE(ended) << "the program waited for the background process";
  EXPECT_LT(took, seconds(10));
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(left_running);
  EXPECT_TRUE(wrote_late);
  EXPECT_THAT(r.out, HasSubstr("late from the background\n"));
  // Every line the command wrote before it ended, in order.
  std::string want;
  for (int i = 1; i <= 2000; ++i) want += "line " + std::to_string(i) + "\n";
  EXPECT_THAT(r.out, HasSubstr(want));
}

// The same for a command whose output the program reads: discover's atoms are all there.
TEST(ProcessTest, ABackgroundProcessDoesNotHoldACapturedOutput) {
  TempRepo repo;
  WriteSuite(repo,
             "sleep 30 & echo $$ > discover.pgid; "
             "i=0; while [ $i -lt 500 ]; do i=$((i+1)); echo t$i; done",
             kWriteReport);
  bool ended = false;
  RunResult r = RunProgram({"unit"}, repo.path(), {}, [&](pid_t pid) {
    ended = WaitForExit(pid, seconds(10));
    KillGroups({WaitForGroup(repo.Path("discover.pgid"), seconds(1))});
  });
  EXPECT_TRUE(ended) << "the program waited for the background process";
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("Running 500 test atoms"));
}

// Whatever ends the program, no process of its commands stays: neither the running command's
// (with its background child) nor what an earlier command left in the background.
TEST(ProcessTest, NoCommandOutlivesTheProgram) {
  struct Case {
    std::string name;
    int sig;
    bool to_group;  // sent to the program's process group (the CI job's), not to the program
    int exit_code;  // of the program, when it can be seen
  };
  const Case cases[] = {
      {"SIGINT to the program", SIGINT, false, 130},
      {"SIGHUP to the program", SIGHUP, false, 129},
      {"SIGTERM to the program", SIGTERM, false, 143},
      {"SIGKILL to the program", SIGKILL, false, 128 + SIGKILL},
      {"SIGINT to the group (Ctrl-C)", SIGINT, true, 0},
      {"SIGHUP to the group", SIGHUP, true, 0},
      {"SIGKILL to the group", SIGKILL, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempRepo repo;
    // The run command says it is up a moment after it started: a SIGKILL in the microseconds
    // between its start and its registration with the watchdog would leave it behind, and only a
    // test times its kill to that moment.
    WriteSuite(repo, "sleep 30 >/dev/null 2>&1 & echo $$ > discover.pgid; echo t1",
               "sleep 30 & sleep 0.1; echo $$ > run.pgid; wait");
    pid_t discover = 0, run = 0;
    bool run_gone = false, discover_gone = false;
    // Signals the program once the run command is up, then waits a bounded time for both groups
    // to end and ends them itself if they did not.
    auto signal_and_check = [&](pid_t target) {
      run = WaitForGroup(repo.Path("run.pgid"), seconds(10));
      discover = WaitForGroup(repo.Path("discover.pgid"), seconds(1));
      ASSERT_GT(run, 0);
      ASSERT_GT(discover, 0);
      ASSERT_GT(LiveInGroup(discover), 0);
      kill(target, c.sig);
      // Bounded generously for a loaded machine; it returns as soon as they are gone.
      run_gone = WaitGroupGone(run, seconds(10));
      discover_gone = WaitGroupGone(discover, seconds(10));
      KillGroups({run, discover});
    };
    if (!c.to_group) {
      RunResult r = RunProgram({"unit"}, repo.path(), {}, signal_and_check);
      EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
      EXPECT_EQ(r.ended_by_signal, c.sig == SIGKILL);
    } else {
      // The program and its runner in a process group of their own, as in a CI job.
      const pid_t job = fork();
      ASSERT_GE(job, 0);
      if (job == 0) {
        setpgid(0, 0);
        RunProgram({"unit"}, repo.path());
        _exit(0);
      }
      setpgid(job, job);  // whichever of the two runs first
      signal_and_check(-job);
      kill(-job, SIGKILL);
      waitpid(job, nullptr, 0);
    }
    EXPECT_TRUE(run_gone) << "the running command's group";
    EXPECT_TRUE(discover_gone) << "the group discover left in the background";
  }
}

// SIGTERM while a remote call keeps failing: the call ends at once instead of retrying for its
// minute, and the program exits as ended by the signal.
TEST(ProcessTest, SigtermEndsARemoteRunWithTheServiceDown) {
  TempRepo repo;
  WriteSuite(repo, "touch discovered; echo t1", kWriteReport,
             "options:\n  test-impact-analysis: true\n");
  const std::string url = "http://127.0.0.1:" + std::to_string(testserver::RefusedPort());
  Clock::duration took{};
  bool ended = false;
  RunResult r = RunProgram({"unit"}, repo.path(),
                           RemoteEnv(url, "tok", "5b3f1c8e-2d4a-4e6f-9a1b-7c8d9e0f1a2b"),
                           [&](pid_t pid) {
                             // Well into the retries of the first call.
                             std::this_thread::sleep_for(milliseconds(700));
                             const auto t0 = Clock::now();
                             kill(pid, SIGTERM);
                             ended = WaitForExit(pid, seconds(10));
                             took = Clock::now() - t0;
                           });
  EXPECT_TRUE(ended);
  RecordProperty("sigterm_to_exit_ms",
                 static_cast<int>(std::chrono::duration_cast<milliseconds>(took).count()));
  EXPECT_LT(took, seconds(5));
  EXPECT_EQ(r.exit_code, 143) << r.out << r.err;
  EXPECT_THAT(r.out + r.err, HasSubstr("failed to fetch impact analysis data"));
  EXPECT_FALSE(repo.Exists("discovered"));
}

// SIGTERM during analysis cancels the run, and what was analysed still reaches the service: the
// store sends it with a context of its own.
TEST(ProcessTest, SigtermDuringAnalysisStillSendsWhatWasAnalysed) {
  constexpr const char* kToken = "tok-5e1d";
  constexpr const char* kProject = "5b3f1c8e-2d4a-4e6f-9a1b-7c8d9e0f1a2b";
  auto server = testserver::Server::Start(kToken);
  ASSERT_NE(server, nullptr);
  TempRepo repo;
  repo.WriteFile("lib/common.sh", "x=1\n");
  for (const char* t : {"a", "b", "c", "d"}) repo.WriteFile(std::string("tests/") + t + ".sh", "");
  repo.WriteFile(".tarnwick/test-suites.yml",
                 "name: unit\n"
                 "discover: ls tests/*.sh\n"
                 "run: 'true'\n"
                 "analysis: |-\n"
                 "  t=$(cat); if [ \"$t\" = tests/c.sh ]; then kill -TERM $PPID; exit 1; fi; "
                 "printf 'SF:lib/common.sh\\nDA:1,1\\nend_of_record\\n' > << outputs.lcov >>\n"
                 "options:\n  test-impact-analysis: true\n");
  RunResult r = RunProgram({"unit", "--run-tests=none", "--analyze-tests=all"}, repo.path(),
                           RemoteEnv(server->url(), kToken, kProject));
  EXPECT_EQ(r.exit_code, 143) << r.out << r.err;
  std::optional<impact::Data> stored = server->Stored(kProject, "default");
  ASSERT_TRUE(stored.has_value()) << r.out << r.err;
  // The atoms analysed before the signal; one started after it (a slow signal thread) may join.
  EXPECT_TRUE(stored->edges.count("tests/a.sh") && stored->edges.count("tests/b.sh"))
      << r.out << r.err;
  EXPECT_FALSE(stored->edges.count("tests/c.sh")) << r.out << r.err;
}

}  // namespace
}  // namespace e2e
