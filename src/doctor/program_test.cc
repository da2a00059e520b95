/*
 * Tests plain mode at two levels. ProgramTest uses scripted checks and a renderer that prints page
 * names and props as bare lines, so the expected texts show which guide was asked for with which
 * data. TranscriptTest runs the real checklist and guides in a temporary repository and compares
 * the output with golden files. RunPlain takes ownership of the checks, so what a FakeCheck saw is
 * kept in a shared record that the tests read afterwards.
 */
#include "doctor/program.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/strings.h"
#include "console/writer.h"
#include "testsuite/errors.h"
#include "workspace/test_util.h"

namespace doctor {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testsuite::Props;
using testsuite::TemplatedAction;

// Lists are put in brackets so that they differ from a text: {"Jest", "Mocha"} becomes "[Jest
// Mocha]". The last line takes whatever is neither text nor number to be a list; std::get throws
// if it is not.
std::string PropText(const testsuite::PropValue& value) {
  if (const auto* s = std::get_if<std::string>(&value)) return *s;
  if (const auto* n = std::get_if<int64_t>(&value)) return std::to_string(*n);
  return "[" + base::Join(std::get<std::vector<std::string>>(value), " ") + "]";
}

// Renders an item as its headings, its page and its props, one per line; fails for pages named
// "broken".
class FakeRenderer : public Renderer {
 public:
  base::Error Render(const TemplatedAction& item, std::string* out) const override {
    // Tested before anything is appended, so a failing item leaves out as it was. The message has
    // the same form as the one from the real renderer.
    if (item.template_name.find("broken") != std::string::npos) {
      return base::Errorf("executing template {}: broken", item.template_name);
    }
    if (!item.title.empty()) *out += "# " + item.title + "\n";
    if (!item.sub_title.empty()) *out += "## " + item.sub_title + "\n";
    *out += "<" + item.template_name + ">\n";
    // Follows the iteration order of the props, which the expected texts rely on: A, then
    // ExampleTypes, then Stderr.
    for (const auto& [key, value] : item.props) *out += key + "=" + PropText(value) + "\n";
    return nullptr;
  }
  base::Error RenderString(std::string_view markdown, std::string* out) const override {
    *out += std::string(markdown) + "\n";
    return nullptr;
  }
};

// A check that plays back a scripted outcome.
class FakeCheck : public Checker {
 public:
  // The defaults let a test name just what matters to it; a null err makes the check pass.
  FakeCheck(std::string name, base::Error err, std::vector<std::string> outputs = {},
            std::vector<TemplatedAction> items = {}, std::string stderr_text = "")
      : name_(std::move(name)),
        err_(std::move(err)),
        outputs_(std::move(outputs)),
        items_(std::move(items)),
        stderr_(std::move(stderr_text)) {}
  base::Error Check(const base::Context&, State& state) override {
    ++seen->calls;
    seen->wd = state.wd;
    seen->suite_name = state.suite_name;
    // Appended rather than assigned, so items from an earlier check in the same run are kept.
    state.action_items.insert(state.action_items.end(), items_.begin(), items_.end());
    // The first check to run creates the suite and later ones leave it alone. Without a suite
    // DoneNextSteps would return the "Done!" line alone, and no next steps could be tested.
    if (!state.suite) {
      state.suite = std::make_shared<testsuite::Testsuite>();
      state.suite->name = "unit";
    }
    // Shows up as "ExampleTypes=[pytest]" in the guides of a failing check.
    state.detected_runners = {"pytest"};
    return err_;
  }
  std::string Name() const override { return name_; }
  std::vector<std::string> Outputs(const State&) const override { return outputs_; }
  std::string Stderr() const override { return stderr_; }

  // What the check saw; outlives the check, which the program destroys.
  struct Seen {
    int calls = 0;
    std::string wd;
    std::string suite_name;
  };
  // Whoever wants the record must copy this pointer before the check is moved into a checklist.
  std::shared_ptr<Seen> seen = std::make_shared<Seen>();

