/*
 * Runs ReadSuite against real files: the fixture makes a temporary workspace, writes a suite file
 * into it, opens a workspace::FS there and reads one suite back. The tests then check the returned
 * Testsuite, the errors wrapped inside a failure, or the warnings about unknown keys. Read covers
 * the common path and passes no warnings vector; tests that need one, or need the suite file to be
 * absent, call ReadSuite directly. Patterns are matched against what is on disk at that moment, so
 * files must be written before the read that should see them.
 */
#include "testsuite/reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "testsuite/defaults.h"
#include "testsuite/errors.h"
#include "yaml/reader.h"

namespace testsuite {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

// GoogleTest builds a new fixture object for each test, so tests do not share a workspace. Cases
// looped over inside one test do share it, and files written for an earlier case are still there
// for the next.
class ReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, hence a writable string and not a literal.
    std::string tmpl = (fs::temp_directory_path() / "reader-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    // Where the temporary directory is reached through a link, root_ still holds the real path.
    root_ = fs::canonical(tmpl).string();
  }
  // remove_all deletes links without following them, so the link to /etc/passwd that one test
  // makes is removed and its target stays.
  void TearDown() override { fs::remove_all(root_); }

  // rel is relative to the workspace root. The stream is a temporary, closed at the end of its
  // statement, so the content is in the file before the next read; an existing file is replaced.
  void Write(const std::string& rel, const std::string& content) {
    fs::path p = fs::path(root_) / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << content;
  }

  // Replaces the suite file on each call, so one test can read many variants. working names a
  // directory below the root, created if needed; empty means the root itself. The modes are fixed
  // to kImpacted and kNone, two different values, so a mix-up of the two arguments would show.
  base::Result<Testsuite> Read(const std::string& name, const std::string& yaml,
                               const std::string& working = "") {
    Write(".tarnwick/test-suites.yml", yaml);
    std::string wd = working.empty() ? root_ : root_ + "/" + working;
    fs::create_directories(wd);
    auto fs = workspace::NewFS(root_, wd);
    EXPECT_TRUE(fs.ok());
    return ReadSuite(name, **fs, Mode::kImpacted, Mode::kNone);
  }

  // Absolute path of the workspace, without a trailing slash, since Read appends one.
  std::string root_;
};

// Two documents of one file, divided by "---". Neither sets a shell or options, so what the tests
// find there comes from defaults or from the arguments of Read.
const char kTwoSuites[] =
    "name: unit\ndiscover: ls\nrun: make test\n---\nname: lint\ndiscover: ls\nrun: make lint\n";

TEST_F(ReaderTest, FindsSuitesByName) {
  auto unit = Read("unit", kTwoSuites);
  ASSERT_TRUE(unit.ok()) << unit.error().Message();
  EXPECT_EQ(unit->run.command, "make test");
  EXPECT_EQ(unit->run.shell, DefaultShell());
  EXPECT_EQ(unit->options.test_selection, Mode::kImpacted);
  EXPECT_EQ(unit->options.test_analysis, Mode::kNone);
  EXPECT_EQ(Read("lint", kTwoSuites)->run.command, "make lint");

  // The file itself is readable here, so a name that no document has must not carry kWarning,
  // unlike the decoding failures tested below.
  auto missing = Read("e2e", kTwoSuites);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Message(), "test suite not found");
  EXPECT_FALSE(base::Is(missing.error(), base::kWarning));
  auto rs = base::As<ReadSuiteError>(missing.error());
  ASSERT_NE(rs, nullptr);
  EXPECT_EQ(rs->suite_name, "e2e");
  // Names come back already wrapped in single quotes, and their order is left open.
  EXPECT_THAT(rs->found_names, UnorderedElementsAre("'unit'", "'lint'"));

  // An empty name is reported with its own message, not as a suite that was not found.
  auto empty = Read("", kTwoSuites);
  EXPECT_EQ(empty.error().Message(), "must specify a test suite to run");
}

