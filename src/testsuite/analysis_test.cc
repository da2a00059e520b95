/*
 * Runs the analysis, baseline and file-mapper functions against real shell commands in a temporary
 * tree, then compares the returned data, the error texts and the console output. A typical test
 * writes a prepared report under fix/, sets a command on the fixture's suite that copies it to an
 * output path under out/, and calls the function under test. Three traces tell what happened:
 * rec/runs for commands started, timings_ for durations reported, and the suite's command counter
 * for the [n] prefixes. All three build up within one test body, so a test that loops over cases
 * must reset them or count the total.
 */
#include "testsuite/analysis.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "console/test_util.h"
#include "console/writer.h"
#include "coverage/coverage.h"
#include "testsuite/errors.h"
#include "testsuite/test_util.h"
#include "workspace/errors.h"
#include "workspace/test_util.h"

namespace testsuite {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

using console::testing::Console;

using testsuite::testing::ShellCommand;
using testsuite::testing::ReadAll;

// The process's working directory, changed for one test (the Go profile reader looks for go.mod
// from there).
class ScopedChdir {
 public:
  // The initializer list runs before the body, so old_ holds the directory from before the change.
  // current_path() returns an absolute path, which is why going back works from wherever the
  // process is by then.
  explicit ScopedChdir(const std::string& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  // Runs on every way out of the test body, including the early return of a failed ASSERT, so
  // later tests in the process start from the original directory. A local ScopedChdir also goes
  // before the fixture's members do, so the process has left the tree when tree_ is destroyed.
  ~ScopedChdir() { std::filesystem::current_path(old_); }

 private:
  std::filesystem::path old_;
};

// Every command of these tests first appends a line to rec/runs, so that tests can count the
// commands that ran.
constexpr char kCount[] = "echo run >> \"$REC/runs\"; ";

// The fixture owns everything a RunAnalysis sequence points to (logger, fs and suite), so a
// sequence held in a test body cannot outlive them. Each TEST_F gets a fresh instance, hence an
// empty tree, zero timings and a suite without commands.
class AnalysisTest : public ::testing::Test {
 protected:
  // Prepares the two directories that commands redirect into, since a shell redirection creates
  // the file but not its parent. The output paths are merely configured here: a file appears at
  // one of them when a command writes it. A failed ASSERT in SetUp makes gtest skip the test body,
  // so tests can dereference fs_ without a check.
  void SetUp() override {
    tree_.Mkdir("rec");
    tree_.Mkdir("out");
    auto fs = workspace::NewFS(tree_.path(), tree_.path());
    ASSERT_TRUE(fs.ok()) << fs.error().Message();
    fs_ = std::move(fs).value();
    suite_.name = "unit";
    suite_.outputs.lcov = tree_.Path("out/lcov.info");
    suite_.outputs.go_coverage = tree_.Path("out/go.out");
    suite_.outputs.tarnwick_coverage = tree_.Path("out/cov.json");
    suite_.outputs.go_list = tree_.Path("out/list.json");
    // Counts calls and ignores the duration itself, which differs from run to run. Capturing this
    // is sound because suite_, which holds the callback, is a member of the same fixture.
    suite_.command_results = [this](std::chrono::nanoseconds) { ++timings_; };
  }

  // Puts the counting prefix before the given shell text. The prefix ends in a semicolon and does
  // not read standard input, so the exit status and the input seen by the test's own text are
  // unaffected. REC and FIX reach the shell as environment variables, which keeps the tree's path
  // out of the printed command.
  Command Cmd(const std::string& text) {
    return ShellCommand(kCount + text, {{"REC", tree_.Path("rec")}, {"FIX", tree_.Path("fix")}});
  }

  // Counts line feeds in rec/runs, one per command started, whether or not that command succeeded
  // afterwards. Tests also call it before any command has run, when the file does not exist, and
  // expect 0.
  int Runs() const {
    const std::string runs = ReadAll(tree_.Path("rec/runs"));
    return static_cast<int>(std::count(runs.begin(), runs.end(), '\n'));
  }

  // Every result of the sequence.
  std::vector<AnalysisResult> Analyze(const std::vector<std::string>& atoms,
                                      coverage::Coverage baseline = {}) {
    // This call only builds the sequence; the commands run inside seq below. Tests about laziness
    // or early stopping therefore call RunAnalysis themselves instead of using this helper.
    AnalysisSequence seq = RunAnalysis(base::Context::Background(), console_.logger, *fs_, suite_,
                                       std::move(baseline), atoms);
    std::vector<AnalysisResult> results;
    seq([&](const AnalysisResult& r) {
      results.push_back(r);
      // Returning true asks for the next result, so the helper drains the sequence.
      return true;
    });
    return results;
  }