 private:
  std::string name_;
  base::Error err_;
  std::vector<std::string> outputs_;
  std::vector<TemplatedAction> items_;
  std::string stderr_;
};

class RecordingAnalytics : public analytics::Client {
 public:
  void SetProperty(const analytics::Properties& properties) override {
    for (const auto& [key, value] : properties) {
      // Values that are not texts are skipped, so a property sent with another type would show up
      // as a missing entry.
      if (const std::string* s = value.Get<std::string>()) set[key] = *s;
    }
  }
  std::map<std::string, std::string> set;
};

// Asks the system directly instead of using workspace::WorkingDirectory, so the comparison does
// not rest on the function that RunPlain itself calls.
std::string Cwd() {
  std::string buf(4096, '\0');
  EXPECT_NE(getcwd(buf.data(), buf.size()), nullptr);
  // getcwd ends the path with a zero byte inside the larger buffer; cutting there leaves the path
  // alone.
  buf.resize(buf.find('\0'));
  return buf;
}

// The records stand in the order of the checklist, so checks[2] belongs to the third check even if
// it was never called.
struct PlainRun {
  std::string out;
  std::vector<std::shared_ptr<FakeCheck::Seen>> checks;
};

PlainRun RunChecks(const Program& program, std::vector<std::unique_ptr<FakeCheck>> fakes) {
  PlainRun run;
  std::vector<std::unique_ptr<Checker>> checklist;
  for (auto& fake : fakes) {
    // Must come before the move on the next line, which leaves fake null.
    run.checks.push_back(fake->seen);
    checklist.push_back(std::move(fake));
  }
  console::BufferWriter out;
  // Expected to succeed for failing checks too, since a failed check is not an error of the
  // program.
  EXPECT_TRUE(RunPlain(base::Context::Background(), program, std::move(checklist), out).ok());
  run.out = out.Contents();
  return run;
}

// The program points at the fixture's own members: the renderer by bare pointer and the
// stored-data answer through this. A test can therefore change stored_remotely_ after construction
// and the callback will see it.
class ProgramTest : public ::testing::Test {
 protected:
  ProgramTest() {
    program_.suite_name = "unit";
    program_.renderer = &renderer_;
    program_.analytics = analytics_;
    program_.has_stored_analysis_remotely = [this](const base::Context&, const State&) {
      return stored_remotely_;
    };
  }

  FakeRenderer renderer_;
  std::shared_ptr<RecordingAnalytics> analytics_ = std::make_shared<RecordingAnalytics>();
  bool stored_remotely_ = false;
  Program program_;
};

TEST(FormatOutputsTest, IndentsEachLine) {
  // No lines must give an empty text, not a lone newline, or a check without outputs would get a
  // blank line below its mark.
  EXPECT_EQ(FormatOutputs({}), "");
  EXPECT_EQ(FormatOutputs({"Discovered 42 test atoms"}), "\n   - Discovered 42 test atoms");
  EXPECT_EQ(FormatOutputs({"a", "b"}), "\n   - a\n   - b");
}

TEST_F(ProgramTest, RenderFailureActionsAddsRunnersAndTrimmedStderr) {
  // The blanks around "boom" are there to be trimmed; the guides must show "Stderr=boom".
  FakeCheck check("c", base::Error::New("x"), {}, {}, "\n  boom\n\n");
  State state;
  // The two items cover a title without a sub-title and the reverse. The second also brings a prop
  // of its own, which must survive next to the added ones.
  state.detected_runners = {"Jest", "Mocha"};
  state.action_items = {TemplatedAction{"T", "", "action/one.md", {}},
                        TemplatedAction{"", "S", "action/two.md", Props{{"A", "1"}}}};
  base::Result<std::string> got = RenderFailureActions(renderer_, check, state);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got,
            "# T\n<action/one.md>\nExampleTypes=[Jest Mocha]\nStderr=boom\n"
            "\n"  // guides are a blank line apart
            "## S\n<action/two.md>\nA=1\nExampleTypes=[Jest Mocha]\nStderr=boom\n");

  // Standard error of white space only must leave the prop out altogether, not add an empty one.
  FakeCheck quiet("c", base::Error::New("x"), {}, {}, " \n");
  got = RenderFailureActions(renderer_, quiet, state);
  ASSERT_TRUE(got.ok());
  EXPECT_THAT(*got, ::testing::Not(HasSubstr("Stderr")));

