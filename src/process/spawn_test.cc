#include "process/spawn.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "console/writer.h"
#include "process/errors.h"
#include "process/signals.h"
#include "process/test_util.h"
#include "process/watchdog.h"

namespace process {
namespace {

namespace fs = std::filesystem;
using testing::LiveInGroup;
using testing::WaitGroupGone;

Command Sh(std::string script) {
  Command c;
  c.program = "sh";
  c.args = {"-c", std::move(script)};
  return c;
}

// Bytes of every value, line feeds and NULs included, in a pattern that shows a lost or
// reordered chunk.
std::string Pattern(size_t size) {
  std::string s(size, '\0');
  uint32_t x = 12345;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245 + 12345;
    s[i] = static_cast<char>(x >> 24);
  }
  return s;
}

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "spawn-test-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Sets an environment variable for one test and restores it afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Changes the working directory for one test and restores it afterwards.
class ScopedCwd {
 public:
  explicit ScopedCwd(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~ScopedCwd() { fs::current_path(old_); }

 private:
  fs::path old_;
};

TEST(RunTest, ArgumentWordsPassedExactly) {
  const std::vector<std::string> words = {"",   "a b", "*",       "$HOME", "'q' \"d\"",
                                          "\t", "ü",   "--x=y z", "\\n",   "last\n"};
  Command c;
  c.program = "printf";
  c.args = {"[%s]"};
  c.args.insert(c.args.end(), words.begin(), words.end());
  auto got = process::Run(c);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  std::string want;
  for (const std::string& w : words) want += "[" + w + "]";
  EXPECT_EQ(got->out, want);
}

TEST(RunTest, StandardInput) {
  struct Case {
    std::string name;
    std::optional<std::string> input;
    std::string want;
  };
  const Case cases[] = {
      {"buffer", std::string("a\nb\nno final newline"), "a\nb\nno final newline"},
      {"empty buffer", std::string(), ""},
      {"none", std::nullopt, ""},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Reads until end of file; waits forever if input were left open.
    Command c = Sh("cat; echo '|end'");
    c.input = tc.input;
    auto got = process::Run(c);
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(got->out, tc.want + "|end\n");
  }
}

TEST(RunTest, NoInputIsDevNull) {
  Command c = Sh("readlink /proc/self/fd/0");
  auto got = process::Run(c);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->out, "/dev/null\n");
}

TEST(RunTest, InputNotReadIsDropped) {
  Command c = Sh("exit 0");
  c.input = Pattern(1 << 20);
  auto got = process::Run(c);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  sigset_t pending;
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE)) << "our SIGPIPE must not stay pending";
}

TEST(RunTest, OutputDestinations) {
  struct Case {
    std::string name;
    bool out_to_sink, err_to_sink, err_capture;
    std::string captured_out, captured_err, sink_out, sink_err;
  };
  const Case cases[] = {
      {"capture out, discard err", false, false, false, "out\n", "", "", ""},
      {"capture both", false, false, true, "out\n", "err\n", "", ""},
      {"sink out, sink err", true, true, false, "", "", "out\n", "err\n"},
      {"capture out, sink err", false, true, false, "out\n", "", "", "err\n"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    console::BufferWriter out_sink, err_sink;
    Command c = Sh("echo out; echo err >&2");
    if (tc.out_to_sink) c.out = Output::To(out_sink);
    if (tc.err_to_sink) c.err = Output::To(err_sink);
    if (tc.err_capture) c.err = Output::Capture();
    auto got = process::Run(c);
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(got->out, tc.captured_out);
    EXPECT_EQ(got->err, tc.captured_err);
    EXPECT_EQ(out_sink.Contents(), tc.sink_out);
    EXPECT_EQ(err_sink.Contents(), tc.sink_err);
  }
}

TEST(RunTest, EnvironmentReplacesAndAppends) {
  ScopedEnv a("TT_SPAWN_A", "old");
  ScopedEnv b("TT_SPAWN_KEEP", "kept");
  Command c;
  c.program = "env";
  c.env = {{"TT_SPAWN_NEW", "x=y"}, {"TT_SPAWN_A", "new"}, {"TT_SPAWN_EMPTY", ""}};
  auto got = process::Run(c);
  ASSERT_TRUE(got.ok()) << got.error().Message();

  std::vector<std::string> want;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    want.push_back(entry.rfind("TT_SPAWN_A=", 0) == 0 ? "TT_SPAWN_A=new" : entry);
  }
  want.push_back("TT_SPAWN_NEW=x=y");
  want.push_back("TT_SPAWN_EMPTY=");
  std::string want_text;
  for (const std::string& w : want) want_text += w + "\n";
  EXPECT_EQ(got->out, want_text);
}