  // Declared first and so destroyed last, after the file system and the suite that hold paths into
  // it.
  workspace::testing::TempTree tree_;
  std::unique_ptr<workspace::FS> fs_;
  Testsuite suite_;
  // Not verbose, so debug lines are absent from its output and exact comparisons need not deal
  // with elapsed times. Tests that look for debug lines create their own verbose Console.
  Console console_;
  // Durations reported through suite_.command_results. This is not the number of commands: a
  // per-atom file mapper over two atoms runs two commands and reports once.
  int timings_ = 0;
};

coverage::Coverage Lines(std::map<std::string, std::vector<coverage::LineKey>> files) {
  coverage::Coverage c;
  for (const auto& [file, lines] : files) {
    coverage::Record r{file, {}};
    for (coverage::LineKey line : lines) r.line_data.Insert(line, 1);
    c.Insert(std::move(r));
  }
  return c;
}

// Checks both halves of the standard-input rule: a template that names test.atoms gets empty
// input, one that does not gets the atoms joined by line feeds. The commands record what they
// read, so the check covers the bytes that arrive, including the absence of a final line feed.
TEST_F(AnalysisTest, StandardInputCarriesTheAtomsUnlessTheTemplateUsesThem) {
  struct Case {
    const char* name;
    bool single_pass;
    std::string command;
    std::vector<std::string> atoms;
    std::vector<std::string> stdins;  // per invocation, in order
  };
  // Each invocation keeps its standard input in rec/stdin-<its number>.
  const std::string keep = "cat > \"$REC/stdin-$(grep -c . \"$REC/runs\")\"";
  // The recording text is appended after each case's command. Its file number comes from counting
  // the lines of rec/runs, to which the prefix has already added one, so the first run writes
  // stdin-1. The single-pass cases also write {} as their report, because a named but missing
  // report would be an error; the individual cases name no output and need none. The atom "b c"
  // shows that a space does not split an atom.
  const Case kCases[] = {
      {"individual, atoms in the template", false, ": << test.atoms >>; ", {"a", "b c"}, {"", ""}},
      {"individual, atoms on stdin", false, "", {"a", "b c"}, {"a", "b c"}},
      {"single pass, atoms in the template",
       true,
       ": << test.atoms >>; echo {} > << outputs.tarnwick-coverage >>; ",
       {"a", "b"},
       {""}},
      {"single pass, atoms on stdin, no final line feed",
       true,
       "echo {} > << outputs.tarnwick-coverage >>; ",
       {"a", "b", "c"},
       {"a\nb\nc"}},
      {"single pass, one atom alone", true, "echo {} > << outputs.tarnwick-coverage >>; ", {"a"},
       {"a"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Clearing the directory restarts the numbering at 1. Otherwise the second case would begin at
    // stdin-3 and the comparison would read the first case's files.
    std::filesystem::remove_all(tree_.Path("rec"));
    tree_.Mkdir("rec");
    suite_.analysis = Cmd(c.command + keep);
    suite_.options.analysis_full = c.single_pass;
    const std::vector<AnalysisResult> results = Analyze(c.atoms);
    // Fatal, because the loop below opens one recorded file per expected run.
    ASSERT_EQ(Runs(), static_cast<int>(c.stdins.size()));
    for (size_t i = 0; i < c.stdins.size(); ++i) {
      EXPECT_EQ(ReadAll(tree_.Path("rec/stdin-" + std::to_string(i + 1))), c.stdins[i]) << i;
    }
    // Single pass runs one command but still gives one result per atom: three atoms on one input
    // yield three results. The size must match before c.atoms is indexed.
    ASSERT_EQ(results.size(), c.atoms.size());
    for (size_t i = 0; i < results.size(); ++i) {
      EXPECT_EQ(results[i].atom, c.atoms[i]);
      EXPECT_THAT(results[i].impactors, IsEmpty());
      EXPECT_TRUE(results[i].err.ok()) << results[i].err.Message();
    }
  }
}

// Follows three atoms through two report formats at once, covering the sum over reports, the
// removal of baseline lines, the order of impactors and the duplicates that arise when both
// reports name one file.
TEST_F(AnalysisTest, IndividualAnalysisAddsUpTheCoverageReports) {
  // Empty files are enough: a covered file only has to exist for its path to be resolved, and its
  // content is not read.
  for (const char* file : {"pkg/a.go", "pkg/b.go", "src/a.js", "src/b.js", "src/c.js"}) {
    tree_.Write(file, "");
  }
  // The module path is what turns example.com/m/pkg/a.go into pkg/a.go. The profile entry for
  // example.com/other lies outside this module and adds nothing to the expected impactors.
  tree_.Write("go.mod", "module example.com/m\n\ngo 1.21\n");
  // Atom a covers pkg/a.go (Go) and src/a.js, src/b.js (LCOV); atom b covers pkg/b.go and
  // src/c.js, and src/b.js only as much as the baseline does.
  tree_.Write("fix/a.go.out",
              "mode: set\n"
              "example.com/m/pkg/a.go:3.1,4.2 1 1\n"
              "example.com/other/x.go:1.1,2.2 1 1\n");
  tree_.Write("fix/a.lcov", "SF:src/b.js\nDA:1,1\nDA:2,1\nend_of_record\nSF:src/a.js\nDA:7,2\n");
  tree_.Write("fix/b.go.out", "mode: count\nexample.com/m/pkg/b.go:1.1,1.9 1 4\n");
  tree_.Write("fix/b.lcov", "SF:src/c.js\nDA:1,1\nend_of_record\nSF:src/b.js\nDA:1,1\n");
  // An atom whose Go coverage and LCOV name the same file lists it twice.
  tree_.Write("fix/c.go.out", "mode: set\nexample.com/m/src/a.js:1.1,1.2 1 1\n");
  // Leaves out end_of_record and writes the path with a leading "./"; the file still counts and
  // comes back as src/a.js.
  tree_.Write("fix/c.lcov", "SF:./src/a.js\nDA:1,1\n");
  // The atom arrives on standard input because the template does not name test.atoms. The shell
  // reads it once into a variable, since a second cat would find the input already used up, and
  // picks that atom's two prepared reports with it.
  suite_.analysis =
      Cmd("a=$(cat); cp \"$FIX/$a.go.out\" << outputs.go-coverage >>; "
          "cp \"$FIX/$a.lcov\" << outputs.lcov >>");
  ScopedChdir chdir(tree_.path());

  const std::vector<AnalysisResult> results = Analyze({"a", "b", "c"}, Lines({{"src/b.js", {1}}}));

  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].atom, "a");
  EXPECT_TRUE(results[0].err.ok()) << results[0].err.Message();
  // The Go profile's files come first, then the LCOV files, because sorting happens within one
  // report and the lists are appended. A single sort over the whole list would give the same
  // answer here, but for atom c it would not remove the repeated entry either.
  EXPECT_THAT(results[0].impactors, ElementsAre("pkg/a.go", "src/a.js", "src/b.js"));
  EXPECT_EQ(results[1].atom, "b");
  EXPECT_TRUE(results[1].err.ok()) << results[1].err.Message();
  EXPECT_THAT(results[1].impactors, ElementsAre("pkg/b.go", "src/c.js"));
  EXPECT_EQ(results[2].atom, "c");
  EXPECT_THAT(results[2].impactors, ElementsAre("src/a.js", "src/a.js"));
  EXPECT_EQ(Runs(), 3);
  EXPECT_EQ(timings_, 3);

  const std::string go = tree_.Path("out/go.out");
  const std::string lcov = tree_.Path("out/lcov.info");
  // Each atom prints two "Found" lines, one per report, and the counts are per report after the
  // baseline is taken off: 1 and 2 for atom a, 1 and 1 for atom b. The echoed command has the
  // output variables replaced, while $FIX and $a stay as written because the shell expands them
  // later.
  EXPECT_EQ(console_.Out(),
            "==> Running impact analysis for a\n"
            "[1]==>    " +
                std::string(kCount) + "a=$(cat); cp \"$FIX/$a.go.out\" " + go +
                "; cp \"$FIX/$a.lcov\" " + lcov +
                "\n"
                "==> Found 1 files impacting test a\n"
                "==> Found 2 files impacting test a\n"
                "==> Running impact analysis for b\n"
                "[2]==>    " +
                std::string(kCount) + "a=$(cat); cp \"$FIX/$a.go.out\" " + go +
                "; cp \"$FIX/$a.lcov\" " + lcov +
                "\n"
                "==> Found 1 files impacting test b\n"
                "==> Found 1 files impacting test b\n"
                "==> Running impact analysis for c\n"
                "[3]==>    " +
                std::string(kCount) + "a=$(cat); cp \"$FIX/$a.go.out\" " + go +
                "; cp \"$FIX/$a.lcov\" " + lcov +
                "\n"
                "==> Found 1 files impacting test c\n"
                "==> Found 1 files impacting test c\n");
  EXPECT_EQ(console_.Err(), "");
}

// Puts the failing atom first, so that the second result proves the sequence goes on after an
// error.
TEST_F(AnalysisTest, CoveredFileMissingFromTheTreeFailsTheAtom) {
  tree_.Write("src/a.js", "");
  tree_.Write("fix/a.lcov", "SF:src/a.js\nDA:1,1\nend_of_record\n");
  // src/a.js exists and sorts before src/gone.js, so it has already been accepted when the missing
  // file is met. The failure returns a new result without impactors, and the partial list is
  // dropped.
  tree_.Write("fix/b.lcov", "SF:src/a.js\nDA:1,1\nend_of_record\nSF:src/gone.js\nDA:1,1\n");
  suite_.analysis = Cmd("cp \"$FIX/$(cat).lcov\" << outputs.lcov >>");

  const std::vector<AnalysisResult> results = Analyze({"b", "a"});

  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].atom, "b");
  EXPECT_THAT(results[0].impactors, IsEmpty());
  EXPECT_EQ(results[0].err.Message(),
            "error analysing data for file 'src/gone.js': failed to Stat src/gone.js: file does "
            "not exist in project directory");
  EXPECT_TRUE(base::Is(results[0].err, base::kWarning));
  EXPECT_TRUE(base::Is(results[0].err, kErrAnalysingData));
  EXPECT_TRUE(base::Is(results[0].err, workspace::kErrFileNotExist));
  auto analysis = base::As<AnalysisError>(results[0].err);
  ASSERT_TRUE(analysis);
  // Empty because this error comes from comparing the report with the tree, where the command text
  // is not at hand, and it is passed on as it is. Errors from reading a report do carry the
  // command text.
  EXPECT_EQ(analysis->command, "");
  // The guide's Path property is the covered file as the report named it, which ties the advice to
  // one file rather than to the command.
  EXPECT_EQ(analysis->ActionItems(),
            (std::vector<TemplatedAction>{
                {"Analysis command could not locate covered files in the project directory.",
                 "",
                 "action/analysis/stat_error.md",
                 {{"Path", "src/gone.js"}}}}));
  // The next atom is analysed all the same.
  EXPECT_EQ(results[1].atom, "a");
  EXPECT_TRUE(results[1].err.ok());
  EXPECT_THAT(results[1].impactors, ElementsAre("src/a.js"));
}

