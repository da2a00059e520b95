/*
 * Checks the runner defaults, the template variables and output files of a suite, the failures
 * that validation reports, and the printed YAML. Most tests start from ValidSuite, change one
 * thing and compare against the exact text, path or map, so a changed message or numbering shows
 * up here. The two jest tests go further: they execute the default's text in a real shell against
 * fake jest scripts in a temporary tree. The GenOutputFiles tests create real directories under
 * the system's temporary directory, whose lifetime is tied to the copies of the suite.
 */
#include "testsuite/suite.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "process/spawn.h"
#include "replacer/evaluator.h"
#include "replacer/parser.h"
#include "testsuite/defaults.h"
#include "testsuite/errors.h"
#include "testsuite/test_util.h"
#include "testsuite/validate.h"
#include "workspace/test_util.h"

namespace testsuite {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

// Builds a command the way the tests need it: template text, default shell and parsed blocks
// together. A template that does not parse is reported through EXPECT, since ASSERT cannot be used
// in a function that returns a value; the command then comes back with its blocks empty.
Command Cmd(const std::string& text) {
  Command c;
  c.command = text;
  c.shell = DefaultShell();
  auto blocks = replacer::Parse(text);
  EXPECT_TRUE(blocks.ok()) << blocks.error().Message();
  // The failed EXPECT above does not stop the function, so the result is tested again before it is
  // dereferenced.
  if (blocks.ok()) c.blocks = *blocks;
  return c;
}

// The smallest suite these tests treat as valid; the "valid" row of StructuralRules checks that it
// passes unchanged. The timeout of 10 minutes lies within the accepted range of 1 to 60. Tests
// rely on analysis, baseline and file mapper being unset, so a command added here would alter what
// they expect.
Testsuite ValidSuite() {
  Testsuite s;
  s.name = "unit";
  s.discover = Cmd("ls tests");
  s.run = Cmd("run << test.atoms >> > << outputs.junit >>");
  s.options.timeout = std::chrono::minutes(10);
  s.options.impact_key = "default";
  return s;
}

// Walks every name from RunnerNames, so a newly added runner is covered without touching this
// test.
TEST(DefaultsTest, EveryRunnerParsesAndValidates) {
  for (const std::string& name : RunnerNames()) {
    SCOPED_TRACE(name);
    std::optional<Testsuite> s = RunnerDefaults(name);
    ASSERT_TRUE(s.has_value());
    for (const auto& [key, command] : s->Commands()) {
      // A runner need not define all five commands; those it leaves out have nothing to parse or
      // compare.
      if (command->Empty()) continue;
      auto blocks = replacer::Parse(command->command);
      ASSERT_TRUE(blocks.ok()) << key << ": " << blocks.error().Message();
      // The blocks stored with a default must equal a fresh parse of its text, which catches a
      // default whose text and blocks have drifted apart.
      EXPECT_EQ(command->blocks, *blocks) << key;
      EXPECT_EQ(command->shell, DefaultShell()) << key;
    }
    // A name and a timeout within the limits are filled in before validating, so that the check is
    // about the runner's commands.
    s->name = "suite";
    s->options.timeout = std::chrono::minutes(10);
    EXPECT_TRUE(ValidateSuite(*s).ok()) << ValidateSuite(*s).Message();
  }
  EXPECT_FALSE(RunnerDefaults("nope").has_value());
  EXPECT_TRUE(RunnerDefaults("")->run.Empty());
  EXPECT_EQ(RunnerDefaults("go")->run.command,
            "go test -json -race -count=1 << test.atoms >> > \"<< outputs.go-test-json >>\"");
}

// Runs a default's command text in dir with PATH set to path, by the shell given; returns what
// it printed on either stream and, when it failed, "exit <status>".
std::string RunDefault(const std::vector<std::string>& shell, const std::string& text,
                       const std::string& dir, const std::string& path,
                       const replacer::Variables& vars = {}) {
  base::Result<replacer::Blocks> blocks = replacer::Parse(text);
  EXPECT_TRUE(blocks.ok()) << blocks.error().Message();
  // Without blocks there is nothing to evaluate; the caller's comparison then fails as well.
  if (!blocks.ok()) return "";
  process::Command command;
  command.program = shell.front();
  command.args.assign(shell.begin() + 1, shell.end());
  // The default's text runs in a subshell, so an exit inside it ends just the subshell and the
  // status is still echoed. The redirection applies to the subshell and merges its error output
  // into what is captured. A directory that cannot be entered ends the script with 99 before the
  // text runs.
  command.args.push_back("cd \"$0\" || exit 99; (" + replacer::Evaluate(vars, *blocks) +
                         ") 2>&1 || echo \"exit $?\"");
  // The first argument after the text of a -c script becomes $0. Passing the directory this way
  // spares quoting it inside the script.
  command.args.push_back(dir);
  command.env = {{"PATH", path}};
  base::Result<process::Captured> ran = process::Run(command);
  EXPECT_TRUE(ran.ok()) << ran.error().Message();
  return ran.ok() ? ran->out : "";
}

// A stand-in for jest: names itself and its arguments, and writes an LCOV report where it is
// told to.
void FakeJest(const workspace::testing::TempTree& tree, const std::string& dir,
              const std::string& who) {
  // The script prints its label and arguments, then looks for either spelling of the coverage
  // directory option. The expansion ${a#*=} drops everything up to the first equals sign, so
  // --coverageDirectory=out/x writes out/x/lcov.info. It uses shell builtins alone, which lets it
  // run when PATH holds no system directories.
  tree.Write(dir + "/jest", "#!/bin/sh\necho " + who + " \"$@\"\nfor a; do case $a in " +
                                "--coverageDirectory=*|--coverage-directory=*) echo SF:" + who +
                                " > \"${a#*=}/lcov.info\";; esac; done\n");
  // The shell can start the script by name only with an execute bit. A failing ASSERT here returns
  // from this helper, not from the test that called it.
  ASSERT_EQ(chmod(tree.Path(dir + "/jest").c_str(), 0755), 0);
}

// A plain install puts jest in node_modules/.bin, not on PATH: the jest defaults find the
// project's own wherever in the project they run, and say plainly when there is none.
TEST(DefaultsTest, JestIsTheProjectsOwn) {
  workspace::testing::TempTree tree;
  // The package in app/pkg is nested in app and both have their own jest, so the output label
  // tells which of them was picked.
  FakeJest(tree, "app/node_modules/.bin", "app");
  FakeJest(tree, "app/pkg/node_modules/.bin", "pkg");
  FakeJest(tree, "global", "global");
  for (const char* dir : {"app/src/deep", "app/pkg/test", "elsewhere", "empty"}) tree.Mkdir(dir);
  struct Case {
    const char* dir;
    const char* path;
    std::string out;
  };
  // Each row gives the working directory, the sole PATH entry and the exact output. From
  // app/src/deep the search climbs two levels to app and prefers that jest to the global one. With
  // PATH set to the empty directory, the default's text has to manage without external tools. In
  // the last row the message comes from the default itself, and "exit 127" is added by RunDefault.
  const Case kCases[] = {
      {"app", "empty", "app --listTests\n"},
      {"app/src/deep", "global", "app --listTests\n"},
      // The nearest package's own.
      {"app/pkg/test", "global", "pkg --listTests\n"},
      {"elsewhere", "global", "global --listTests\n"},
      {"elsewhere", "empty",
       "jest: not found in node_modules/.bin of " + tree.Path("elsewhere") +
           " or of a parent directory, nor on PATH; install the project's dependencies first "
           "(npm ci)\nexit 127\n"},
  };
  const std::string discover = RunnerDefaults("jest")->discover.command;
  // The same output is expected from bash with its strict options and from plain /bin/sh, so the
  // default's text must not depend on the first.
  for (const std::vector<std::string>& shell :
       {DefaultShell(), std::vector<std::string>{"/bin/sh", "-c"}}) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(shell.front() + " in " + c.dir + " with PATH " + c.path);
      EXPECT_EQ(RunDefault(shell, discover, tree.Path(c.dir), tree.Path(c.path)), c.out);
    }
  }
}