TEST(RunTest, PathEntryAppliesToCommandNotToTheSearch) {
  Command c = Sh("echo \"$PATH\"");
  c.env = {{"PATH", "/nonexistent"}};
  auto got = process::Run(c);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->out, "/nonexistent\n");
}

TEST(RunTest, ExitStatus) {
  struct Case {
    std::string script;
    std::string error;  // empty: success
    int exit_code, signal;
  };
  const Case cases[] = {
      {"exit 0", "", 0, 0},
      {"exit 3", "exit status 3", 3, 0},
      {"exit 255", "exit status 255", 255, 0},
      {"kill -TERM $$", "signal: terminated", -1, SIGTERM},
      {"kill -KILL $$", "signal: killed", -1, SIGKILL},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.script);
    auto got = process::Run(Sh(tc.script));
    if (tc.error.empty()) {
      EXPECT_TRUE(got.ok()) << got.error().Message();
      continue;
    }
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().Message(), tc.error);
    auto exit = base::As<ExitError>(got.error());
    ASSERT_NE(exit, nullptr);
    EXPECT_EQ(exit->exit_code, tc.exit_code);
    EXPECT_EQ(exit->signal, tc.signal);
  }
}

TEST(RunTest, CannotStart) {
  TempDir dir;
  fs::create_directories(dir.path() / "rel");
  const std::string rel_tool = (dir.path() / "rel" / "reltool").string();
  std::ofstream(rel_tool) << "#!/bin/sh\necho should not run\n";
  fs::permissions(rel_tool, fs::perms::owner_all);
  const std::string garbage = (dir.path() / "garbage").string();
  std::ofstream(garbage) << "\x7f"
                            "ELF not really";
  fs::permissions(garbage, fs::perms::owner_all);
  const std::string plain = (dir.path() / "plain").string();
  std::ofstream(plain) << "#!/bin/sh\n";
  fs::permissions(plain, fs::perms::owner_read | fs::perms::owner_write);

  struct Case {
    std::string program;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    std::string message;
    const base::Error* is;  // sentinel in the chain, or null
    int errnum;             // errno of the cause, or 0
  };
  const Case cases[] = {
      {"tt-no-such-program",
       {},
       {},
       "exec: \"tt-no-such-program\": executable file not found in $PATH",
       &kErrNotFound,
       0},
      {"reltool",
       {},
       {},
       "exec: \"reltool\": cannot run executable found relative to current directory",
       &kErrDot,
       0},
      {plain,
       {},
       {},
       "exec: \"" + plain + "\": access " + plain + ": permission denied",
       nullptr,
       EACCES},
      {garbage, {}, {}, "exec: \"" + garbage + "\": exec format error", nullptr, ENOEXEC},
      {"printf",
       {"ok", std::string("a\0b", 3)},
       {},
       "exec: \"printf\": argument 2 contains a NUL byte",
       nullptr,
       0},
      {"env",
       {},
       {{"A=B", "c"}},
       "exec: \"env\": invalid environment variable name \"A=B\"",
       nullptr,
       0},
      {"env", {}, {{"", "c"}}, "exec: \"env\": invalid environment variable name \"\"", nullptr, 0},
      {"env",
       {},
       {{"A", std::string("x\0y", 3)}},
       "exec: \"env\": environment variable A contains a NUL byte",
       nullptr,
       0},
  };
  {
    ScopedCwd cwd(dir.path());
    ScopedEnv path("PATH", std::string("rel:") + std::getenv("PATH"));
    for (const Case& tc : cases) {
      SCOPED_TRACE(tc.program);
      Command c;
      c.program = tc.program;
      c.args = tc.args;
      c.env = tc.env;
      auto got = process::Run(c);
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().Message(), tc.message);
      EXPECT_NE(base::As<ExecError>(got.error()), nullptr);
      if (tc.is) {
        EXPECT_TRUE(base::Is(got.error(), *tc.is));
      }
      if (tc.errnum) {
        auto errno_node = base::As<base::ErrnoNode>(got.error());
        ASSERT_NE(errno_node, nullptr);
        EXPECT_EQ(errno_node->errnum(), tc.errnum);
      }
    }
  }
}