// Coverage tools also measure code outside the repository (the interpreter's site files, installed
// packages): such a file cannot be an impactor and is left out, whatever the report's format.
TEST_F(AnalysisTest, CoveredFilesOutsideTheWorkspaceAreLeftOut) {
  // A second temporary tree stands for installed code: its file really exists, so what excludes it
  // is its location and not a failed lookup.
  workspace::testing::TempTree outside;
  outside.Write("site/sitecustomize.py", "");
  const std::string site = outside.Path("site/sitecustomize.py");
  tree_.Write("src/a.py", "");
  tree_.Write("go.mod", "module example.com/m\n\ngo 1.19\n");
  // A link inside the workspace that leads out of it.
  tree_.Symlink(outside.Path("site"), "vendored");
  struct Case {
    const char* name;
    bool single_pass;
    std::string report;  // written to the output the command names
    const char* output;
    std::string left_out;
  };
  // The expected text lists the left-out files in sorted order, as they are sorted before being
  // split into inside and outside. In the first case /nonexistent-dir/x.py is expected ahead of
  // the temporary tree's path; in the second, "../../x.py" precedes "vendored" because a dot sorts
  // before letters. A path outside the workspace need not exist to be left out.
  const Case kCases[] = {
      {"lcov, absolute path", false,
       "SF:" + site +
           "\nDA:1,1\nend_of_record\nSF:src/a.py\nDA:1,1\nend_of_record\n"
           "SF:/nonexistent-dir/x.py\nDA:2,1\nend_of_record\n",
       "<< outputs.lcov >>",
       "2 covered files outside the workspace for test t: /nonexistent-dir/x.py, " + site},
      {"lcov, relative path climbing out and a link leading out", false,
       "SF:../../x.py\nDA:1,1\nend_of_record\nSF:src/a.py\nDA:1,1\nend_of_record\n"
       "SF:vendored/sitecustomize.py\nDA:2,1\nend_of_record\n",
       "<< outputs.lcov >>",
       "2 covered files outside the workspace for test t: ../../x.py, vendored/sitecustomize.py"},
      {"go profile", false,
       "mode: set\nexample.com/m/../../x.go:1.1,2.2 1 1\nexample.com/m/src/a.py:1.1,1.2 1 1\n",
       "<< outputs.go-coverage >>", "1 covered files outside the workspace for test t: ../../x.go"},
      {"platform coverage JSON", true,
       "{\"" + site + "\": {\"t|run\": [1]}, \"src/a.py\": {\"t|run\": [1]}}",
       "<< outputs.tarnwick-coverage >>",
       "1 covered files outside the workspace for test t: " + site},
  };
  ScopedChdir chdir(tree_.path());
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    tree_.Write("fix/report", c.report);
    suite_.options.analysis_full = c.single_pass;
    // Naming test.atoms in a no-op keeps the atom off standard input, which cp does not read. The
    // same command then serves the individual and the single-pass cases, differing in the output
    // variable alone.
    suite_.analysis = Cmd(": << test.atoms >>; cp \"$FIX/report\" " + std::string(c.output));
    // The line about left-out files is a debug line, so it needs a verbose console, and a new one
    // per case keeps the texts apart.
    Console console(/*verbose=*/true);
    AnalysisSequence seq =
        RunAnalysis(base::Context::Background(), console.logger, *fs_, suite_, {}, {"t"});
    std::vector<AnalysisResult> results;
    seq([&](const AnalysisResult& r) {
      results.push_back(r);
      return true;
    });
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].err.ok()) << results[0].err.Message();
    EXPECT_EQ(results[0].atom, "t");
    EXPECT_THAT(results[0].impactors, ElementsAre("src/a.py"));
    const std::string out = console.Out();
    EXPECT_THAT(out, ::testing::HasSubstr("==> Found 1 files impacting test t\n"));
    // One debug line names what was left out.
    EXPECT_THAT(out, ::testing::HasSubstr("--> Left out " + c.left_out + "\n"));
    EXPECT_EQ(console.Err(), "");
  }
}