// The second document opens a list with "[a" that is never closed. The first is well formed, yet
// asking for "unit" fails too, as does "other", which neither document defines: one broken
// document spoils the file for any name.
TEST_F(ReaderTest, BrokenSecondDocumentFailsEveryName) {
  const std::string yaml =
      "name: unit\ndiscover: ls\nrun: make\n---\nname: lint\nrun: [a\ndiscover: x\n";
  for (const char* name : {"unit", "lint", "other"}) {
    SCOPED_TRACE(name);
    auto r = Read(name, yaml);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(base::Is(r.error(), base::kWarning));
    // Both error types must be reachable from the one returned: YamlError carries the excerpt,
    // yaml::LoadError the position.
    auto y = base::As<YamlError>(r.error());
    ASSERT_NE(y, nullptr) << r.error().Message();
    auto load = base::As<yaml::LoadError>(r.error());
    ASSERT_NE(load, nullptr);
    // The expected excerpt is built from the reported position, so this test does not depend on
    // where the parser notices the open list.
    EXPECT_EQ(y->msg, YamlExcerpt(yaml, load->line(), load->column()));
    EXPECT_EQ(r.error().Message(), load->Message() + "\n" + y->msg);
  }
}

TEST_F(ReaderTest, ExcerptPutsTheCaretUnderTheColumn) {
  // libyaml reports the stray text after the quoted scalar at line 3, column 10.
  const std::string yaml = "name: unit\ndiscover: ls\nrun: \"a\" b\nother: x\n";
  auto r = Read("unit", yaml);
  ASSERT_FALSE(r.ok());
  auto y = base::As<YamlError>(r.error());
  ASSERT_NE(y, nullptr) << r.error().Message();
  // In the third line the stray b is the tenth character, so nine spaces come before the caret.
  // The excerpt ends there: "other: x" is left out.
  EXPECT_EQ(y->msg, "name: unit\ndiscover: ls\nrun: \"a\" b\n         ^\n");
  EXPECT_THAT(r.error().Message(), ::testing::StartsWith("yaml: line 3: "));
}

// A runner fills in the commands that the document leaves out, and a command given in the document
// wins over the runner's.
TEST_F(ReaderTest, RunnerDefaultsAndOverrides) {
  auto go = Read("g", "runner: go\nname: g\n");
  ASSERT_TRUE(go.ok()) << go.error().Message();
  const Testsuite defaults = *RunnerDefaults("go");
  EXPECT_EQ(go->discover.command, defaults.discover.command);
  EXPECT_EQ(go->run.command, defaults.run.command);
  EXPECT_EQ(go->analysis.command, defaults.analysis.command);
  EXPECT_EQ(go->file_mapper.command, defaults.file_mapper.command);
  EXPECT_TRUE(go->options.file_mapper_full);  // go-list output prepared

  // run comes before runner here, so the result must not depend on the order of the keys.
  auto mixed = Read("g", "name: g\nrun: make test\nrunner: go\n");
  ASSERT_TRUE(mixed.ok()) << mixed.error().Message();
  EXPECT_EQ(mixed->run.command, "make test");
  EXPECT_EQ(mixed->discover.command, defaults.discover.command);

  // A run entry with an empty command counts as not given. The runner's run replaces it as a
  // whole, so the environment written beside it, A: b, is gone as well.
  auto env_only = Read("g", "runner: go\nname: g\nrun:\n  command: ''\n  environment: {A: b}\n");
  ASSERT_TRUE(env_only.ok());
  EXPECT_EQ(env_only->run.command, defaults.run.command);
  EXPECT_TRUE(env_only->run.environment.empty());

  auto mapping = Read("m",
                      "name: m\ndiscover: ls\nrun:\n  command: make\n  shell: bash -x\n"
                      "  environment:\n    A: b\n");
  ASSERT_TRUE(mapping.ok()) << mapping.error().Message();
  // The shell text is split into words and "-c" is appended: "bash -x" becomes bash, -x, -c.
  // ToYaml drops that last word again.
  EXPECT_THAT(mapping->run.shell, ElementsAre("bash", "-x", "-c"));
  EXPECT_EQ(mapping->run.environment.at("A"), "b");
}

