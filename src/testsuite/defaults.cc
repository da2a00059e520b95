#include "testsuite/defaults.h"

#include <cctype>
#include <map>

#include "base/strings.h"
#include "process/lookpath.h"
#include "replacer/parser.h"

namespace testsuite {

namespace {

struct RunnerCommands {
  std::string discover;
  std::string run;
  std::string analysis;
  std::string file_mapper;  // may be empty
};

constexpr const char* kGoDiscover =
    "go list -f '{{ if or (len .TestGoFiles) (len .XTestGoFiles) }} {{ .ImportPath }} {{end}}' "
    "./...";
// Every file a package is built from, not only its tests: a new or changed source file of a
// package must select its tests even when no coverage names it (a new file, constants only).
constexpr const char* kGoFileMapper =
    "go list -json=\"Dir,ImportPath,GoFiles,CgoFiles,CFiles,CXXFiles,MFiles,HFiles,FFiles,SFiles,"
    "SwigFiles,SwigCXXFiles,SysoFiles,EmbedFiles,TestGoFiles,XTestGoFiles,TestEmbedFiles,"
    "XTestEmbedFiles\" ./... > << outputs.go-list-json >>";

// The project's own jest, found as npm's scripts find it: node_modules/.bin of the working
// directory and of each parent go in front of PATH, nearest first (an install does not put jest
// on PATH). npx finds it too but adds about 0.65 s to every call, and analysis starts jest once
// per test file. Without any jest the command says so and ends with 127; nothing is installed.
constexpr const char* kJestPath =
    "p=; d=$PWD; while [ -n \"$d\" ]; do p=$p$d/node_modules/.bin:; d=${d%/*}; done; "
    "PATH=$p/node_modules/.bin:$PATH; "
    "command -v jest >/dev/null || { printf \"jest: not found in node_modules/.bin of %s or of a "
    "parent directory, nor on PATH; install the project's dependencies first (npm ci)\\n\" "
    "\"$PWD\" >&2; exit 127; }; ";
// A run, after the words that start jest. Jest's own console reporter says why a test failed;
// the JUnit reporter writes the report, each case with its test file.
constexpr const char* kJestRun =
    "--runInBand --reporters=default --reporters=jest-junit --silent << test.atoms >>";
// An analysis, after the words that start jest. The atoms go before --coverageReporters, which
// would take them as reporters. Jest names its LCOV report lcov.info in the coverage directory:
// it is moved to the output unless it is the output already.
constexpr const char* kJestAnalysis =
    "--runInBand --silent --bail --coverage --coverageProvider=v8 "
    "--coverageDirectory=\"$(dirname \"<< outputs.lcov >>\")\" << test.atoms >> "
    "--coverageReporters=lcovonly && { c=$(dirname \"<< outputs.lcov >>\")/lcov.info; "
    "[ \"$c\" -ef \"<< outputs.lcov >>\" ] || mv -f \"$c\" \"<< outputs.lcov >>\"; }";
// Each case names its file; its class is its describe blocks and its name the test's own title
// (by default both are the whole title, so a failure read "adds >  adds"). A test outside any
// describe block has no class and takes its suite's, which is then its file (else "undefined").
constexpr const char* kJestJunitEnv =
    "JEST_JUNIT_ADD_FILE_ATTRIBUTE=true JEST_JUNIT_SUITE_NAME={filepath} "
    "JEST_JUNIT_CLASSNAME={classname} JEST_JUNIT_TITLE={title} "
    "JEST_JUNIT_ANCESTOR_SEPARATOR=\" > \" JEST_JUNIT_OUTPUT_FILE=\"<< outputs.junit >>\" ";

const std::map<std::string, RunnerCommands, std::less<>>& Runners() {
  static const std::map<std::string, RunnerCommands, std::less<>> kRunners = {
      {"go",
       {kGoDiscover,
        "go test -json -race -count=1 << test.atoms >> > \"<< outputs.go-test-json >>\"",
        "go test -coverprofile=\"<< outputs.go-coverage >>\" -cover -coverpkg ./... << test.atoms "
        ">>",
        kGoFileMapper}},
      {"gotestsum",
       {kGoDiscover,
        "go tool gotestsum --junitfile=\"<< outputs.junit >>\" -- -race -count=1 << test.atoms >>",
        "go tool gotestsum -- -coverprofile=\"<< outputs.go-coverage >>\" -cover -coverpkg ./... "
        "<< test.atoms >>",
        kGoFileMapper}},
      {"rspec",
       {"find spec -type f -name '*_spec.rb'",
        "bundle exec rspec --format RspecJunitFormatter --out \"<< outputs.junit >>\" << "
        "test.atoms >>",
        "TARNWICK_COVERAGE=\"<< outputs.tarnwick-coverage >>\" bundle exec rspec << test.atoms >>",
        ""}},
      {"mochajs",
       {"find ./tests -type f -name '*_test.js'",
        "mocha --reporter xunit --reporter-options output=\"<< outputs.junit "
        ">>\",showRelativePaths "
        "<< test.atoms >>",
        "TARNWICK_COVERAGE=\"<< outputs.tarnwick-coverage >>\" mocha << test.atoms >>", ""}},
      {"jest",
       {std::string(kJestPath) + "jest --listTests",
        std::string(kJestPath) + kJestJunitEnv + "jest " + kJestRun,
        std::string(kJestPath) + "jest " + kJestAnalysis, ""}},
      // yarn runs the project's own jest.
      {"yarn-jest",
       {"yarn --silent jest --listTests",
        std::string(kJestJunitEnv) + "yarn --silent jest " + kJestRun,
        std::string("yarn --silent jest ") + kJestAnalysis, ""}},
      {"vitest",
       {"vitest list --filesOnly",
        "vitest run --reporter=junit --outputFile=\"<< outputs.junit >>\" --silent --bail 0 "
        "<< test.atoms >>",
        "TARNWICK_COVERAGE=\"<< outputs.tarnwick-coverage >>\" vitest run --silent --bail 0 "
        "<< test.atoms >>",
        ""}},
      {"pytest",
       {"pytest --collect-only -qq | sed 's/:.*//' | sort -u",
        "pytest --disable-pytest-warnings --no-header --quiet --tb=short -o junit_family=xunit1 "
        "--junit-xml=<< outputs.junit >> << test.atoms >>",
        "pytest --disable-pytest-warnings --no-header --quiet --tb=short --cov "
        "--cov-report=lcov:<< outputs.lcov >> << test.atoms >>",
        ""}},
  };
  return kRunners;
}

Command DefaultCommand(const std::string& text) {
  Command c;
  if (text.empty()) return c;
  c.command = text;
  c.shell = DefaultShell();
  // The texts above are ours: a parse failure is a fault of the program, caught by the tests.
  auto blocks = replacer::Parse(c.command);
  if (blocks.ok()) c.blocks = std::move(blocks).value();
  return c;
}

std::string LowerBaseName(std::string_view word) {
  size_t cut = word.find_last_of("/\\");
  std::string base(cut == std::string_view::npos ? word : word.substr(cut + 1));
  for (char& ch : base) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return base;
}

}  // namespace

std::vector<std::string> RunnerNames() {
  std::vector<std::string> names;
  for (const auto& [name, commands] : Runners()) names.push_back(name);
  return names;
}

std::optional<Testsuite> RunnerDefaults(std::string_view runner) {
  if (runner.empty()) return Testsuite{};
  auto it = Runners().find(runner);
  if (it == Runners().end()) return std::nullopt;
  Testsuite suite;
  suite.discover = DefaultCommand(it->second.discover);
  suite.run = DefaultCommand(it->second.run);
  suite.analysis = DefaultCommand(it->second.analysis);
  suite.file_mapper = DefaultCommand(it->second.file_mapper);
  return suite;
}

const std::vector<std::string>& DefaultShell() {
  static const std::vector<std::string> kShell = [] {
    std::string program = "sh";
    for (const char* candidate : {"/bin/bash", "/bin/sh", "bash", "sh"}) {
      auto found = process::LookPath(candidate);
      if (found.ok()) {
        program = *found;
        break;
      }
    }
    return std::vector<std::string>{program, "-eo", "pipefail", "-c"};
  }();
  return kShell;
}

std::vector<std::string> SelectShell(std::string_view shell) {
  if (shell.empty()) return DefaultShell();
  std::vector<std::string> words = base::Split(shell, " ");
  const std::string program = LowerBaseName(words.front());
  if (program == "cmd.exe") {
    words.push_back("/C");
  } else if (program == "powershell.exe") {
    words.push_back("-Command");
  } else {
    words.push_back("-c");
  }
  return words;
}

}  // namespace testsuite