// Jest writes its LCOV report as lcov.info in the directory it is given; the analysis leaves it
// at the output path, also when that path is jest's own file.
TEST(DefaultsTest, JestAnalysisLeavesItsReportAtTheOutput) {
  workspace::testing::TempTree tree;
  FakeJest(tree, "global", "global");
  // The first output has a name other than lcov.info, so the report must end up under a new name;
  // the second already has the name jest uses.
  for (const char* lcov : {"out/outputs.lcov", "coverage/lcov.info"}) {
    SCOPED_TRACE(lcov);
    tree.Mkdir(std::filesystem::path(lcov).parent_path());
    // The fake's directory comes first in PATH so that it wins over a jest installed on the
    // machine; the system directories follow for ordinary tools.
    const std::string out =
        RunDefault(DefaultShell(), RunnerDefaults("jest")->analysis.command, tree.path(),
                   tree.Path("global") + ":/usr/bin:/bin",
                   {{"test.atoms", "test/a.test.js"}, {"outputs.lcov", tree.Path(lcov)}});
    EXPECT_THAT(out, ::testing::StartsWith("global --runInBand")) << out;
    // RunDefault prints "exit " when the text fails, so its absence shows that the analysis
    // succeeded.
    EXPECT_THAT(out, Not(HasSubstr("exit "))) << out;
    EXPECT_EQ(testing::ReadAll(tree.Path(lcov)), "SF:global\n");
  }
}