// One report has to be divided among the atoms asked for, in the order they were asked and not in
// the order of the report. An atom the report lacks gets an empty result without an error.
TEST_F(AnalysisTest, SinglePassGivesEveryAtomItsFiles) {
  for (const char* file : {"src/a.js", "src/b.js", "src/c.js"}) tree_.Write(file, "");
  tree_.Write("fix/cov.json", R"({
    "src/a.js": {"spec/a.js|run": [1, 2], "zz|run": [1], "b::title|run": [4]},
    "src/b.js": {"spec/a.js|run": [3], "b::title|run": [1]},
    "src/c.js": {"b::title|run": [1]}
  })");
  suite_.options.analysis_full = true;
  suite_.analysis = Cmd(": << test.atoms >>; cp \"$FIX/cov.json\" << outputs.tarnwick-coverage >>");

  // b's coverage of src/c.js is all baseline; "missing" is not in the report.
  const std::vector<AnalysisResult> results =
      Analyze({"spec/a.js", "missing", "b"}, Lines({{"src/c.js", {1}}}));

  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].atom, "spec/a.js");
  EXPECT_THAT(results[0].impactors, ElementsAre("src/a.js", "src/b.js"));
  EXPECT_EQ(results[1].atom, "missing");
  EXPECT_THAT(results[1].impactors, IsEmpty());
  EXPECT_EQ(results[2].atom, "b");
  EXPECT_THAT(results[2].impactors, ElementsAre("src/a.js", "src/b.js"));
  for (const AnalysisResult& r : results) EXPECT_TRUE(r.err.ok()) << r.err.Message();
  EXPECT_EQ(Runs(), 1);
  // The single command is timed as a whole, so three atoms still report one duration.
  EXPECT_EQ(timings_, 1);
  EXPECT_EQ(console_.Out(),
            "==> Running impact analysis for spec/a.js, missing, b\n"
            "[1]==>    " +
                std::string(kCount) + ": spec/a.js missing b; cp \"$FIX/cov.json\" " +
                tree_.Path("out/cov.json") +
                "\n"
                "--> Unknown test atoms in coverage data: zz\n"
                "==> Found 2 files impacting test spec/a.js\n"
                "==> Found 0 files impacting test missing\n"
                "==> Found 2 files impacting test b\n");
}

// Unknown tests are collected over the whole report and named in one sorted line.
TEST_F(AnalysisTest, SinglePassWarnsOnceAboutUnknownTestsSorted) {
  tree_.Write("src/a.js", "");
  // The key "x!!c|run" stands for two tests, x and c. With y and b that makes four unknown names
  // next to the requested a, in an order that differs from the sorted one.
  tree_.Write("fix/cov.json",
              R"({"src/a.js": {"y|run": [1], "a|run": [1], "x!!c|run": [2], "b|run": [1]}})");
  suite_.options.analysis_full = true;
  suite_.analysis = Cmd("cp \"$FIX/cov.json\" << outputs.tarnwick-coverage >>");

  const std::vector<AnalysisResult> results = Analyze({"a"});

  ASSERT_EQ(results.size(), 1u);
  EXPECT_THAT(results[0].impactors, ElementsAre("src/a.js"));
  const std::string out = console_.Out();
  EXPECT_NE(out.find("--> Unknown test atoms in coverage data: b, c, x, y\n"), std::string::npos)
      << out;
  // The first and last occurrence are at the same position only if the warning was printed exactly
  // once.
  EXPECT_EQ(out.find("Unknown test atoms"), out.rfind("Unknown test atoms")) << out;
}

// The sequence returns before the single pass starts when there are no atoms, so not even the
// opening log line appears. A command run with an empty atom list could otherwise be taken by a
// test runner to mean the whole suite.
TEST_F(AnalysisTest, SinglePassWithoutAtomsRunsNothing) {
  suite_.options.analysis_full = true;
  suite_.analysis = Cmd(": << outputs.tarnwick-coverage >>");
  EXPECT_THAT(Analyze({}), IsEmpty());
  EXPECT_EQ(Runs(), 0);
  EXPECT_EQ(console_.Out(), "");
  EXPECT_EQ(suite_.command_run_counter, nullptr);
}

// Single pass reads outputs.tarnwick-coverage and no other report. A command that names only
// outputs.lcov still runs, but the sequence ends without a result and without an error, so a
// caller cannot expect one result per atom here.
TEST_F(AnalysisTest, SinglePassWithoutTheReportVariableGivesNoResults) {
  suite_.options.analysis_full = true;
  suite_.analysis = Cmd(": << outputs.lcov >>");
  EXPECT_THAT(Analyze({"a", "b"}), IsEmpty());
  EXPECT_EQ(Runs(), 1);
}

// The empty command is detected separately for each atom, which gives two results in individual
// mode and one in single pass, both without an atom name.
TEST_F(AnalysisTest, UnsetAnalysisCommandIsAnEmptyCommandError) {
  for (bool single_pass : {false, true}) {
    SCOPED_TRACE(single_pass ? "single pass" : "individual");
    suite_.analysis = Command{};
    suite_.options.analysis_full = single_pass;
    timings_ = 0;
    const std::vector<AnalysisResult> results = Analyze({"a", "b"});
    ASSERT_EQ(results.size(), single_pass ? 1u : 2u);
    for (const AnalysisResult& r : results) {
      EXPECT_EQ(r.atom, "");
      EXPECT_THAT(r.impactors, IsEmpty());
      EXPECT_EQ(r.err.Message(), "unable to run empty command");
      EXPECT_TRUE(base::Is(r.err, kErrEmptyCommand));
      auto analysis = base::As<AnalysisError>(r.err);
      ASSERT_TRUE(analysis);
      EXPECT_EQ(analysis->command, "");
    }
    // Durations are reported around the attempt, so they count even though no command was built.
    // The command counter stays unset, because no number was handed out.
    EXPECT_EQ(timings_, single_pass ? 1 : 2);
    EXPECT_EQ(suite_.command_run_counter, nullptr);
  }
}