  // Placed after two items that render, to show that a single bad page turns the whole result into
  // an error.
  state.action_items.push_back(TemplatedAction{"", "", "action/broken.md", {}});
  got = RenderFailureActions(renderer_, check, state);
  EXPECT_EQ(got.error().Message(), "executing template action/broken.md: broken");
}

TEST_F(ProgramTest, NextSteps) {
  // The stored field is what the callback answers, and reruns goes into max_auto_rerun, where 0
  // makes the rerun step appear.
  struct Case {
    std::string name;
    bool tia, splitting, stored;
    int64_t reruns;
    std::vector<std::string> want_steps;
  };
  // The rows go from all four steps to none. The middle one leaves only the callback's answer
  // open, so its single step must come from there and not from the suite's options.
  const Case cases[] = {
      {"nothing set up",
       false,
       false,
       false,
       0,
       {"Enable test impact analysis", "Generate CI impact data", "Enable dynamic test splitting",
        "Enable auto rerun failed tests"}},
      {"analysis on, nothing stored", true, true, false, 2, {"Generate CI impact data"}},
      {"everything set up", true, true, true, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    State last;
    last.suite = std::make_shared<testsuite::Testsuite>();
    last.suite->name = "unit tests";
    last.suite->options.test_impact_analysis = c.tia;
    last.suite->options.dynamic_test_splitting = c.splitting;
    last.suite->options.max_auto_rerun = c.reruns;
    stored_remotely_ = c.stored;
    const std::string got =
        DoneNextSteps(base::Context::Background(), program_, last, 7, /*plain=*/true);
    std::string want;
    // The heading belongs to the steps: with nothing to suggest, the output is the "Done!" text
    // alone.
    if (!c.want_steps.empty()) want = "# Next Steps\n";
    for (const std::string& step : c.want_steps) {
      // Compares addresses to find the first element, which works because step is a reference into
      // the vector; a copy would get a newline before the first step too.
      if (&step != &c.want_steps.front()) want += "\n";  // guides are a blank line apart
      // Picks the page that belongs to a step title; a title not named here falls through to the
      // auto rerun page.
      const std::string page = step == "Enable test impact analysis" ? "enable_tia"
                               : step == "Generate CI impact data"   ? "initial_impact_data"
                               : step == "Enable dynamic test splitting"
                                   ? "enable_dynamic_test_splitting"
                                   : "enable_auto_rerun";
      want += "## " + step + "\n<action/next_steps/" + page + ".md>\nSuiteName=unit tests\n";
    }
    // One blank line above, two columns of margin and one blank line below, as WithMargin builds
    // them.
    want += "\n  Done! Ran 7 checks.\n\n";
    EXPECT_EQ(got, want);
  }
}

TEST_F(ProgramTest, NextStepsThatCannotBeRenderedLeaveTheDoneLine) {
  // Overrides RenderString alone, so the "# Next Steps" heading fails before the first step is
  // reached.
  class Failing : public FakeRenderer {
   public:
    base::Error RenderString(std::string_view, std::string*) const override {
      return base::Error::New("no");
    }
  } failing;
  program_.renderer = &failing;
  State last;
  // Needed for the test to mean anything: without a suite DoneNextSteps returns before it touches
  // the renderer.
  last.suite = std::make_shared<testsuite::Testsuite>();
  EXPECT_EQ(DoneNextSteps(base::Context::Background(), program_, last, 7, true),
            "\n  Done! Ran 7 checks.\n\n");
}

TEST_F(ProgramTest, PlainFullPassWithSkipsAndNextSteps) {
  std::vector<std::unique_ptr<FakeCheck>> fakes;
  fakes.push_back(std::make_unique<FakeCheck>("first", nullptr));
  fakes.push_back(std::make_unique<FakeCheck>(
      "discover", nullptr, std::vector<std::string>{"Discovered 42 test atoms"}));
  // The skip marker is wrapped in a longer message, so this also covers that a wrapped marker is
  // recognised and that the full text is printed as the reason.
  fakes.push_back(std::make_unique<FakeCheck>(
      "mapper", base::Errorf("{}: options.test-impact-analysis is not enabled", kErrCheckSkipped)));
  PlainRun run = RunChecks(program_, std::move(fakes));
  EXPECT_EQ(run.out,
            "checking first...\n"
            "✓ first\n"
            "checking discover...\n"
            "✓ discover\n"
            "   - Discovered 42 test atoms\n"
            "checking mapper...\n"
            "ø mapper: check skipped: options.test-impact-analysis is not enabled\n"
            "# Next Steps\n"
            "## Enable test impact analysis\n<action/next_steps/enable_tia.md>\nSuiteName=unit\n\n"
            "## Generate CI impact data\n<action/next_steps/initial_impact_data.md>\n"
            "SuiteName=unit\n\n"
            "## Enable dynamic test splitting\n"
            "<action/next_steps/enable_dynamic_test_splitting.md>\nSuiteName=unit\n\n"
            "## Enable auto rerun failed tests\n<action/next_steps/enable_auto_rerun.md>\n"
            "SuiteName=unit\n"
            "\n  Done! Ran 3 checks.\n\n");
  // The first check must already find the folder and the suite name in the state, as RunPlain
  // fills them in before the loop.
  EXPECT_EQ(run.checks[0]->wd, Cwd());
  EXPECT_EQ(run.checks[0]->suite_name, "unit");
  // Passed and skipped checks must not report "failed_check".
  EXPECT_TRUE(analytics_->set.empty());
}

TEST_F(ProgramTest, PlainFailures) {
  const TemplatedAction guide{"Something to fix", "", "action/fix.md", {}};
  struct Case {
    std::string name;
    base::Error err;
    std::vector<TemplatedAction> items;
    std::string want;
  };
  // The guided failure shows its page but not its error text. The unknown failure has no guide and
  // shows the message instead. When the guide itself cannot be rendered, neither the guide nor the
  // check's error "x" appears.
  const Case cases[] = {
      {"guided failure",
       base::Error::New("the command failed"),
       {guide},
       "✗ second\n# Something to fix\n<action/fix.md>\nExampleTypes=[pytest]\nStderr=oops\n"},
      {"unknown failure",
       base::Errorf("{}: {}", kErrUnknownFailureRunningCheck, base::Error::New("disk on fire")),
       {},
       "✗ second\nAn unexpected error occurred\nunknown failure running check: disk on fire\n"},
      {"guide that cannot be rendered",
       base::Error::New("x"),
       {TemplatedAction{"T", "", "action/broken.md", {}}},
       "✗ second\nAn unexpected error occurred\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The recorder is shared by all rows; without clearing, the entry of an earlier row could
    // satisfy the comparison below.
    analytics_->set.clear();
    std::vector<std::unique_ptr<FakeCheck>> fakes;
    fakes.push_back(std::make_unique<FakeCheck>("first", nullptr));
    // The failing check sits between two passing ones, so each row shows both that the run gets
    // this far and that it ends here.
    fakes.push_back(std::make_unique<FakeCheck>("second", c.err, std::vector<std::string>{},
                                                c.items, "oops\n"));
    fakes.push_back(std::make_unique<FakeCheck>("third", nullptr));
    PlainRun run = RunChecks(program_, std::move(fakes));
    EXPECT_EQ(run.out, "checking first...\n✓ first\nchecking second...\n" + c.want);
    // The third check must never be called once the second has failed.
    EXPECT_EQ(run.checks[2]->calls, 0);
    // Compares the whole map, so an additional property would fail the test as well.
    EXPECT_EQ(analytics_->set, (std::map<std::string, std::string>{{"failed_check", "second"}}));
  }
}

// Compares got with the transcript in testdata/<name>; TT_UPDATE_GOLDEN=1 rewrites the file.
void ExpectGolden(const std::string& name, const std::string& got) {
  // The transcript tests call this while the working directory is their temporary tree, so
  // __FILE__ has to be an absolute path for testdata to be found.
  const std::filesystem::path path =
      std::filesystem::path(__FILE__).parent_path() / "testdata" / name;
  if (const char* update = std::getenv("TT_UPDATE_GOLDEN"); update != nullptr && *update == '1') {
    // The temporary stream is closed at the end of this statement, so the read below gets the new
    // content and an updating run compares equal.
    std::ofstream(path, std::ios::binary) << got;
  }
  std::ifstream in(path, std::ios::binary);
  // ASSERT_TRUE leaves only this function, not the calling test, and needs the function to return
  // void.
  ASSERT_TRUE(in.good()) << "missing " << path;
  std::stringstream want;
  want << in.rdbuf();
  EXPECT_EQ(got, want.str()) << "the transcript differs from " << path;
}

// Writes a JUnit report to $1 with a passing case for each further argument.
constexpr const char* kRunner = R"sh(out="$1"; shift
mkdir -p "$(dirname "$out")"
{ echo '<testsuite name="t">'
  for t in "$@"; do echo "<testcase classname=\"t\" name=\"$t\" time=\"0.001\"/>"; done
  echo '</testsuite>'; } > "$out"
)sh";

// The whole plain output of the real checklist and the real guides on a small repository of
// shell-script tests, each covering a source file of its own.
class TranscriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.Write("run.sh", kRunner);
    tree_.Write(
        "cover.sh",
        "printf 'SF:%s\\nDA:1,1\\nend_of_record\\n' \"$1\" \"src/$(basename \"$1\")\" > \"$2\"\n");
    tree_.Write("tests/a.sh", "exit 0\n");
    tree_.Write("tests/b.sh", "exit 0\n");
    tree_.Write("src/a.sh", "echo a\n");
    tree_.Write("src/b.sh", "echo b\n");
    // Saved before the first assertion: TearDown runs even when SetUp fails and would otherwise
    // have no folder to return to.
    old_wd_ = std::filesystem::current_path();
    // Changes the folder of the whole process, because RunPlain takes the folder to check from
    // there.
    std::filesystem::current_path(tree_.path());
    base::Result<std::unique_ptr<Renderer>> renderer = Renderer::New(/*plain=*/true);
    // A page that does not parse stops the fixture here, and the test body is then skipped.
    ASSERT_TRUE(renderer.ok()) << renderer.error().Message();
    renderer_ = std::move(renderer).value();
    program_.suite_name = "unit";
    program_.renderer = renderer_.get();
    program_.has_stored_analysis_remotely = [](const base::Context&, const State&) {
      return false;
    };
  }
  // Runs before the members are destroyed, so the process has left the temporary tree by the time
  // tree_ goes away.
  void TearDown() override { std::filesystem::current_path(old_wd_); }

  // Succeeds for a failing check as well; the outcome is judged by the transcript alone.
  std::string RunDoctor() {
    console::BufferWriter out;
    EXPECT_TRUE(RunPlain(base::Context::Background(), program_, Checklist(), out).ok());
    return out.Contents();
  }

  workspace::testing::TempTree tree_;
  std::filesystem::path old_wd_;
  std::unique_ptr<Renderer> renderer_;
  Program program_;
};