// Both output pipes fill while the command still waits for more input: everything must move
// at once, on one thread.
TEST(RunTest, LargeStreamsBothWaysDoNotDeadlock) {
  const std::string input = Pattern(4 << 20);
  struct Case {
    std::string name, script;
  };
  const Case cases[] = {
      {"echoed to both while reading", "tee /dev/stderr"},
      {"written before reading", "cat INPUT >&2; cat"},
  };
  TempDir dir;
  const std::string copy = (dir.path() / "input").string();
  std::ofstream(copy, std::ios::binary) << input;
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    std::string script = tc.script;
    if (size_t at = script.find("INPUT"); at != std::string::npos) script.replace(at, 5, copy);
    Command c = Sh(script);
    c.input = input;
    c.err = Output::Capture();
    auto got = process::Run(c);
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_TRUE(got->out == input) << "stdout differs, size " << got->out.size();
    EXPECT_TRUE(got->err == input) << "stderr differs, size " << got->err.size();
  }
}

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

pid_t ReadPid(const fs::path& p) {
  std::ifstream in(p);
  pid_t pid = 0;
  in >> pid;
  return pid;
}

// The command's own output is complete when it ends, also when a process it left in the
// background holds the pipes; Run does not wait for that process.
TEST(RunTest, BackgroundProcessHoldingThePipesIsNotWaitedFor) {
  TempDir dir;
  const std::string payload = Pattern(1 << 20);
  std::ofstream(dir.path() / "payload", std::ios::binary) << payload;
  console::BufferWriter sink;
  struct Case {
    std::string name;
    Output err;
  };
  const Case cases[] = {{"captured", Output::Capture()}, {"to a sink", Output::To(sink)}};
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    const fs::path pgid = dir.path() / "pgid";
    Command c = Sh("sleep 30 & echo $$ > " + pgid.string() + "; cat " +
                   (dir.path() / "payload").string() + " | tee /dev/stderr");
    c.err = tc.err;
    const auto t0 = std::chrono::steady_clock::now();
    auto got = process::Run(c);
    const auto took = std::chrono::steady_clock::now() - t0;
    ::kill(-ReadPid(pgid), SIGKILL);
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_LT(took, std::chrono::seconds(10));
    EXPECT_TRUE(got->out == payload) << "stdout differs, size " << got->out.size();
    const std::string err = tc.err.kind() == Output::Kind::kCapture ? got->err : sink.Contents();
    EXPECT_TRUE(err == payload) << "stderr differs, size " << err.size();
  }
}

// Output that helpers of the command write soon after it ended is kept until the pipe closes,
// within the grace; after the grace the pipe is left to them.
TEST(RunTest, OutputGrace) {
  struct Case {
    std::string name, script;
    std::chrono::nanoseconds grace;
    std::string want;
  };
  const Case cases[] = {
      {"written within the grace", "(sleep 0.2; echo late) & echo early", std::chrono::seconds(30),
       "early\nlate\n"},
      {"written after the grace", "(sleep 1; echo late) & echo early", std::chrono::seconds(0),
       "early\n"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Command c = Sh(tc.script);
    c.output_grace = tc.grace;
    const auto t0 = std::chrono::steady_clock::now();
    auto got = process::Run(c);
    ASSERT_TRUE(got.ok()) << got.error().Message();
    // The pipe's end of file ends the wait, not the grace.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    EXPECT_EQ(got->out, tc.want);
  }
}

// Our own output that is not a terminal goes to the command as it is, as a shell hands it on:
// a background process keeps writing there after the command ended.
TEST(RunTest, OurOwnDescriptorIsHandedOn) {
  TempDir dir;
  const fs::path file = dir.path() / "out";
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  console::FdWriter sink(fd);
  Command c = Sh("readlink /proc/self/fd/1; (sleep 0.3; echo late) &");
  c.out = Output::To(sink);
  auto got = process::Run(c);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(ReadAll(file), file.string() + "\n");
  for (int i = 0; i < 500 && ReadAll(file) == file.string() + "\n"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(ReadAll(file), file.string() + "\nlate\n");
  ::close(fd);
}

// A terminal is not handed on: the command is not in its foreground group, where reading it or
// changing its modes would stop the command.
TEST(RunTest, ATerminalGoesThroughAPipe) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    GTEST_SKIP() << "no pseudo-terminal";
  }
  const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(slave, 0);
  console::FdWriter sink(slave);
  Command c = Sh("readlink /proc/self/fd/1");
  c.out = Output::To(sink);
  auto got = process::Run(c);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  char buf[256];
  const ssize_t n = ::read(master, buf, sizeof buf);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n)).rfind("pipe:[", 0), 0u);
  ::close(slave);
  ::close(master);
}