// Each case must fail with a message that begins as given, whatever follows, and must be marked as
// a warning.
TEST_F(ReaderTest, DecodingFailures) {
  struct Case {
    std::string yaml;
    std::string message;
  };
  // Some values are well formed and still refused: the timeout made of sixes does not fit 64 bits,
  // and 99999999999% gets a different message from "lots". A rule without include is treated as
  // having an empty glob, and an include that matches no file is an error.
  const Case cases[] = {
      {"runner: maven\nname: x\n", "unrecognised testsuite runner: maven"},
      {"name: x\ndiscover: ls\nrun: [a, b]\n",
       "unable to read run command: yaml: unmarshal errors:\n  line 3: cannot unmarshal !!seq "
       "into command"},
      {"name: x\ndiscover: ls\nrun: r\noptions:\n  timeout: five\n", "invalid duration: five"},
      {"name: x\ndiscover: ls\nrun: r\noptions:\n  timeout: 66666666666666666666666\n",
       "invalid duration: 66666666666666666666666"},
      {"name: x\ndiscover: ls\nrun: r\noptions:\n  auto-rerun-duration: lots\n",
       "invalid auto-rerun-duration, not a valid percentage or a duration: \"lots\""},
      {"name: x\ndiscover: ls\nrun: r\noptions:\n  auto-rerun-duration: 99999999999%\n",
       "invalid auto-rerun-duration: \"99999999999%\""},
      {"name: x\ndiscover: ls\nrun: r << x\n", "error parsing: EXPECTED_TAG_END"},
      {"name: x\ndiscover: ls\nrun: r\noptions:\n  test-selection-rules:\n    - test-atom: a\n",
       "error in include rule for 'a': no matches for glob ''"},
      {"name: x\ndiscover: ls\nrun: r\noptions:\n  test-selection-rules:\n    - test-atom: a\n"
       "      include: nothing*\n",
       "error in include rule for 'a': no matches for glob 'nothing*'"},
      {"name: x\ndiscover: ls\nrun: r\noptions:\n  full-test-run-paths: ['[']\n",
       "syntax error in pattern"},
      {"- a\n- b\n", "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into test suite"},
      {"name: x\nrun: r\n",
       "Key: 'Testsuite.discover' Error:Field validation for 'discover' "
       "failed on the 'required' tag"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaml);
    auto r = Read("x", c.yaml);
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error().Message(), ::testing::StartsWith(c.message));
    EXPECT_TRUE(base::Is(r.error(), base::kWarning));
  }
  // Beyond the text, the error says which command's template failed to parse.
  auto parse = Read("x", "name: x\ndiscover: ls\nrun: r << x\n");
  auto cpe = base::As<CommandParseError>(parse.error());
  ASSERT_NE(cpe, nullptr);
  EXPECT_EQ(cpe->command_name, "run");
  // The quotes in ['['] matter: a bare bracket would open a nested YAML list and never arrive as a
  // pattern. The error keeps the option's key and the pattern as separate fields.
  auto glob = base::As<GlobError>(
      Read("x", "name: x\ndiscover: ls\nrun: r\noptions:\n  full-test-run-paths: ['[']\n").error());
  ASSERT_NE(glob, nullptr);
  EXPECT_EQ(glob->field, "full-test-run-paths");
  EXPECT_EQ(glob->glob, "[");
}