// The last element is the flag that introduces the command text, and it depends on the program: /C
// for cmd.exe, -Command for PowerShell, here with a path and in two letter cases, and -c for bash.
// It follows the arguments the user gave.
TEST(DefaultsTest, ShellSelection) {
  EXPECT_THAT(SelectShell("cmd.exe"), ElementsAre("cmd.exe", "/C"));
  EXPECT_THAT(SelectShell("C:\\Windows\\PowerShell.exe"),
              ElementsAre("C:\\Windows\\PowerShell.exe", "-Command"));
  EXPECT_THAT(SelectShell("/opt/ps/POWERSHELL.EXE -NoLogo"),
              ElementsAre("/opt/ps/POWERSHELL.EXE", "-NoLogo", "-Command"));
  EXPECT_THAT(SelectShell("bash -x"), ElementsAre("bash", "-x", "-c"));
  EXPECT_THAT(SelectShell("bash  -x"), ElementsAre("bash", "", "-x", "-c"));  // single spaces
  const auto& def = DefaultShell();
  // The size is asserted first because the lines below index the vector and step past its first
  // element.
  ASSERT_EQ(def.size(), 4u);
  EXPECT_EQ(def[0], "/bin/bash");  // present on every machine we build on
  EXPECT_THAT(std::vector<std::string>(def.begin() + 1, def.end()),
              ElementsAre("-eo", "pipefail", "-c"));
}