TEST_F(TranscriptTest, FullPass) {
  // run.sh takes the report path first and the test files after it, so the placeholders in "run"
  // must keep this order; cover.sh takes the test first and the output second.
  tree_.Write(".tarnwick/test-suites.yml",
              "name: unit\n"
              "discover: ls tests/*.sh\n"
              "run: sh run.sh << outputs.junit >> << test.atoms >>\n"
              "analysis: sh cover.sh << test.atoms >> << outputs.lcov >>\n"
              "options:\n"
              "  test-impact-analysis: true\n"
              "  max-auto-rerun: 1\n");
  ExpectGolden("full_pass.txt", RunDoctor());
}

TEST_F(TranscriptTest, FailingDiscover) {
  // 127 is the exit code shells use for a command that was not found, and the message on standard
  // error looks like one from a missing runner.
  tree_.Write(".tarnwick/test-suites.yml",
              "name: unit\n"
              "discover: echo 'sh - 1 - jest not found' >&2; exit 127\n"
              "run: sh run.sh << outputs.junit >> << test.atoms >>\n");
  // Detect answers a package.json with vitest, Jest and Mocha; without the file it would find no
  // known runner here.
  tree_.Write("package.json", "{}\n");
  ExpectGolden("failing_discover.txt", RunDoctor());
}

}  // namespace
}  // namespace doctor