// In individual mode the refusal after atom a keeps the commands for b and c from starting. In
// single pass the one command has already covered all three atoms, and stopping merely ends the
// delivery of results.
TEST_F(AnalysisTest, ConsumerThatStopsEndsTheCommands) {
  for (bool single_pass : {false, true}) {
    SCOPED_TRACE(single_pass ? "single pass" : "individual");
    // Removes the count of the previous mode, so that the zero below really shows that building
    // the sequence starts nothing.
    std::filesystem::remove(tree_.Path("rec/runs"));
    tree_.Write("fix/cov.json", "{}");
    suite_.options.analysis_full = single_pass;
    suite_.analysis =
        Cmd(single_pass ? "cp \"$FIX/cov.json\" << outputs.tarnwick-coverage >>" : "true");
    AnalysisSequence seq = RunAnalysis(base::Context::Background(), console_.logger, *fs_, suite_,
                                       {}, {"a", "b", "c"});
    // Nothing runs before the sequence is consumed.
    EXPECT_EQ(Runs(), 0);
    std::vector<std::string> seen;
    seq([&](const AnalysisResult& r) {
      seen.push_back(r.atom);
      return false;
    });
    EXPECT_THAT(seen, ElementsAre("a"));
    EXPECT_EQ(Runs(), 1);
  }
}

TEST_F(AnalysisTest, CommandAndVariableFailuresBecomeResults) {
  struct Case {
    const char* name;
    std::string command;
    std::vector<std::string> errs;  // per atom a, b
    bool warning;
  };
  // The shell test exits with 1 for atom a and 0 for atom b, so one command gives both outcomes.
  // An unknown variable is found while the replacements are computed, before a command is built;
  // its error has no [n] prefix and is not a warning.
  const Case kCases[] = {
      {"command fails for one atom, the next is analysed",
       "[ \"$(cat)\" = b ]",
       {"'analysis' [1] Tarnwick received a non-zero exit code from the test runner: exit status 1",
        ""},
       true},
      {"unknown variable",
       ": << outputs.gcov >>",
       {"unknown variable(s): outputs.gcov", "unknown variable(s): outputs.gcov"},
       false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The expected texts contain the command number, so numbering has to start again at 1.
    suite_.command_run_counter = nullptr;
    suite_.analysis = Cmd(c.command);
    suite_.options.analysis_full = false;
    const std::vector<AnalysisResult> results = Analyze({"a", "b"});
    ASSERT_EQ(results.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(results[i].atom, i == 0 ? "a" : "b");
      EXPECT_EQ(results[i].err.Message(), c.errs[i]);
      if (!c.errs[i].empty()) {
        EXPECT_EQ(base::Is(results[i].err, base::kWarning), c.warning);
      }
    }
  }

  // Single pass: the one result has no atom.
  suite_.command_run_counter = nullptr;
  suite_.options.analysis_full = true;
  // The output variable comes after exit 3: the shell never reaches it, but the template still
  // names it, which makes this a proper single-pass command. The failed run is returned before the
  // missing report is looked at.
  suite_.analysis = Cmd("exit 3; : << outputs.tarnwick-coverage >>");
  std::vector<AnalysisResult> results = Analyze({"a", "b"});
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].atom, "");
  EXPECT_EQ(results[0].err.Message(),
            "'analysis' [1] Tarnwick received a non-zero exit code from the test runner: exit "
            "status 3");
  EXPECT_TRUE(base::As<RunCommandError>(results[0].err));

  suite_.analysis = Cmd(": << outputs.gcov >>");
  results = Analyze({"a", "b"});
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].atom, "");
  EXPECT_EQ(results[0].err.Message(), "unknown variable(s): outputs.gcov");
}

// Checks that a bad report is both logged and returned, and that the two texts differ: the log
// line ends with the path of the file, whereas the returned error has no such suffix.
TEST_F(AnalysisTest, UnreadableReportsAreLoggedAndReturned) {
  const std::string lcov = tree_.Path("out/lcov.info");
  const std::string junit = tree_.Path("out/junit.xml");
  const std::string cov = tree_.Path("out/cov.json");
  // The fixture leaves this output unset. With a path the variable resolves, and the failure then
  // comes from the missing reader for it and not from the variable.
  suite_.outputs.junit = junit;
  struct Case {
    const char* name;
    bool single_pass;
    std::string command;
    std::string logged;
    std::string err;
  };
  // The cases cover an absent file, a broken line, an output without a reader, a zero-byte file,
  // and a file that has the SQLite header and nothing after it. The header alone selects the
  // database reader, so that last error comes from the database library and not from a JSON
  // parser. Only the absent file gets the shorter "file does not exist" log line.
  const Case kCases[] = {
      {"missing file", false, "rm -f << outputs.lcov >>",
       "==> error analyzing data from outputs.lcov: file does not exist: " + lcov + "\n",
       "error analysing data: unable to parse coverage profile: could not open lcov file " + lcov +
           ": open " + lcov + ": no such file or directory"},
      {"malformed file", false, "echo DA:x,1 > << outputs.lcov >>",
       "==> error analyzing data from outputs.lcov: unable to parse coverage profile: error "
       "parsing line 'DA:x,1': invalid line number in DA: parsing \"x\": invalid syntax: " +
           lcov + "\n",
       "error analysing data: unable to parse coverage profile: error parsing line 'DA:x,1': "
       "invalid line number in DA: parsing \"x\": invalid syntax"},
      {"a variable no reader knows", false, ": << outputs.junit >>",
       "==> error analyzing data from outputs.junit: coverage analysis for outputs.junit not "
       "implemented: " +
           junit + "\n",
       "error analysing data: coverage analysis for outputs.junit not implemented"},
      {"empty single-pass report", true, ": > << outputs.tarnwick-coverage >>",
       "==> error analyzing data from outputs.tarnwick-coverage: file is empty: " + cov + "\n",
       "error analysing data: file is empty"},
      {"a SQLite file that is no database", true,
       "printf 'SQLite format 3\\000' > << outputs.tarnwick-coverage >>",
       "==> error analyzing data from outputs.tarnwick-coverage: error reading coverage database " +
           cov + ": file is not a database: " + cov + "\n",
       "error analysing data: error reading coverage database " + cov + ": file is not a database"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Console console;
    suite_.options.analysis_full = c.single_pass;
    suite_.analysis = Cmd(c.command);
    AnalysisSequence seq =
        RunAnalysis(base::Context::Background(), console.logger, *fs_, suite_, {}, {"a"});
    std::vector<AnalysisResult> results;
    seq([&](const AnalysisResult& r) {
      results.push_back(r);
      return true;
    });
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].atom, c.single_pass ? "" : "a");
    EXPECT_THAT(results[0].impactors, IsEmpty());
    EXPECT_EQ(results[0].err.Message(), c.err);
    EXPECT_TRUE(base::Is(results[0].err, kErrAnalysingData));
    auto analysis = base::As<AnalysisError>(results[0].err);
    ASSERT_TRUE(analysis);
    // The error keeps the text of the command that ran, counting prefix included, so that the user
    // can be shown what produced the unreadable report.
    EXPECT_NE(analysis->command.find(kCount), std::string::npos) << analysis->command;
    EXPECT_EQ(console.Err(), c.logged);
  }
}

