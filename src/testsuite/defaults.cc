#include "testsuite/defaults.h"

#include <cctype>
#include <map>

#include "base/strings.h"
#include "process/lookpath.h"
#include "replacer/parser.h"

namespace testsuite {

namespace {

struct RunnerCommands {
  const char* discover;
  const char* run;
  const char* analysis;
  const char* file_mapper;  // may be empty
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
       {"jest --listTests",
        "JEST_JUNIT_ADD_FILE_ATTRIBUTE=true JEST_JUNIT_OUTPUT_FILE=<< outputs.junit >> jest "
        "--runInBand --reporters=jest-junit "
        "--silent << test.atoms >>",
        "jest --runInBand --silent --bail --coverage --coverageProvider=v8 "
        "--coverage-directory=\"$(dirname << outputs.lcov >>)\" << test.atoms >> "
        "--coverageReporters=lcovonly && cat \"$(dirname << outputs.lcov >>)\"/*.info > "
        "<< outputs.lcov >>",
        ""}},
      {"yarn-jest",
       {"yarn --silent jest --listTests",
        "JEST_JUNIT_ADD_FILE_ATTRIBUTE=true JEST_JUNIT_OUTPUT_FILE=<< outputs.junit >> yarn test "
        "--runInBand --reporters=jest-junit "
        "--silent << test.atoms >>",
        "yarn test --runInBand --silent --bail --coverage --coverageProvider=v8 "
        "--coverage-directory=\"$(dirname << outputs.lcov >>)\" << test.atoms >> "
        "--coverageReporters=lcovonly && cat \"$(dirname << outputs.lcov >>)\"/*.info > "
        "<< outputs.lcov >>",
        ""}},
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

Command DefaultCommand(const char* text) {
  Command c;
  if (text == nullptr || *text == '\0') return c;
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