TEST_F(ReaderTest, OptionsAndDefaults) {
  using std::chrono::minutes;
  using std::chrono::seconds;
  const std::string base = "name: x\ndiscover: ls\nrun: r\n";
  auto none = Read("x", base);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->options.timeout, minutes(10));
  EXPECT_EQ(none->options.impact_key, "default");
  EXPECT_TRUE(none->options.test_selection_rules.empty());
  // Only the default patterns that match files remain.
  EXPECT_THAT(none->options.full_test_run_paths, ElementsAre(".tarnwick/test-suites.yml"));

  // options is placed after "options:" with two spaces of indent, so further lines inside it must
  // bring the same two spaces themselves. check receives the decoded options.
  struct Case {
    std::string options;
    std::function<void(const Options&)> check;
  };
  // A bare number is a count of minutes, also with leading zeros: "0000000000000000005" gives 5
  // minutes. With a unit the text is a duration, so "90s" gives 90 seconds.
  const std::vector<Case> cases = {
      {"timeout: 5", [](const Options& o) { EXPECT_EQ(o.timeout, minutes(5)); }},
      {"timeout: 90s", [](const Options& o) { EXPECT_EQ(o.timeout, seconds(90)); }},
      {"timeout: 1h", [](const Options& o) { EXPECT_EQ(o.timeout, minutes(60)); }},
      {"auto-rerun-duration: 20%",
       [](const Options& o) {
         // A percentage is stored as a fraction, 20% as 0.2, and leaves the duration at zero.
         // max-auto-rerun was not given and comes out as 10.
         EXPECT_DOUBLE_EQ(o.auto_rerun_percentage, 0.2);
         EXPECT_EQ(o.auto_rerun_duration.count(), 0);
         EXPECT_EQ(o.max_auto_rerun, 10);
       }},
      {"auto-rerun-duration: ' 35% '",
       [](const Options& o) { EXPECT_DOUBLE_EQ(o.auto_rerun_percentage, 0.35); }},
      {"auto-rerun-duration: 10m\n  max-auto-rerun: 3",
       [](const Options& o) {
         // With a unit instead of a percent sign, the same key fills the duration field.
         EXPECT_EQ(o.auto_rerun_duration, minutes(10));
         EXPECT_EQ(o.max_auto_rerun, 3);
       }},
      {"full-test-run-paths: []",
       [](const Options& o) { EXPECT_TRUE(o.full_test_run_paths.empty()); }},
      {"full-test-run-paths: [src/*.go, go.mod]",
       [](const Options& o) {
         EXPECT_THAT(o.full_test_run_paths, ElementsAre("src/a.go", "src/b.go", "go.mod"));
       }},
      {"test-selection-rules:\n    - test-atom: a\n      include: true\n"
       "    - test-atom: b\n      include: src/a.go\n"
       "    - test-atom: c\n      include: [src/*.go, go.mod]",
       [](const Options& o) {
         // include takes three forms: true sets always and leaves the list empty, a single text is
         // one pattern, and a list is expanded pattern by pattern.
         ASSERT_EQ(o.test_selection_rules.size(), 3u);
         EXPECT_TRUE(o.test_selection_rules[0].always);
         EXPECT_TRUE(o.test_selection_rules[0].include.empty());
         EXPECT_THAT(o.test_selection_rules[1].include, ElementsAre("src/a.go"));
         EXPECT_THAT(o.test_selection_rules[2].include,
                     ElementsAre("src/a.go", "src/b.go", "go.mod"));
       }},
      {"test-selection-rules:\n    - test-atom: a\n      include: false",
       [](const Options& o) {
         // false is not the opposite of true here. It is read as the pattern "false", which has to
         // match a file, hence the file of that name written below.
         EXPECT_FALSE(o.test_selection_rules[0].always);
         EXPECT_THAT(o.test_selection_rules[0].include, ElementsAre("false"));
       }},
      {"timeout: '0000000000000000005'",
       [](const Options& o) { EXPECT_EQ(o.timeout, minutes(5)); }},
      {"impact-key: ''\n  test-impact-analysis: true\n  dynamic-test-splitting: yes",
       [](const Options& o) {
         // An empty key falls back to the default just as a missing one does, and "yes" is
         // accepted as a boolean.
         EXPECT_EQ(o.impact_key, "default");
         EXPECT_TRUE(o.test_impact_analysis);
         EXPECT_TRUE(o.dynamic_test_splitting);
       }},
  };
  // Has to come before the loop, or the include patterns would match nothing and their cases would
  // fail to read.
  Write("src/a.go", "package a");
  Write("src/b.go", "package a");
  Write("src/dir.go/inner", "x");  // a directory matching *.go is dropped
  Write("go.mod", "module x");
  Write("false", "a file named false");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    auto r = Read("x", base + "options:\n  " + c.options + "\n");
    ASSERT_TRUE(r.ok()) << r.error().Message();
    c.check(r->options);
  }
}