TEST(RunTest, SpawnRunnerRunsTheCommand) {
  SpawnRunner runner;
  auto got = static_cast<Runner&>(runner).Run(Sh("echo hi"));
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->out, "hi\n");
}

// ---- In a child process: signal handlers and descriptors of the whole program ---------------

// Ends the child with a message for EXPECT_EXIT's pattern.
[[noreturn]] void Finish(int code, const std::string& message) {
  std::fputs((message + "\n").c_str(), stderr);
  std::fflush(stderr);
  ::_exit(code);
}

// Descriptors this test process inherited or gtest opened are not ours to judge.
void MarkInheritedCloseOnExec() {
  DIR* d = ::opendir("/proc/self/fd");
  if (!d) return;
  std::vector<int> fds;
  while (dirent* e = ::readdir(d)) {
    const int fd = std::atoi(e->d_name);
    if (fd > 2 && fd != ::dirfd(d)) fds.push_back(fd);
  }
  ::closedir(d);
  for (int fd : fds) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

void ListDescriptorsChild() {
  MarkInheritedCloseOnExec();
  if (base::Error err = InstallSignalHandlers()) Finish(1, err.Message());
  Command c;
  c.program = "ls";
  c.args = {"/proc/self/fd"};
  c.input = "some input";  // every stream a pipe, the most descriptors we ever hold
  c.err = Output::Capture();
  auto got = process::Run(c);
  if (!got.ok()) Finish(1, got.error().Message());
  std::string listed = got->out;
  std::replace(listed.begin(), listed.end(), '\n', ' ');
  Finish(0, "fds: " + listed);
}

TEST(RunDeathTest, NoDescriptorLeaks) {
  // 0, 1 and 2, and the one ls opens to read the directory.
  EXPECT_EXIT(ListDescriptorsChild(), ::testing::ExitedWithCode(0), "fds: 0 1 2 3 \n");
}

void DefaultSignalStateChild() {
  ::signal(SIGQUIT, SIG_IGN);
  ::signal(SIGINT, SIG_IGN);
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  ::sigprocmask(SIG_BLOCK, &usr1, nullptr);
  Command c;
  c.program = "sed";
  c.args = {"-n", "s/^\\(SigBlk\\|SigIgn\\):\t//p", "/proc/self/status"};
  auto got = process::Run(c);
  if (!got.ok()) Finish(1, got.error().Message());
  std::istringstream in(got->out);
  unsigned long long blocked = 0, ignored = 0;
  in >> std::hex >> blocked >> ignored;
  if (!in) Finish(1, "unreadable status: " + got->out);
  // glibc's posix_spawn leaves its two internal real-time signals (32 and 33) ignored in the
  // child whatever we ask; the standard signals are what commands rely on.
  Finish(0, fmt::format("blocked {:x}, ignored below 32: {:x}", blocked, ignored & 0x7fffffff));
}

TEST(RunDeathTest, CommandGetsDefaultSignalState) {
  EXPECT_EXIT(DefaultSignalStateChild(), ::testing::ExitedWithCode(0),
              "blocked 0, ignored below 32: 0\n");
}

// Waits a bounded time for a reparented child to end; returns its wait status or -1.
int WaitBounded(pid_t pid) {
  for (int i = 0; i < 500; ++i) {
    int status = 0;
    const pid_t rc = ::waitpid(pid, &status, WNOHANG);
    if (rc == pid) return status;
    if (rc < 0) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

void ForwardSignalChild(int sig) {
  // Orphans of the command come to us, so we can see how the background sleep ended.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  if (base::Error err = InstallSignalHandlers()) Finish(1, err.Message());
  TempDir dir;
  const std::string pidfile = (dir.path() / "pid").string();
  // The shell signals this process once the sleep runs, like a CI job being cancelled.
  auto got = process::Run(
      Sh("sleep 30 & echo $! > " + pidfile + "; kill -" + std::to_string(sig) + " $PPID; wait"));
  if (got.ok()) Finish(1, "command succeeded");
  auto exit = base::As<ExitError>(got.error());
  if (!exit || exit->signal != sig) Finish(1, "command: " + got.error().Message());
  std::ifstream in(pidfile);
  pid_t sleep_pid = 0;
  in >> sleep_pid;
  if (sleep_pid <= 0) Finish(1, "no pid file");
  const int status = WaitBounded(sleep_pid);
  if (status == -1 || !WIFSIGNALED(status) || WTERMSIG(status) != sig) {
    ::kill(sleep_pid, SIGKILL);
    Finish(1, "sleep was not ended by the signal");
  }
  // Only the signal's own handler could have set this; the program now stops with 128 + it.
  Finish(128 + ReceivedSignal(), "command and sleep ended by signal " + std::to_string(sig) +
                                     ", received " + std::to_string(ReceivedSignal()));
}

TEST(RunDeathTest, SignalReachesTheWholeGroup) {
  // Not SIGINT: a non-interactive shell starts background commands with SIGINT ignored.
  for (int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    const std::string s = std::to_string(sig);
    EXPECT_EXIT(ForwardSignalChild(sig), ::testing::ExitedWithCode(128 + sig),
                "command and sleep ended by signal " + s + ", received " + s);
  }
}

void SignalCallbackChild() {
  if (base::Error err = InstallSignalHandlers()) Finish(1, err.Message());
  std::atomic<int> calls{0};
  {
    SignalCallback removed([&] { calls += 100; });
  }
  SignalCallback registered([&] { calls += 1; });
  ::raise(SIGHUP);
  for (int i = 0; i < 500 && calls.load() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  SignalCallback after([&] { calls += 10; });  // the signal came before: called at once
  Finish(128 + ReceivedSignal(), "calls " + std::to_string(calls.load()));
}

TEST(RunDeathTest, SignalCallbacksRunOnceOnTheFirstSignal) {
  EXPECT_EXIT(SignalCallbackChild(), ::testing::ExitedWithCode(129), "calls 11\n");
}

void LeaveCommandChild(const fs::path& pgid_file, bool leave, bool killed) {
  // gtest's own pipe would keep the sleep's parent test waiting for it.
  MarkInheritedCloseOnExec();
  auto got = process::Run(Sh("sleep 30 >/dev/null 2>&1 & echo $$ > " + pgid_file.string()));
  if (!got.ok()) Finish(1, got.error().Message());
  if (leave) LeaveGroupsRunning();
  if (killed) ::kill(::getpid(), SIGKILL);
  Finish(0, "ran");
}

// A program that ends normally leaves what its commands started in the background running, as a
// shell does; a program that ends any other way takes it along.
TEST(RunDeathTest, WatchdogEndsTheCommandsOfAProgramThatDidNotEndNormally) {
  struct Case {
    std::string name;
    bool leave, killed, left_running;
  };
  const Case cases[] = {
      {"normal end", true, false, true},
      {"end without a word (after a signal, or a crash)", false, false, false},
      {"killed", false, true, false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    TempDir dir;
    const fs::path pgid_file = dir.path() / "pgid";
    if (tc.killed) {
      EXPECT_EXIT(LeaveCommandChild(pgid_file, tc.leave, tc.killed),
                  ::testing::KilledBySignal(SIGKILL), "");
    } else {
      EXPECT_EXIT(LeaveCommandChild(pgid_file, tc.leave, tc.killed), ::testing::ExitedWithCode(0),
                  "ran");
    }
    const pid_t pgid = ReadPid(pgid_file);
    ASSERT_GT(pgid, 0);
    if (tc.left_running) {
      // A watchdog that wrongly ended the group would have done so at once.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      EXPECT_GT(LiveInGroup(pgid), 0);
    } else {
      EXPECT_TRUE(WaitGroupGone(pgid, std::chrono::seconds(3)));
    }
    ::kill(-pgid, SIGKILL);
  }
}

void SignalBetweenCommandsChild() {
  if (base::Error err = InstallSignalHandlers()) Finish(1, err.Message());
  if (ReceivedSignal() != 0) Finish(1, "signal before any was sent");
  ::raise(SIGINT);
  ::raise(SIGTERM);  // the first one received is the one that counts
  TempDir dir;
  const fs::path marker = dir.path() / "ran";
  auto got = process::Run(Sh("touch " + marker.string()));
  if (got.ok()) Finish(1, "command ran");
  if (!base::Is(got.error(), kErrInterrupted)) Finish(1, got.error().Message());
  if (fs::exists(marker)) Finish(1, "command started");
  Finish(128 + ReceivedSignal(), got.error().Message());
}

TEST(RunDeathTest, SignalWithoutCommandIsRememberedAndStopsTheNext) {
  EXPECT_EXIT(SignalBetweenCommandsChild(), ::testing::ExitedWithCode(130),
              "exec: \"sh\": not started: the program was interrupted");
}

}  // namespace
}  // namespace process
