// The doctor on a real terminal: the program runs in a tmux pane, the test reads the screen and
// types keys, and the pane's terminal mode is looked at after the program is gone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/harness.h"

namespace e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using Clock = std::chrono::steady_clock;

std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// A tmux server of its own (a socket in the test's directory), so that the machine's tmux
// sessions are neither seen nor touched.
class Tmux {
 public:
  explicit Tmux(const TempRepo& dir) : dir_(dir) {
    dir.WriteFile("tmux.conf", "set -g remain-on-exit on\nset -g history-limit 5000\n");
  }
  ~Tmux() { Run("kill-server"); }

  // Starts the pane running script, 120 columns by 30 lines.
  void Start(const std::string& script) {
    dir_.WriteFile("pane.sh", script);
    Run("new-session -d -s doctor -x 120 -y 30 " + Quote("sh " + Quote(dir_.Path("pane.sh"))));
  }

  // The pane's text, its scrolled-off lines included.
  std::string Capture() { return Run("capture-pane -p -J -S - -t doctor"); }

  void SendKeys(const std::string& keys) { Run("send-keys -t doctor " + keys); }

  void Resize(int width) { Run("resize-window -t doctor -x " + std::to_string(width)); }

  // Polls the pane until pred holds; the last capture.
  std::string WaitFor(const std::function<bool(const std::string&)>& pred) {
    const Clock::time_point give_up = Clock::now() + std::chrono::seconds(20);
    std::string screen;
    while (Clock::now() < give_up) {
      screen = Capture();
      if (pred(screen)) return screen;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "the pane never showed what was expected:\n" << screen;
    return screen;
  }

 private:
  std::string Run(const std::string& args) {
    std::string env = "env -i TERM=xterm-256color LANG=C.UTF-8";
    for (const auto& [k, v] : BaseEnv()) env += " " + k + "=" + Quote(v);
    const std::string cmd = env + " tmux -u -S " + Quote(dir_.Path("tmux.sock")) + " -f " +
                            Quote(dir_.Path("tmux.conf")) + " " + args + " 2>/dev/null";
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    return out;
  }

  const TempRepo& dir_;
};

// The pane's script: the doctor on the pane's terminal, its pid and exit status in files, then
// the terminal's mode as the program left it.
std::string PaneScript(const TempRepo& repo) {
  // In the foreground, as from a shell prompt: a command put in the background by a script
  // would start with SIGINT and SIGQUIT ignored.
  return "cd " + Quote(repo.path()) + "\n" +
         "export TARNWICK_TELEMETRY_ENABLED=false\n"
         "sh -c 'echo $$ > doctor.pid; exec \"$0\" unit --doctor 2>doctor.err' " +
         Quote(TT_BINARY) + "\n" +
         "status=$?\n"
         "stty -a > stty.txt\n"
         "echo $status > doctor.status.tmp && mv doctor.status.tmp doctor.status\n";
}

// Waits for the doctor's exit status.
std::string WaitForStatus(const TempRepo& repo) {
  const Clock::time_point give_up = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < give_up) {
    if (repo.Exists("doctor.status")) return repo.ReadFile("doctor.status");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return "(the doctor did not end)";
}

// The terminal is back in line mode with echo: what the shell and the user expect.
void ExpectRestoredTerminal(const TempRepo& repo) {
  std::istringstream in(repo.ReadFile("stty.txt"));
  std::set<std::string> words;
  for (std::string w; in >> w;) {
    if (!w.empty() && w.back() == ';') w.pop_back();
    words.insert(w);
  }
  for (const char* mode : {"icanon", "echo", "isig", "icrnl", "ixon"}) {
    SCOPED_TRACE(mode);
    EXPECT_TRUE(words.count(mode)) << repo.ReadFile("stty.txt");
  }
}

// The live line of the run check: a spinner frame, the check, the bar and the counter.
bool ShowsRunCheck(const std::string& screen) {
  return screen.find("Checking run command can run discovered test atoms") != std::string::npos;
}

// The last line drawn by the live view (a terminal that reflows lines on a resize can keep the
// one drawn before above it).
std::string LiveLineOf(const std::string& screen) {
  std::istringstream in(screen);
  std::string live;
  for (std::string line; std::getline(in, line);) {
    if (line.find(" Checking ") != std::string::npos) live = line;
  }
  return live;
}

class DoctorInteractiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Have("tmux")) GTEST_SKIP() << "tmux is not installed (scripts/install-deps installs it)";
  }
};