TEST_F(ReaderTest, PatternsAreRelativeToTheWorkingDirectory) {
  Write("sub/a_test.go", "x");
  Write("sub/deeper/.keep", "");
  auto r = Read("x",
                "name: x\ndiscover: ls\nrun: r\noptions:\n  full-test-run-paths: ['*_test.go', "
                "'../.tarnwick/*.yml']\n",
                "sub");
  ASSERT_TRUE(r.ok()) << r.error().Message();
  // Results stay relative to the working directory too, so a file above it keeps its "../" prefix.
  EXPECT_THAT(r->options.full_test_run_paths,
              ElementsAre("a_test.go", "../.tarnwick/test-suites.yml"));

  // A pattern that leaves the workspace is refused; nothing outside is looked at.
  auto out = Read(
      "x", "name: x\ndiscover: ls\nrun: r\noptions:\n  full-test-run-paths: ['../../*']\n", "sub");
  // From sub, the first ".." reaches the workspace root and the second leaves it.
  ASSERT_FALSE(out.ok());
  auto glob = base::As<GlobError>(out.error());
  ASSERT_NE(glob, nullptr) << out.error().Message();
  EXPECT_EQ(glob->path, "../../*");
  EXPECT_THAT(out.error().Message(), HasSubstr("path escapes from parent"));
}

TEST_F(ReaderTest, LinksThatCannotBeFollowedFailWithTheirPath) {
  Write("real.txt", "x");
  // Two ways to fail: the first link has no target, the second points to a file outside the
  // workspace.
  fs::create_symlink("missing-target", fs::path(root_) / "dangling");
  fs::create_symlink("/etc/passwd", fs::path(root_) / "outlink");
  // Each link is tried by its exact name and by a wildcard, since both ways must end in the same
  // error.
  for (const char* pattern : {"dangling", "dangl*", "outlink", "outl*"}) {
    SCOPED_TRACE(pattern);
    auto r = Read(
        "x", std::string("name: x\ndiscover: ls\nrun: r\noptions:\n  full-test-run-paths: ['") +
                 pattern + "']\n");
    ASSERT_FALSE(r.ok());
    auto glob = base::As<GlobError>(r.error());
    ASSERT_NE(glob, nullptr) << r.error().Message();
    // The error names the link that was found and not the pattern: "dangl*" starts with "dangl",
    // so "dangling" is expected, while "outl*" leads to "outlink".
    EXPECT_EQ(glob->path, std::string(pattern).substr(0, 5) == "dangl" ? "dangling" : "outlink");
    // Asserted first, because the next line takes element 0.
    ASSERT_FALSE(glob->ActionItems().empty());
    EXPECT_EQ(glob->ActionItems()[0].template_name, "action/glob/path_not_found.md");
  }
}

// Read cannot be used here, as it would write the very file whose absence is tested.
TEST_F(ReaderTest, MissingSuiteFileIsAWarning) {
  auto fs = workspace::NewFS(root_, root_);
  ASSERT_TRUE(fs.ok());
  auto r = ReadSuite("x", **fs, Mode::kAll, Mode::kAll);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(base::Is(r.error(), base::kWarning));
  EXPECT_THAT(r.error().Message(), HasSubstr("file does not exist in project directory"));
}

