/*
 * Sets up throwaway directories, runs the program in them as a child process and hands back its
 * output and exit status. A test fills a TempRepo, by hand or through ShellRepo or CopyExample,
 * and passes its path to RunProgram as the working directory. The child's environment is built
 * from BaseEnv and the test's own variables instead of being inherited whole. RunResult keeps the
 * raw bytes; OutLines and ErrLines strip the colour, so tests about colour read out and err
 * directly.
 */
#include "tests/e2e/harness.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace e2e {

namespace fs = std::filesystem;

TempRepo::TempRepo() {
  // mkdtemp replaces the X's in place, so it needs a writable buffer, which afterwards holds the
  // real name.
  std::string tmpl = (fs::temp_directory_path() / "tt-e2e-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  // Resolve symlinks so that paths printed by the program compare equal.
  path_ = fs::canonical(tmpl).string();
}

TempRepo::~TempRepo() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string TempRepo::Path(const std::string& rel) const {
  // An absolute rel would replace the repository's path altogether, so callers pass relative ones.
  return (fs::path(path_) / rel).string();
}

void TempRepo::WriteFile(const std::string& rel, const std::string& content) const {
  fs::path p = fs::path(path_) / rel;
  fs::create_directories(p.parent_path());
  // Opening truncates, so writing the same path again replaces the file.
  std::ofstream f(p, std::ios::binary);
  f << content;
  if (!f) throw std::runtime_error("cannot write " + p.string());
}

void TempRepo::MakeDir(const std::string& rel) const { fs::create_directories(Path(rel)); }

bool TempRepo::Exists(const std::string& rel) const { return fs::exists(Path(rel)); }

std::string TempRepo::ReadFile(const std::string& rel) const {
  // A missing file reads as an empty string, just like an empty one; Exists tells them apart.
  std::ifstream f(Path(rel), std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::string StripColor(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // Handles colour sequences, which end in 'm': "\x1b[0;31m==>\x1b[0m x" becomes "==> x". One
    // that is cut off drops the rest of the text.
    if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '[') {
      size_t j = i + 2;
      while (j < s.size() && s[j] != 'm') ++j;
      i = j;
      continue;
    }
    out += s[i];
  }
  return out;
}

bool Have(const std::string& tool) {
  // The name goes into the shell line unquoted, so it must be a plain command name. The lookup
  // uses the same PATH that BaseEnv passes on.
  return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

void CopyExample(const TempRepo& repo) {
  // Copies the directory's contents, not the directory itself. A file that already exists makes
  // the copy throw, so call this before writing files of the same name.
  fs::copy(fs::path(TT_SOURCE_DIR) / "examples/python", repo.path(), fs::copy_options::recursive);
}

std::map<std::string, std::string> RemoteEnv(const std::string& url, const std::string& token,
                                             const std::string& project) {
  return {{"TARNWICK_URL", url}, {"TARNWICK_TOKEN", token}, {"TARNWICK_PROJECT_ID", project}};
}

std::map<std::string, std::string> GoEnv(std::map<std::string, std::string> env,
                                         const TempRepo& cache) {
  // Keeps the go command off the network: no other toolchain and no modules are downloaded. These
  // settings replace the caller's.
  env["GOTOOLCHAIN"] = "local";
  env["GOPROXY"] = "off";
  env["GOFLAGS"] = "-vet=off";
  // Go derives both directories from HOME, so without it they must be named. The cache repository
  // then has to outlive the run.
  if (const char* home = std::getenv("HOME"); home == nullptr || *home == '\0') {
    env["GOCACHE"] = cache.Path("gocache");
    env["GOPATH"] = cache.Path("gopath");
  }
  return env;
}

namespace {
std::vector<std::string> Lines(const std::string& s) {
  std::vector<std::string> lines;
  std::string stripped = StripColor(s);
  size_t start = 0;
  // "a\n\nb\n" gives "a", "" and "b": inner blank lines count, the end of the last line does not.
  while (start < stripped.size()) {
    size_t nl = stripped.find('\n', start);
    if (nl == std::string::npos) nl = stripped.size();
    lines.push_back(stripped.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}
}  // namespace

std::vector<std::string> RunResult::OutLines() const { return Lines(out); }
std::vector<std::string> RunResult::ErrLines() const { return Lines(err); }

std::map<std::string, std::string> BaseEnv() {
  std::map<std::string, std::string> env;
  for (const char* keep : {"PATH", "HOME", "TMPDIR"}) {
    if (const char* v = std::getenv(keep)) env[keep] = v;
  }
  // A sanitizer's error must fail the test whatever status it expects: their default exit
  // status, 1, is also the program's status for failed tests, so they abort instead. Leaks and
  // the allocation stacks of reports are left to the unit tests and fuzz targets: on this
  // program's short runs the leak check at exit and the stack store cost half of a run's page
  // faults. TT_E2E_ASAN_OPTIONS gives them back when a report needs them.
  const char* asan = std::getenv("TT_E2E_ASAN_OPTIONS");
  env["ASAN_OPTIONS"] =
      asan != nullptr ? asan : "abort_on_error=1:detect_leaks=0:malloc_context_size=1";
  env["UBSAN_OPTIONS"] = "abort_on_error=1:print_stacktrace=1";
  // Coverage.py counts the interpreter's own packages as code to measure when they are not in a
  // site-packages directory (Debian's pytest): every analysis would trace pytest itself.
  env["COVERAGE_RCFILE"] = TT_SOURCE_DIR "/tests/e2e/coveragerc";
  return env;
}

RunResult RunProgram(const std::vector<std::string>& args, const std::string& cwd,
                     const std::map<std::string, std::string>& env,
                     const std::function<void(pid_t)>& while_running) {
  std::map<std::string, std::string> full_env = BaseEnv();
  // The test's values win over those of BaseEnv.
  for (const auto& [k, v] : env) full_env[k] = v;
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : full_env) env_strings.push_back(k + "=" + v);
  // The pointers refer into env_strings, which must be complete by now: growing it could move the
  // strings. The same goes for argv below.
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::vector<std::string> argv_strings = {TT_BINARY};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  // Close-on-exec keeps the original pipe ends out of the child; the copies made by dup2 below
  // stay open there.
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The directory changes before the program is executed, so a relative TT_BINARY would be looked
  // up in cwd.
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid;
  int rc = posix_spawn(&pid, TT_BINARY, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // While the parent held a write end, the pipes would never report their end and the read loop
  // would not finish.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (rc != 0) throw std::runtime_error("posix_spawn failed");

  std::thread watcher;
  // Runs beside the read loop, so the callback can wait or send signals while output is still
  // being drained.
  if (while_running) watcher = std::thread(while_running, pid);
  RunResult result;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_fds = 2;
  char buf[65536];
  // Both pipes are served together, since a child blocked on one full pipe would never close the
  // other. The loop also waits for any process that inherited a write end.
  while (open_fds > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        // poll ignores negative descriptors, so a finished pipe drops out while the other goes on.
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  // Joined before waitpid, so the pid cannot be reused while the callback may still signal it.
  if (watcher.joinable()) watcher.join();
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.ended_by_signal = WIFSIGNALED(status);
  // Follows the shell's convention: SIGTERM, 15, gives 143. ended_by_signal tells this from a
  // program that exits with 143 itself.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// Reads test paths from standard input, one a line, and writes a JUnit report to $1, which needs a
// directory part for mkdir. The extra -n test keeps a last line without a line feed, and each test
// gets /dev/null so that it cannot eat the list. With BAIL set the first failure ends the loop,
// but the report is still closed.
const char* const kShellRunner = R"sh(out="$1"
failed=0
mkdir -p "${out%/*}"
echo '<?xml version="1.0" encoding="UTF-8"?>' > "$out"
echo '<testsuite name="shell">' >> "$out"
while read -r t || [ -n "$t" ]; do
  if sh "$t" < /dev/null; then
    echo "<testcase classname=\"shell\" name=\"$t\" file=\"$t\" time=\"0.010\"/>" >> "$out"
  else
    failed=1
    echo "<testcase classname=\"shell\" name=\"$t\" file=\"$t\" time=\"0.020\"><failure message=\"exit status\">$t failed</failure></testcase>" >> "$out"
    if [ -n "$BAIL" ]; then break; fi
  fi
done
echo '</testsuite>' >> "$out"
exit $failed
)sh";

// Two passing tests are set up, which a caller can overwrite afterwards. The run text must fit on
// the "run:" line, and extra follows the outputs block, so it has to continue the YAML from there.
void ShellRepo(const TempRepo& repo, const std::string& run, const std::string& extra) {
  repo.WriteFile("run-tests.sh", kShellRunner);
  repo.WriteFile("tests/a.sh", "exit 0\n");
  repo.WriteFile("tests/b.sh", "exit 0\n");
  repo.WriteFile(".tarnwick/test-suites.yml",
                 "name: unit\n"
                 "discover: ls tests/*.sh\n"
                 "run: " +
                     run +
                     "\n"
                     "outputs:\n  junit: reports/junit.xml\n" +
                     extra);
}

}  // namespace e2e