// One suite serves all rows, so the counter runs on from row to row: the expected numbers 1 to 4,
// and 5 after the loop, depend on the order. A row added in the middle shifts all later ones.
TEST(SuiteTest, ReplacementVarsNumbersJunitFiles) {
  Testsuite s = ValidSuite();
  struct Case {
    std::string junit;  // the configured path
    std::vector<std::string> atoms;
    VariableMap want;
  };
  // The number goes before the extension: results/junit.xml becomes results/junit-1.xml,
  // /t/outputs.junit becomes /t/outputs-3.junit, and report, having no extension, becomes
  // report-4. Atoms are joined with a space, and no atoms still give an entry for test.atoms, with
  // an empty value.
  const Case cases[] = {
      {"results/junit.xml",
       {"a", "b"},
       {{"outputs.junit", "results/junit-1.xml"}, {"test.atoms", "a b"}}},
      {"results/junit.xml", {"c"}, {{"outputs.junit", "results/junit-2.xml"}, {"test.atoms", "c"}}},
      {"/t/outputs.junit", {}, {{"outputs.junit", "/t/outputs-3.junit"}, {"test.atoms", ""}}},
      {"report", {"x"}, {{"outputs.junit", "report-4"}, {"test.atoms", "x"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.junit);
    s.outputs.junit = c.junit;
    base::Result<VariableMap> vars = s.ReplacementVars(c.atoms, s.run);
    ASSERT_TRUE(vars.ok()) << vars.error().Message();
    EXPECT_EQ(*vars, c.want);
  }
  // go's events and the report made from them share the next number.
  s.outputs.go_test_json = "out/events.json";
  // The command does not mention outputs.junit, yet the result holds it. Its value is report-5 and
  // not report-4-5: the path set in the last row keeps its plain form, and the numbered one is not
  // written back to the suite.
  base::Result<VariableMap> vars = s.ReplacementVars({"p"}, Cmd("go << outputs.go-test-json >>"));
  ASSERT_TRUE(vars.ok()) << vars.error().Message();
  EXPECT_EQ(*vars, (VariableMap{{"outputs.go-test-json", "out/events-5.json"},
                                {"outputs.junit", "report-5"}}));
}

TEST(SuiteTest, ReplacementVarsUnknownNames) {
  struct Case {
    std::string command;
    std::string error;
  };
  // Known names such as test.atoms are left out of the message, and unknown ones appear in the
  // order the template has them, not sorted. Although Outputs has a gcov field, outputs.gcov
  // counts as unknown.
  const Case cases[] = {
      {"x << outputs.gcov >> << test.atoms >> << nope >>",
       "unknown variable(s): outputs.gcov, nope"},
      {"x << outputs.junit >> << outputs.other >>", "unknown variable(s): outputs.other"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    Testsuite s = ValidSuite();
    base::Result<VariableMap> vars = s.ReplacementVars({"a"}, Cmd(c.command));
    ASSERT_FALSE(vars.ok());
    EXPECT_EQ(vars.error().Message(), c.error);
    EXPECT_TRUE(base::Is(vars.error(), kErrUnknownVariable));
  }
}

// GetVar quotes the single name it rejects, unlike ReplacementVars, which lists names after a
// colon.
TEST(SuiteTest, GetSetVar) {
  Testsuite s;
  EXPECT_TRUE(s.SetVar("outputs.lcov", "/x.lcov").ok());
  EXPECT_EQ(*s.GetVar("outputs.lcov"), "/x.lcov");
  auto bad = s.GetVar("outputs.gcov");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(), "unknown variable(s) \"outputs.gcov\"");
}

// The lcov variable is used by both analysis and baseline and still has a single path. The
// go-coverage path is set beforehand and must come through unchanged.
TEST(SuiteTest, GenOutputFilesCreatesOneFilePerVariable) {
  namespace fs = std::filesystem;
  Testsuite s = ValidSuite();
  s.run = Cmd("run << outputs.junit >>");
  s.analysis = Cmd("cov << outputs.lcov >> << outputs.tarnwick-coverage >>");
  s.baseline = Cmd("base << outputs.lcov >>");
  s.outputs.go_coverage = "configured.out";
  // The umask belongs to the whole process and would otherwise vary with the environment. With
  // 022, a file created with mode 0666 ends up as 0644, the permissions checked below. The
  // destructor restores the old value even when the ASSERT leaves the test early.
  struct UmaskGuard {
    mode_t old = umask(022);
    ~UmaskGuard() { umask(old); }
  };
  {
    UmaskGuard guard;
    ASSERT_TRUE(GenOutputFiles(&s).ok());
  }
  for (const auto& [var, path] :
       {std::pair{"outputs.junit", s.outputs.junit}, std::pair{"outputs.lcov", s.outputs.lcov},
        std::pair{"outputs.tarnwick-coverage", s.outputs.tarnwick_coverage}}) {
    SCOPED_TRACE(var);
    fs::path p(path);
    EXPECT_EQ(p.filename(), var);
    // For outputs.junit the directory name contains "test-suite-outputs.junit-", followed by the
    // random part.
    EXPECT_THAT(p.parent_path().filename().string(),
                HasSubstr(std::string("test-suite-") + var + "-"));
    ASSERT_TRUE(fs::is_regular_file(p));
    EXPECT_EQ(fs::file_size(p), 0u);
    EXPECT_EQ(fs::status(p).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);
    fs::remove_all(p.parent_path());
  }
  EXPECT_EQ(s.outputs.go_coverage, "configured.out");
  // The analysis command here does not refer to test.atoms and its flag comes out true; no file
  // mapper is defined and that flag stays false.
  EXPECT_TRUE(s.options.analysis_full);
  EXPECT_FALSE(s.options.file_mapper_full);
}

// The run command names just the event stream, but the JUnit report made from it needs a path too,
// so both files are generated.
TEST(SuiteTest, GoEventsGetAReportPathToo) {
  Testsuite s = ValidSuite();
  s.run = Cmd("go test -json > << outputs.go-test-json >>");
  ASSERT_TRUE(GenOutputFiles(&s).ok());
  EXPECT_THAT(s.outputs.go_test_json, HasSubstr("test-suite-outputs.go-test-json-"));
  EXPECT_THAT(s.outputs.junit, HasSubstr("test-suite-outputs.junit-"));
}

TEST(SuiteTest, GeneratedOutputDirectoriesGoWithTheLastCopyOfTheSuite) {
  namespace fs = std::filesystem;
  const fs::path tmp = fs::temp_directory_path();
  // The process id in the name keeps test processes running at the same time from sharing this
  // file.
  const std::string configured = (tmp / fmt::format("tt-configured-{}.out", getpid())).string();
  std::ofstream(configured) << "kept";
  std::vector<std::string> dirs;
  {
    // Declared outside the inner block so that it outlives the suite it is copied from; the two
    // scopes drive the whole test.
    Testsuite copy;
    {
      Testsuite s = ValidSuite();
      s.run = Cmd("run << outputs.junit >> << outputs.lcov >>");
      s.analysis = Cmd("cov << outputs.lcov >>");
      s.outputs.go_coverage = configured;
      s.baseline = Cmd("base << outputs.go-coverage >>");
      ASSERT_TRUE(GenOutputFiles(&s).ok());
      ASSERT_TRUE(s.generated_outputs);
      // The list is copied out, because the object that holds it is destroyed together with the
      // last suite.
      dirs = s.generated_outputs->dirs();
      ASSERT_EQ(dirs.size(), 2u);  // junit and lcov; the configured path is not theirs
      // What a command wrote there goes too.
      std::ofstream(fs::path(s.outputs.junit).parent_path() / "outputs-1.junit") << "<x/>";
      // Copying the suite copies the shared pointer, so both now own the same directories. When s
      // goes at the end of this block, copy still keeps them in place.
      copy = s;
    }
    for (const std::string& dir : dirs) EXPECT_TRUE(fs::is_directory(dir)) << dir;
  }
  for (const std::string& dir : dirs) EXPECT_FALSE(fs::exists(dir)) << dir;
  EXPECT_TRUE(fs::exists(configured));
  fs::remove(configured);
}

// Digs the list of field failures out of an error: first the ValidationError in it, then the
// FieldFailures that one wraps. An error of another kind gives an empty list, just as success
// does, so callers must also look at the error itself.
std::vector<FieldFailure> Failures(const base::Error& err) {
  auto v = base::As<ValidationError>(err);
  if (!v) return {};
  auto f = std::dynamic_pointer_cast<const FieldFailures>(v->err().shared_node());
  return f ? f->failures : std::vector<FieldFailure>{};
}

TEST(ValidateTest, StructuralRules) {
  using std::chrono::minutes;
  using std::chrono::seconds;
  struct Case {
    std::string name;
    std::function<void(Testsuite*)> change;
    std::vector<std::string> want;  // "path tag param"
  };
  // An entry without a parameter keeps the trailing space that the joining below produces. The
  // percentage is a fraction, so 1.5 stands for 150 percent and exceeds the limit of 1.0; it is
  // reported under auto-rerun-duration, the key that carries both the duration and the percentage.
  const std::vector<Case> cases = {
      {"valid", [](Testsuite*) {}, {}},
      {"201 letters",
       [](Testsuite* s) { s->name = std::string(201, 'a'); },
       {"Testsuite.name max 200"}},
      {"200 wide letters",
       [](Testsuite* s) {
         // Each of these letters takes two bytes in UTF-8, so the name is 400 bytes long and still
         // valid: the limit of 200 counts characters.
         s->name.clear();
         for (int i = 0; i < 200; ++i) s->name += "\u00e9";
       },
       {}},
      {"full stop",
       [](Testsuite* s) { s->name = "a.b"; },
       {"Testsuite.name alphanumunicodespace "}},
      {"colon", [](Testsuite* s) { s->name = "a:b"; }, {"Testsuite.name alphanumunicodespace "}},
      {"spaces only",
       [](Testsuite* s) { s->name = "   "; },
       {"Testsuite.name alphanumunicodespace "}},
      {"allowed characters", [](Testsuite* s) { s->name = " Unit 2/x-y_z \u00fc\u0663 "; }, {}},
      {"timeout 90m",
       [](Testsuite* s) { s->options.timeout = minutes(90); },
       {"Testsuite.options.timeout max 60m"}},
      {"timeout 30s",
       [](Testsuite* s) { s->options.timeout = seconds(30); },
       {"Testsuite.options.timeout min 1m"}},
      {"150 percent",
       [](Testsuite* s) { s->options.auto_rerun_percentage = 1.5; },
       {"Testsuite.options.auto-rerun-duration max 1.0"}},
      {"rerun 6h",
       [](Testsuite* s) { s->options.auto_rerun_duration = std::chrono::hours(6); },
       {"Testsuite.options.auto-rerun-duration max 5h"}},
      {"11 reruns",
       [](Testsuite* s) { s->options.max_auto_rerun = 11; },
       {"Testsuite.options.max-auto-rerun max 10"}},
      {"analysis budget",
       [](Testsuite* s) { s->options.test_analysis_duration = -seconds(1); },
       {"Testsuite.options.test-analysis-duration min 0"}},
      {"missing run", [](Testsuite* s) { s->run = Command{}; }, {"Testsuite.run required "}},
      {"run without text",
       [](Testsuite* s) {
         // With an environment but no text the command is no longer Empty(), so the failure is
         // about run.command and not about a missing run.
         s->run = Command{};
         s->run.environment["A"] = "b";
       },
       {"Testsuite.run.command required "}},
      {"rules",
       [](Testsuite* s) {
         // The index in the path tells the rules apart: rule 0 lacks its test atom, while rule 1
         // has 101 patterns, one over the limit.
         s->options.test_selection_rules.push_back({"", {"a"}, false});
         s->options.test_selection_rules.push_back(
             {"x", std::vector<std::string>(101, "f"), false});
       },
       {"Testsuite.options.test-selection-rules[0].test-atom required ",
        "Testsuite.options.test-selection-rules[1].include max 100"}},
      {"all at once in field order",
       [](Testsuite* s) {
         // The changes are made in the reverse of the expected order, to show that failures follow
         // the order of the fields.
         s->options.max_auto_rerun = -1;
         s->discover = Command{};
         s->name = "a.b";
       },
       {"Testsuite.name alphanumunicodespace ", "Testsuite.discover required ",
        "Testsuite.options.max-auto-rerun min 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Testsuite s = ValidSuite();
    c.change(&s);
    base::Error err = ValidateSuite(s);
    std::vector<std::string> got;
    for (const FieldFailure& f : Failures(err)) got.push_back(f.path + " " + f.tag + " " + f.param);
    EXPECT_EQ(got, c.want) << err.Message();
    // A rejected suite yields an error of the warning kind, which callers can test for with
    // base::Is.
    if (!c.want.empty()) {
      EXPECT_TRUE(base::Is(err, base::kWarning));
    } else {
      EXPECT_TRUE(err.ok()) << err.Message();
    }
  }
  // The run command is missing as well, yet the result equals kErrNoSuiteName: the name is checked
  // on its own, and no field failures are reported with it.
  Testsuite unnamed = ValidSuite();
  unnamed.name = "";
  unnamed.run = Command{};
  EXPECT_EQ(ValidateSuite(unnamed), kErrNoSuiteName);
}

TEST(ValidateTest, CommandVariables) {
  struct Case {
    std::string name;
    std::function<void(Testsuite*)> change;
    std::string message;
    std::string item_title;
  };
  // A variable that exists but does not suit the command is "disallowed", while a name that does
  // not exist, such as outputs.gcov, is "unknown"; each has its own title. A baseline must also
  // refer to at least one coverage output.
  const std::vector<Case> cases = {
      {"discover with atoms", [](Testsuite* s) { s->discover = Cmd("ls << test.atoms >>"); },
       "command uses disallowed variables",
       "The discover command uses template variables that are not allowed for this command type."},
      {"run with lcov", [](Testsuite* s) { s->run = Cmd("run << outputs.lcov >>"); },
       "command uses disallowed variables",
       "The run command uses template variables that are not allowed for this command type."},
      {"run with gcov", [](Testsuite* s) { s->run = Cmd("run << outputs.gcov >>"); },
       "unknown variable(s): outputs.gcov",
       "The run command references an unknown template variable."},
      {"baseline without output", [](Testsuite* s) { s->baseline = Cmd("b << test.atoms >>"); },
       "analysis-baseline command must use at least one output variable, e.g. << outputs.lcov >>",
       "The analysis-baseline command is missing a required coverage output variable."},
      {"baseline with junit", [](Testsuite* s) { s->baseline = Cmd("b << outputs.junit >>"); },
       "command uses disallowed variables",
       "The analysis command uses template variables that are not allowed for this command type."},
      {"analysis fine", [](Testsuite* s) { s->analysis = Cmd("a << outputs.lcov >>"); }, "", ""},
      {"file mapper fine",
       [](Testsuite* s) { s->file_mapper = Cmd("m << test.atoms >> << outputs.go-list-json >>"); },
       "", ""},
      {"discover and run",
       [](Testsuite* s) {
         // Both commands are at fault, so their messages are joined with a newline, and the first
         // action item belongs to discover.
         s->discover = Cmd("ls << test.atoms >>");
         s->run = Cmd("run << outputs.lcov >>");
       },
       "command uses disallowed variables\ncommand uses disallowed variables",
       "The discover command uses template variables that are not allowed for this command type."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Testsuite s = ValidSuite();
    c.change(&s);
    base::Error err = ValidateSuite(s);
    EXPECT_EQ(err.Message(), c.message);
    // Rows that expect no failure end here, since the checks below inspect the error.
    if (c.message.empty()) continue;
    EXPECT_TRUE(base::Is(err, base::kWarning));
    const Actioner* a = FindActioner(err);
    // Both ASSERTs guard what follows: the pointer is null when no Actioner is found, and the
    // title is read from the first item.
    ASSERT_NE(a, nullptr);
    ASSERT_FALSE(a->ActionItems().empty());
    EXPECT_EQ(a->ActionItems()[0].title, c.item_title);
  }
}

TEST(SuiteTest, PrintedForm) {
  Testsuite s = ValidSuite();
  s.run.environment["CI"] = "true";
  s.outputs.junit = "/tmp/j.xml";
  // Set so that its absence from the text proves something: this path is not part of the printed
  // form.
  s.outputs.go_list = "/tmp/never-printed.json";
  s.options.full_test_run_paths = {"go.mod"};
  s.options.test_selection_rules = {{"a", {}, true}, {"b", {"x.go", "y.go"}, false}};
  s.options.auto_rerun_percentage = 0.2;
  s.options.max_auto_rerun = 10;
  auto text = s.ToYaml();
  ASSERT_TRUE(text.ok()) << text.error().Message();
  const std::string& y = *text;
  EXPECT_THAT(y, HasSubstr("name: unit\n"));
  // The printed shell lacks the final -c that DefaultShell holds.
  EXPECT_THAT(y, HasSubstr("shell: /bin/bash -eo pipefail\n"));
  // The quotes keep a YAML reader from taking the value for a boolean.
  EXPECT_THAT(y, HasSubstr("CI: \"true\"\n"));
  EXPECT_THAT(y, HasSubstr("junit: /tmp/j.xml\n"));
  EXPECT_THAT(y, ::testing::Not(HasSubstr("never-printed")));
  // The leading newline limits the match to a top-level key; the suite has no analysis command, so
  // none may be printed.
  EXPECT_THAT(y, ::testing::Not(HasSubstr("\nanalysis:")));
  EXPECT_THAT(y, HasSubstr("timeout: 10m0s\n"));
  EXPECT_THAT(y, HasSubstr("include: true\n"));
  // The fraction 0.2 is printed as a percentage under the duration's key.
  EXPECT_THAT(y, HasSubstr("auto-rerun-duration: 20%\n"));
  EXPECT_THAT(y, HasSubstr("impact-key: default\n"));
  // A duration left at zero is omitted instead of being printed as 0s.
  EXPECT_THAT(y, ::testing::Not(HasSubstr("test-analysis-duration")));
}

}  // namespace
}  // namespace testsuite