TEST_F(ReaderTest, UnknownKeysAreWarnedAboutWhereTheyStand) {
  struct Case {
    std::string yaml;
    std::vector<std::string> warnings;
  };
  const std::string head = "name: unit\ndiscover: ls\nrun: r\n";
  // Expected warnings follow the order of the keys in the text. A near miss such as "rn" for "run"
  // gets a suggestion, as does a difference in case or an underscore for a hyphen; "lcov-file"
  // gets none. Rules are numbered from 0, so test-selection-rules[1] is the rule for atom b.
  const Case cases[] = {
      {head + "options:\n  test-impact-analysys: true\n",
       {"Unknown key \"test-impact-analysys\" in options of test suite 'unit' (line 5), did you "
        "mean \"test-impact-analysis\"?"}},
      {head + "options:\n  max_auto_rerun: 2\n  Timeout: 5m\n  impact: k\n",
       {"Unknown key \"max_auto_rerun\" in options of test suite 'unit' (line 5), did you mean "
        "\"max-auto-rerun\"?",
        "Unknown key \"Timeout\" in options of test suite 'unit' (line 6), did you mean "
        "\"timeout\"?",
        // Too far from every key to guess.
        "Unknown key \"impact\" in options of test suite 'unit' (line 7)"}},
      {"name: unit\nrunner: pytest\nruner: go\nrn: r\nanalysis_baseline: a\nsomething-else: 1\n",
       {"Unknown key \"runer\" in test suite 'unit' (line 3), did you mean \"runner\"?",
        "Unknown key \"rn\" in test suite 'unit' (line 4), did you mean \"run\"?",
        "Unknown key \"analysis_baseline\" in test suite 'unit' (line 5), did you mean "
        "\"analysis-baseline\"?",
        "Unknown key \"something-else\" in test suite 'unit' (line 6)"}},
      // A key of options or outputs written at the top of the suite.
      {head + "test-impact-analysis: true\njunit: out.xml\n",
       {"Unknown key \"test-impact-analysis\" in test suite 'unit' (line 4), it belongs under "
        "\"options\"",
        "Unknown key \"junit\" in test suite 'unit' (line 5), it belongs under \"outputs\""}},
      {"name: unit\ndiscover:\n  comand: ls\n  command: ls\nrun:\n  command: r\n"
       "  enviroment: {A: b}\n  shel: bash\nfile-mapper:\n  command: m\n  env: {A: b}\n",
       {"Unknown key \"comand\" in discover of test suite 'unit' (line 3), did you mean "
        "\"command\"?",
        "Unknown key \"enviroment\" in run of test suite 'unit' (line 7), did you mean "
        "\"environment\"?",
        "Unknown key \"shel\" in run of test suite 'unit' (line 8), did you mean \"shell\"?",
        "Unknown key \"env\" in file-mapper of test suite 'unit' (line 11)"}},
      {head + "outputs:\n  junit: j.xml\n  go-test-jsn: e.json\n  lcov-file: l\n",
       {"Unknown key \"go-test-jsn\" in outputs of test suite 'unit' (line 6), did you mean "
        "\"go-test-json\"?",
        "Unknown key \"lcov-file\" in outputs of test suite 'unit' (line 7)"}},
      {head + "options:\n  test-selection-rules:\n    - test-atom: a\n      include: true\n"
              "    - test-atom: b\n      include: true\n      includes: [x]\n",
       {"Unknown key \"includes\" in test-selection-rules[1] of test suite 'unit' (line 10), did "
        "you mean \"include\"?"}},
      // Keys merged in from an anchor are checked where they are written; the text stays one line.
      {"base: &b {command: x, shel: sh}\nname: unit\ndiscover: ls\nrun:\n  <<: *b\n"
       "\"a\\nb\": 1\n",
       {"Unknown key \"base\" in test suite 'unit' (line 1)",
        "Unknown key \"shel\" in run of test suite 'unit' (line 1), did you mean \"shell\"?",
        "Unknown key \"a\\nb\" in test suite 'unit' (line 6)"}},
      // Known keys, environment names and null values give nothing.
      {head + "outputs: {junit: j, go-test-json: g, go-coverage: c, lcov: l, "
              "gcov: g, tarnwick-coverage: t}\noptions:\n  timeout: 5m\n  impact-key: k\n"
              "  full-test-run-paths: []\n  test-analysis-duration: 1m\n"
              "  dynamic-test-splitting: false\n  max-auto-rerun: 1\n  auto-rerun-duration: 1m\n"
              "  test-impact-analysis: false\n  test-selection-rules: []\n"
              "file-mapper: {command: b, environment: {ANYTHING: x}, shell: sh}\n",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaml);
    Write(".tarnwick/test-suites.yml", c.yaml);
    auto fs = workspace::NewFS(root_, root_);
    ASSERT_TRUE(fs.ok());
    // New for each case, so lines from an earlier read cannot slip into the comparison.
    std::vector<std::string> warnings;
    auto r = ReadSuite("unit", **fs, Mode::kAll, Mode::kAll, &warnings);
    // Reading still succeeds: an unknown key is reported but does not make the suite invalid.
    ASSERT_TRUE(r.ok()) << r.error().Message();
    // Compares the whole list in order, so a surplus warning fails the case too.
    EXPECT_EQ(warnings, c.warnings);
  }
}

