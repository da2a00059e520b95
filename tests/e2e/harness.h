// A small harness for black-box tests of the built program: temporary repositories, running the
// binary with a controlled environment, and reading its output.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace e2e {

// A temporary directory tree, removed when the object goes away.
class TempRepo {
 public:
  TempRepo();
  ~TempRepo();
  TempRepo(const TempRepo&) = delete;
  TempRepo& operator=(const TempRepo&) = delete;

  const std::string& path() const { return path_; }
  // Absolute path of rel inside the repository.
  std::string Path(const std::string& rel) const;
  // Writes a file, creating its parent directories.
  void WriteFile(const std::string& rel, const std::string& content) const;
  void MakeDir(const std::string& rel) const;
  bool Exists(const std::string& rel) const;
  std::string ReadFile(const std::string& rel) const;

 private:
  std::string path_;
};

struct RunResult {
  int exit_code = -1;            // 128 + the signal's number when a signal ended the program
  bool ended_by_signal = false;  // the program did not exit by itself
  std::string out;
  std::string err;

  // Lines of the streams with colour sequences removed.
  std::vector<std::string> OutLines() const;
  std::vector<std::string> ErrLines() const;
};

// The environment every run of the program starts from: PATH, HOME and TMPDIR of this process
// (so that variables of the machine running the tests do not leak in), the sanitizers' options
// and the test runners' settings the tests rely on.
std::map<std::string, std::string> BaseEnv();

// Runs the program under test with args in cwd, in BaseEnv() plus env.
// while_running, when given, is called on a thread of its own with the program's process id as
// soon as it started; it must return before the program can be waited for.
RunResult RunProgram(const std::vector<std::string>& args, const std::string& cwd,
                     const std::map<std::string, std::string>& env = {},
                     const std::function<void(pid_t)>& while_running = {});

// A test runner for shell-script suites: runs each test script named on standard input (one per
// line) and writes a JUnit report to $1; fails when a script fails. With BAIL set in its
// environment it stops at the first failing script, as runners with a bail option do.
extern const char* const kShellRunner;

// The run command of ShellRepo's suite.
inline constexpr const char* kShellRun = "sh ./run-tests.sh << outputs.junit >>";

// A repository whose suite "unit" has two passing shell-script tests, tests/a.sh and tests/b.sh,
// discovered with ls and run by kShellRunner through run; the report goes to reports/junit.xml,
// and extra (options, say) ends the suite.
void ShellRepo(const TempRepo& repo, const std::string& run = kShellRun,
               const std::string& extra = "");

// Removes ESC[...m colour sequences.
std::string StripColor(const std::string& s);

// True when the machine has the program: `command -v` finds it.
bool Have(const std::string& tool);

// Copies the bundled example project (examples/python of the source tree) into repo.
void CopyExample(const TempRepo& repo);

// The environment of a run that keeps impact data at the service at url.
std::map<std::string, std::string> RemoteEnv(const std::string& url, const std::string& token,
                                             const std::string& project);

// env for go without a network or a toolchain download, and without vet (which no test looks
// at); go keeps its caches under HOME, or under cache when the machine has no HOME.
std::map<std::string, std::string> GoEnv(std::map<std::string, std::string> env,
                                         const TempRepo& cache);

}  // namespace e2e