// The counter is not reset between the modes, so the individual atoms are commands 1 and 2 and the
// single pass is command 3. Naming no report, the single pass yields no results but still logs its
// line. The checks stop before the elapsed time, which varies.
TEST_F(AnalysisTest, VerboseLinesCarryTheCommandNumber) {
  Console console(/*verbose=*/true);
  suite_.analysis = Cmd("true");
  for (bool single_pass : {false, true}) {
    suite_.options.analysis_full = single_pass;
    AnalysisSequence seq =
        RunAnalysis(base::Context::Background(), console.logger, *fs_, suite_, {}, {"a", "b"});
    seq([](const AnalysisResult&) { return true; });
  }
  const std::string out = console.Out();
  EXPECT_THAT(out, ::testing::HasSubstr("[1]--> analyzed 1 test atom in "));
  EXPECT_THAT(out, ::testing::HasSubstr("[2]--> analyzed 1 test atom in "));
  EXPECT_THAT(out, ::testing::HasSubstr("[3]--> analyzed 2 test atoms in "));
}

TEST_F(AnalysisTest, BaselineAddsUpItsReports) {
  tree_.Write("go.mod", "module example.com/m\n");
  suite_.baseline =
      Cmd("printf 'SF:a.js\\nDA:1,2\\nDA:2,1\\nend_of_record\\n' > << outputs.lcov >>; "
          "printf 'mode: count\\nexample.com/m/a.js:2.1,3.1 1 5\\n' > << outputs.go-coverage >>");
  ScopedChdir chdir(tree_.path());

  base::Result<coverage::Coverage> baseline =
      RunBaseline(base::Context::Background(), console_.logger, suite_);

  ASSERT_TRUE(baseline.ok()) << baseline.error().Message();
  // Both reports must arrive at the same name, a.js, for the counts to meet in one record. The
  // file does not exist in the tree, and need not: the baseline is not checked against the
  // workspace.
  const coverage::Record* a = baseline->ForFile("a.js");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->line_data.Count(1), 2);
  EXPECT_EQ(a->line_data.Count(2), 6);
  EXPECT_EQ(a->line_data.Count(3), 5);
  EXPECT_EQ(baseline->size(), 1u);
  EXPECT_EQ(timings_, 1);
  // The first "<" in the command opens the first output variable, since the counting prefix
  // contains ">>" but no "<". Cutting there reuses the text before the variable, and the rest is
  // spelled out with the real paths.
  EXPECT_EQ(console_.Out(),
            "==> Running analysis-baseline command\n"
            "[1]==>    " +
                suite_.baseline.command.substr(0, suite_.baseline.command.find('<')) +
                tree_.Path("out/lcov.info") +
                "; printf 'mode: count\\nexample.com/m/a.js:2.1,3.1 "
                "1 5\\n' > " +
                tree_.Path("out/go.out") +
                "\n"
                "==> Finished analysis-baseline command\n");
}