TEST_F(DoctorInteractiveTest, ShowsTheLiveLineAndQuitsOnQWithoutWaitingForTheCheck) {
  TempRepo repo;
  ShellRepo(repo, std::string("echo $$ > run.pid && touch run-started && sleep 3 && ") + kShellRun);
  Tmux tmux(repo);
  tmux.Start(PaneScript(repo));

  // Two different spinner frames on the run check's line: the spinner turns while it runs.
  std::set<char> frames;
  const std::string screen = tmux.WaitFor([&frames](const std::string& s) {
    const std::string live = LiveLineOf(s);
    if (live.find("Checking run command") == std::string::npos) return false;
    frames.insert(live[0]);
    return frames.size() >= 2;
  });
  const std::string live = LiveLineOf(screen);
  EXPECT_THAT(std::string("|/-\\"), HasSubstr(live.substr(0, 1)));
  EXPECT_THAT(live, HasSubstr(" Checking run command can run discovered test atoms — runs tests"));
  EXPECT_THAT(live, HasSubstr("█"));
  EXPECT_THAT(live, HasSubstr("░"));
  EXPECT_THAT(live, testing::EndsWith(" 4/7"));
  EXPECT_EQ(live.size() - 40 * 2 - 2, 120u) << live;  // "█", "░" and "—": 3 bytes, 1 column
  EXPECT_THAT(screen, HasSubstr("✓ test-suite configuration exists\n"));
  EXPECT_THAT(screen, HasSubstr("✓ discover command can discover test atoms\n"
                                "   - Discovered 2 test atoms\n"));

  tmux.SendKeys("q");
  const Clock::time_point pressed = Clock::now();
  EXPECT_EQ(WaitForStatus(repo), "0\n");
  // The check was abandoned, not waited for: its command is still asleep.
  EXPECT_LT(Clock::now() - pressed, std::chrono::milliseconds(2500));
  EXPECT_TRUE(repo.Exists("run-started"));
  EXPECT_FALSE(repo.Exists("reports/junit-1.xml"));
  // Its command ends with the program, as it would on ctrl+c in a line-mode terminal.
  const pid_t command = std::stoi(repo.ReadFile("run.pid"));
  const Clock::time_point quit = Clock::now();
  while (::kill(command, 0) == 0 && Clock::now() - quit < std::chrono::seconds(2)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_NE(::kill(command, 0), 0) << "the abandoned check's command is still running";
  ExpectRestoredTerminal(repo);
  const std::string after = tmux.Capture();
  EXPECT_THAT(after, Not(HasSubstr("Checking run command")));
  EXPECT_THAT(after, Not(HasSubstr("Next Steps")));
}

TEST_F(DoctorInteractiveTest, EscAndCtrlCQuitAndArrowKeysDoNot) {
  for (const std::string keys : {"Escape", "C-c"}) {
    SCOPED_TRACE(keys);
    TempRepo repo;
    ShellRepo(repo, std::string("sleep 3 && ") + kShellRun);
    Tmux tmux(repo);
    tmux.Start(PaneScript(repo));
    tmux.WaitFor(ShowsRunCheck);
    // An arrow key is an escape sequence too, but not the esc key.
    tmux.SendKeys("Up Down");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(repo.Exists("doctor.status"));
    tmux.SendKeys(keys);
    EXPECT_EQ(WaitForStatus(repo), "0\n");
    ExpectRestoredTerminal(repo);
  }
}

TEST_F(DoctorInteractiveTest, CompletedChecklistEndsWithNextStepsAndARestoredTerminal) {
  TempRepo repo;
  ShellRepo(repo);
  Tmux tmux(repo);
  tmux.Start(PaneScript(repo));
  EXPECT_EQ(WaitForStatus(repo), "0\n");
  ExpectRestoredTerminal(repo);
  const std::string screen = tmux.Capture();
  EXPECT_THAT(screen, HasSubstr("✓ run command can run discovered test atoms\n"
                                "   - Ran 2 test atoms\n"));
  EXPECT_THAT(screen, HasSubstr("ø file-mapper command can map test atoms to files: check "
                                "skipped: options.test-impact-analysis is not enabled\n"));
  EXPECT_THAT(screen, HasSubstr("ø analysis command can analyze test atoms: check skipped: "
                                "options.test-impact-analysis is not enabled\n"));
  EXPECT_THAT(screen, HasSubstr("Next Steps"));
  EXPECT_THAT(screen, HasSubstr("Done! Ran 7 checks."));
  EXPECT_THAT(screen, Not(HasSubstr(" Checking ")));
}

TEST_F(DoctorInteractiveTest, FailedCheckEndsWithItsGuideAboveAndNoNextSteps) {
  TempRepo repo;
  ShellRepo(repo);
  repo.WriteFile(".tarnwick/test-suites.yml",
                 "name: unit\n"
                 "discover: echo oops >&2; exit 3\n"
                 "run: sh ./run-tests.sh << outputs.junit >>\n");
  Tmux tmux(repo);
  tmux.Start(PaneScript(repo));
  EXPECT_EQ(WaitForStatus(repo), "0\n");
  ExpectRestoredTerminal(repo);
  const std::string screen = tmux.Capture();
  EXPECT_THAT(screen, HasSubstr("✓ test-suite configuration is valid\n"
                                "✗ discover command can discover test atoms\n"));
  EXPECT_THAT(screen, HasSubstr("The discover command exited with a non-zero exit code."));
  EXPECT_THAT(screen, HasSubstr("exit code 3"));
  EXPECT_THAT(screen, HasSubstr("    oops\n"));
  EXPECT_THAT(screen, Not(HasSubstr("An unexpected error occurred")));
  EXPECT_THAT(screen, Not(HasSubstr("Done!")));
  EXPECT_THAT(screen, Not(HasSubstr(" Checking ")));
}

TEST_F(DoctorInteractiveTest, EndingSignalRestoresTheTerminalAndEndsAsTheSignal) {
  struct Case {
    int sig;
    std::string status;
  };
  // SIGTERM goes on to the program's own handler, which ends the commands and the program;
  // SIGQUIT has none and ends the program by its default action.
  const Case kCases[] = {{SIGTERM, "143\n"}, {SIGQUIT, "131\n"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.sig);
    TempRepo repo;
    ShellRepo(repo, std::string("sleep 3 && ") + kShellRun);
    Tmux tmux(repo);
    tmux.Start(PaneScript(repo));
    tmux.WaitFor(ShowsRunCheck);
    const pid_t pid = std::stoi(repo.ReadFile("doctor.pid"));
    ASSERT_EQ(::kill(pid, c.sig), 0);
    EXPECT_EQ(WaitForStatus(repo), c.status) << repo.ReadFile("doctor.err");
    ExpectRestoredTerminal(repo);
    EXPECT_THAT(tmux.Capture(), Not(HasSubstr("Checking run command")));
  }
}

TEST_F(DoctorInteractiveTest, LiveLineFollowsTheWindowWidth) {
  TempRepo repo;
  ShellRepo(repo, std::string("sleep 3 && ") + kShellRun);
  Tmux tmux(repo);
  tmux.Start(PaneScript(repo));
  tmux.WaitFor(ShowsRunCheck);
  tmux.Resize(90);
  const std::string screen = tmux.WaitFor([](const std::string& s) {
    const std::string live = LiveLineOf(s);
    return live.size() == 90 + 40 * 2 && live.find(" 4/7") == 90 + 40 * 2 - 4;
  });
  // 44 columns are left for the text: it is cut before the description.
  EXPECT_THAT(LiveLineOf(screen), HasSubstr(" Checking run command can run discovered test█"));
  tmux.SendKeys("q");
  EXPECT_EQ(WaitForStatus(repo), "0\n");
}

}  // namespace
}  // namespace e2e