TEST_F(ReaderTest, UnknownKeysOfOtherSuitesAreNotWarnedAbout) {
  const std::string yaml =
      "name: lint\ndiscover: ls\nrun: r\nrn: x\n---\n"
      "name: unit\ndiscover: ls\nrun: r\nfirst: x\n---\n"
      "name: unit\ndiscover: ls\nrun: r\nsecond: x\n";
  Write(".tarnwick/test-suites.yml", yaml);
  auto fs = workspace::NewFS(root_, root_);
  ASSERT_TRUE(fs.ok());
  std::vector<std::string> warnings;
  // The later document of a name replaces the earlier one, and so do its warnings.
  ASSERT_TRUE(ReadSuite("unit", **fs, Mode::kAll, Mode::kAll, &warnings).ok());
  // Line numbers count from the start of the file and not of the document, hence 14 for the fourth
  // line of the last document.
  EXPECT_THAT(warnings, ElementsAre("Unknown key \"second\" in test suite 'unit' (line 14)"));
  warnings.clear();
  ASSERT_TRUE(ReadSuite("lint", **fs, Mode::kAll, Mode::kAll, &warnings).ok());
  EXPECT_THAT(warnings, ElementsAre("Unknown key \"rn\" in test suite 'lint' (line 4), did you "
                                    "mean \"run\"?"));
}

TEST_F(ReaderTest, UnknownKeysExplainAFailedRead) {
  // A misspelt name or command makes the suite fail validation; the warning says why.
  struct Case {
    std::string yaml;
    std::vector<std::string> warnings;
  };
  // In the first case no document is called "unit", but the nameless one may be meant, so its keys
  // are reported. In the last, lint's missing discover makes the whole read fail although unit is
  // complete; "discovr" stands in the other suite and is not mentioned.
  const Case cases[] = {
      {"nmae: unit\ndiscover: ls\nrun: r\n",
       {"Unknown key \"nmae\" in a test suite without a name (line 1), did you mean \"name\"?"}},
      {"name: unit\ndiscover: ls\nrnu: r\n",
       {"Unknown key \"rnu\" in test suite 'unit' (line 3), did you mean \"run\"?"}},
      {"name: unit\ndiscover: ls\nrun: r\noptions:\n  test-selection-rules:\n"
       "    - test_atom: a\n      include: true\n",
       {"Unknown key \"test_atom\" in test-selection-rules[0] of test suite 'unit' (line 6), did "
        "you mean \"test-atom\"?"}},
      // Another suite's failure is not explained with this one's keys.
      {"name: lint\ndiscovr: ls\nrun: r\n---\nname: unit\ndiscover: ls\nrun: r\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaml);
    Write(".tarnwick/test-suites.yml", c.yaml);
    auto fs = workspace::NewFS(root_, root_);
    ASSERT_TRUE(fs.ok());
    std::vector<std::string> warnings;
    auto r = ReadSuite("unit", **fs, Mode::kAll, Mode::kAll, &warnings);
    // The read has to fail and still fill warnings, so they cannot depend on a finished suite.
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(warnings, c.warnings);
  }
}

}  // namespace
}  // namespace testsuite