// A baseline failure is the function's own error, not an item in a sequence. Report problems are
// also logged, with the path in a "(file:...)" part; a failed command or an unknown variable
// leaves the error console empty.
TEST_F(AnalysisTest, BaselineFailures) {
  const std::string lcov = tree_.Path("out/lcov.info");
  struct Case {
    const char* name;
    std::string command;
    std::string err;
    std::string logged;
  };
  const Case kCases[] = {
      {"command fails", "exit 3; : << outputs.lcov >>",
       "'analysis-baseline' [1] Tarnwick received a non-zero exit code from the test runner: exit "
       "status 3",
       ""},
      {"unknown variable", ": << outputs.gcov >>", "unknown variable(s): outputs.gcov", ""},
      {"unreadable report", "rm -f << outputs.lcov >>",
       "error analysing data: unable to parse coverage profile: could not open lcov file " + lcov +
           ": open " + lcov + ": no such file or directory",
       "==> error analyzing data from outputs.lcov (file:" + lcov +
           "): unable to parse coverage profile: could not open lcov file " + lcov + ": open " +
           lcov + ": no such file or directory\n"},
      {"a variable no reader knows", ": << outputs.tarnwick-coverage >>",
       "error analysing data: coverage analysis for outputs.tarnwick-coverage not implemented",
       "==> error analyzing data from outputs.tarnwick-coverage (file:" +
           tree_.Path("out/cov.json") +
           "): coverage analysis for outputs.tarnwick-coverage not implemented\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Console console;
    suite_.command_run_counter = nullptr;
    suite_.baseline = Cmd(c.command);
    // Reset for each case because every failure, even one before the command starts, is expected
    // to report exactly one duration.
    timings_ = 0;
    base::Result<coverage::Coverage> baseline =
        RunBaseline(base::Context::Background(), console.logger, suite_);
    ASSERT_FALSE(baseline.ok());
    EXPECT_EQ(baseline.error().Message(), c.err);
    EXPECT_EQ(console.Err(), c.logged);
    EXPECT_EQ(timings_, 1);
    EXPECT_EQ(console.Out().find("Finished"), std::string::npos);
  }
}

// Leaving the mapper out is a valid setup: the result is a successful empty map, without entries
// for the atoms, unlike a mapper that ran and named no file.
TEST_F(AnalysisTest, UnsetFileMapperRunsNothing) {
  base::Result<FileMap> files =
      RunFileMapper(base::Context::Background(), console_.logger, *fs_, suite_, {"a"});
  ASSERT_TRUE(files.ok());
  EXPECT_THAT(*files, IsEmpty());
  EXPECT_EQ(suite_.command_run_counter, nullptr);
  EXPECT_EQ(console_.Out(), "");
}

TEST_F(AnalysisTest, FileMapperPerAtom) {
  for (const char* file : {"a/a_test.go", "a/b_test.go", "b/c_test.go"}) tree_.Write(file, "");
  struct Case {
    const char* name;
    std::string output;  // what the mapper prints for atom a
    FileMap files;
    std::string err;
  };
  // The first case mixes a "./" prefix, an absolute path, blank lines and outer spaces, and all of
  // it reduces to clean relative paths. Lines are trimmed and then split at single spaces, so two
  // spaces between names leave an empty piece, which fails with "path empty". An atom whose mapper
  // prints nothing keeps an entry with empty lists.
  const Case kCases[] = {
      {"files on lines and separated by spaces",
       "a/a_test.go ./a/b_test.go\n\n   \n  " + tree_.Path("b/c_test.go") + "  \n",
       {{"a", {.tests = {"a/a_test.go", "a/b_test.go", "b/c_test.go"}}},
        {"b", {.tests = {"b/c_test.go"}}}},
       ""},
      {"no file", "", {{"a", {}}, {"b", {.tests = {"b/c_test.go"}}}}, ""},
      {"two spaces",
       "a/a_test.go  a/b_test.go\n",
       {},
       "error getting relative path \"\": path empty"},
      {"a missing file",
       "a/gone_test.go\n",
       {},
       "error getting relative path \"a/gone_test.go\": failed to Stat a/gone_test.go: file does "
       "not exist in project directory"},
      {"a file outside the tree",
       "../x_test.go\n",
       {},
       "error getting relative path \"../x_test.go\": statat ../x_test.go: path escapes from "
       "parent"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    tree_.Write("fix/a", c.output);
    tree_.Write("fix/b", "b/c_test.go");
    // The inner cat reads the atom name from standard input and the outer one prints the file of
    // that name, so each atom gets its own prepared answer.
    suite_.file_mapper = Cmd("cat \"$FIX/$(cat)\"");
    suite_.command_run_counter = nullptr;
    timings_ = 0;
    Console console;
    base::Result<FileMap> files =
        RunFileMapper(base::Context::Background(), console.logger, *fs_, suite_, {"a", "b"});
    EXPECT_EQ(timings_, 1);
    EXPECT_EQ(console.Out(), "");  // the command is not printed
    if (c.err.empty()) {
      ASSERT_TRUE(files.ok()) << files.error().Message();
      EXPECT_EQ(*files, c.files);
      // One command per atom, though the single timing checked above covers them both. The counter
      // was cleared for this case, so 2 is not a running total.
      EXPECT_EQ(*suite_.command_run_counter, 2u);
      continue;
    }
    ASSERT_FALSE(files.ok());
    EXPECT_EQ(files.error().Message(), c.err);
    EXPECT_TRUE(base::Is(files.error(), base::kWarning));
    EXPECT_TRUE(base::Is(files.error(), kErrGettingRelativePath));
    auto mapper = base::As<FileMapperError>(files.error());
    ASSERT_TRUE(mapper);
    // This template contains no variables, so the recorded text equals the configured one. The
    // error's command is the one for atom a, as the mapper stops at the first bad path.
    EXPECT_EQ(mapper->command, std::string(kCount) + "cat \"$FIX/$(cat)\"");
  }
}

// The guidance has to survive the wrapping as a warning: FindActioner searches the error chain and
// does not look at the outermost error alone.
TEST_F(AnalysisTest, FileMapperItemsNameTheFile) {
  tree_.Write("fix/out", "a/gone_test.go\n");
  suite_.file_mapper = Cmd(": << test.atoms >>; cat \"$FIX/out\"");
  base::Result<FileMap> files =
      RunFileMapper(base::Context::Background(), console_.logger, *fs_, suite_, {"a"});
  ASSERT_FALSE(files.ok());
  const Actioner* actioner = FindActioner(files.error());
  ASSERT_NE(actioner, nullptr);
  EXPECT_EQ(actioner->ActionItems(),
            (std::vector<TemplatedAction>{
                {"File-mapper command output a file path which couldn't be found in the project "
                 "directory.",
                 "",
                 "action/file_mapper/stat_error.md",
                 {{"Path", "a/gone_test.go"}}}}));
}

// The command succeeds for atom a and fails for atom b, hence the [2]. What was mapped for a is
// discarded with the error, in contrast to analysis, where one atom's failure leaves the others'
// results in place.
TEST_F(AnalysisTest, FileMapperCommandFailure) {
  suite_.file_mapper = Cmd("[ \"$(cat)\" = a ]");
  base::Result<FileMap> files =
      RunFileMapper(base::Context::Background(), console_.logger, *fs_, suite_, {"a", "b"});
  ASSERT_FALSE(files.ok());
  EXPECT_EQ(files.error().Message(),
            "'file-mapper' [2] Tarnwick received a non-zero exit code from the test runner: exit "
            "status 1");
  EXPECT_EQ(timings_, 1);
  EXPECT_EQ(Runs(), 2);
}

TEST_F(AnalysisTest, FileMapperFromAGoListing) {
  // There is no b directory. Package m/b lists no files, so its Dir is not looked up, and the
  // package can still be mapped.
  for (const char* file :
       {"a/a_test.go", "a/x_test.go", "a/a.go", "a/data/in.txt", "c/c_test.go"}) {
    tree_.Write(file, "");
  }
  const std::string root = tree_.path();
  struct Case {
    const char* name;
    std::string listing;
    FileMap files;
    std::string err;
  };
  // In the first case test files come from TestGoFiles and XTestGoFiles, sources from GoFiles and
  // EmbedFiles. m/c is in the listing but was not asked for and is dropped, without a lookup of
  // its files. m/missing was asked for but not listed, so it has no entry, while m/b has an empty
  // one. The two missing-file cases show that sources are checked as strictly as tests.
  const Case kCases[] = {
      {"requested packages only, their tests and sources; a package without tests has no file",
       "{\"Dir\":\"" + root +
           "/a\",\"ImportPath\":\"m/a\",\"TestGoFiles\":[\"a_test.go\"],"
           "\"XTestGoFiles\":[\"x_test.go\"],\"GoFiles\":[\"a.go\"],"
           "\"EmbedFiles\":[\"data/in.txt\"]}\n"
           "{\"Dir\":\"" +
           root +
           "/b\",\"ImportPath\":\"m/b\"}\n"
           "{\"Dir\":\"" +
           root + "/c\",\"ImportPath\":\"m/c\",\"TestGoFiles\":[\"c_test.go\"]}\n",
       {{"m/a", {.tests = {"a/a_test.go", "a/x_test.go"}, .sources = {"a/a.go", "a/data/in.txt"}}},
        {"m/b", {}}},
       ""},
      {"a listing that is a JSON array",
       "[{\"ImportPath\":\"m/a\"}]",
       {},
       "error reading file map \"outputs.go-list-json\": unable to decode go list package 1: a "
       "package is an array, not an object"},
      {"a test file that is not there",
       "{\"Dir\":\"" + root + "/b\",\"ImportPath\":\"m/b\",\"TestGoFiles\":[\"b_test.go\"]}",
       {},
       "error getting relative path \"" + root +
           "/b/b_test.go\": failed to Stat b/b_test.go: file does not exist in project directory"},
      {"a source file that is not there",
       "{\"Dir\":\"" + root + "/a\",\"ImportPath\":\"m/a\",\"GoFiles\":[\"gone.go\"]}",
       {},
       "error getting relative path \"" + root +
           "/a/gone.go\": failed to Stat a/gone.go: file does not exist in project directory"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    tree_.Write("fix/list.json", c.listing);
    suite_.options.file_mapper_full = true;
    // The listing is taken from the output file and the command's own output is discarded, so the
    // command can save its standard input for the check below.
    suite_.file_mapper =
        Cmd("cat > \"$REC/stdin\"; cp \"$FIX/list.json\" << outputs.go-list-json >>");
    base::Result<FileMap> files = RunFileMapper(base::Context::Background(), console_.logger, *fs_,
                                                suite_, {"m/a", "m/b", "m/missing"});
    // One run for all atoms, which it reads on standard input.
    EXPECT_EQ(ReadAll(tree_.Path("rec/stdin")), "m/a\nm/b\nm/missing");
    if (c.err.empty()) {
      ASSERT_TRUE(files.ok()) << files.error().Message();
      EXPECT_EQ(*files, c.files);
      continue;
    }
    ASSERT_FALSE(files.ok());
    EXPECT_EQ(files.error().Message(), c.err);
  }
  // rec is not cleared between the cases, so this is the total: four cases with one run each.
  EXPECT_EQ(Runs(), 4);
}

// Each command names its output but writes nothing, since true ignores its arguments. The old file
// must be removed before the command runs; otherwise its content would be taken for this command's
// result and the failure would go unnoticed.
TEST_F(AnalysisTest, AReportLeftByAnEarlierCommandIsNeverReadAsThisOnes) {
  tree_.Write("src/a.js", "");
  tree_.Write("src/b.js", "");
  const std::string kNoFile = "no such file or directory";
  struct Case {
    const char* name;
    const char* leftover;  // in out/, from the last atom or the last run
    std::string content;
    // When the run unexpectedly succeeds, or gives the wrong number of results, the function
    // returns a short description instead, which then fails the substring check with a readable
    // text.
    std::function<std::string()> run;  // the error text of the command that wrote nothing
  };
  const Case kCases[] = {
      {"analysis of one atom", "lcov.info", "SF:src/b.js\nDA:1,1\nend_of_record\n",
       [&] {
         suite_.analysis = Cmd("true << outputs.lcov >>");
         const std::vector<AnalysisResult> results = Analyze({"a"});
         return results.size() == 1 ? results[0].err.Message()
                                     : "results: " + std::to_string(results.size());
       }},
      {"single pass", "cov.json", R"({"a":{"src/b.js":{"1":1}}})",
       [&] {
         suite_.options.analysis_full = true;
         suite_.analysis = Cmd("true << outputs.tarnwick-coverage >>");
         const std::vector<AnalysisResult> results = Analyze({"a"});
         // The cases share one suite, so the option is put back for those that follow.
         suite_.options.analysis_full = false;
         return results.size() == 1 ? results[0].err.Message()
                                     : "results: " + std::to_string(results.size());
       }},
      {"baseline", "lcov.info", "SF:src/b.js\nDA:1,1\nend_of_record\n",
       [&] {
         suite_.baseline = Cmd("true << outputs.lcov >>");
         return RunBaseline(base::Context::Background(), console_.logger, suite_).error().Message();
       }},
      {"file mapper", "list.json",
       "{\"Dir\":\"" + tree_.path() + "/src\",\"ImportPath\":\"m/a\",\"TestGoFiles\":[\"b.js\"]}",
       [&] {
         suite_.options.file_mapper_full = true;
         suite_.file_mapper = Cmd("cat > /dev/null; true << outputs.go-list-json >>");
         base::Result<FileMap> files =
             RunFileMapper(base::Context::Background(), console_.logger, *fs_, suite_, {"m/a"});
         suite_.options.file_mapper_full = false;
         return files.ok() ? std::string("files: ") + std::to_string(files->size())
                           : files.error().Message();
       }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    tree_.Write(std::string("out/") + c.leftover, c.content);
    EXPECT_THAT(c.run(), ::testing::HasSubstr(kNoFile));
    // Checks the removal itself, besides its effect on the error text.
    EXPECT_FALSE(std::filesystem::exists(tree_.Path(std::string("out/") + c.leftover)));
  }
}

// Follows one running total: two individual atoms make 2, the single pass 3, the baseline 4, the
// per-atom mapper 5 and the listing mapper 6. With one atom for the mappers, commands and
// durations coincide, so the number of runs ends at 6 as well.
TEST_F(AnalysisTest, RunsReportTheirTimeAlsoWhenTheyFail) {
  suite_.analysis = Cmd("exit 1");
  suite_.baseline = Cmd("exit 1");
  suite_.file_mapper = Cmd("exit 1");
  (void)Analyze({"a", "b"});
  EXPECT_EQ(timings_, 2);
  suite_.options.analysis_full = true;
  (void)Analyze({"a", "b"});
  EXPECT_EQ(timings_, 3);
  EXPECT_FALSE(RunBaseline(base::Context::Background(), console_.logger, suite_).ok());
  EXPECT_EQ(timings_, 4);
  EXPECT_FALSE(
      RunFileMapper(base::Context::Background(), console_.logger, *fs_, suite_, {"a"}).ok());
  EXPECT_EQ(timings_, 5);
  suite_.options.file_mapper_full = true;
  EXPECT_FALSE(
      RunFileMapper(base::Context::Background(), console_.logger, *fs_, suite_, {"a"}).ok());
  EXPECT_EQ(timings_, 6);
  EXPECT_EQ(Runs(), 6);
}

}  // namespace
}  // namespace testsuite
