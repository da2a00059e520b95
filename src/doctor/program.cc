/*
 * Runs a checklist in plain mode and builds the texts that go with its outcomes. RunPlain hands
 * one State to the checks in order and writes a block for each; the first failure ends the run
 * with the guides from RenderFailureActions, otherwise DoneNextSteps closes it. Guides and steps
 * are rendered through the program's Renderer into one string, with SeparateGuides keeping them
 * apart.
 */
#include "doctor/program.h"

#include <fmt/format.h>

#include <utility>

#include "base/strings.h"
#include "base/utf8.h"
#include "workspace/fs.h"

namespace doctor {

namespace {

constexpr std::string_view kCheckMark = "✓";
constexpr std::string_view kSkippedMark = "ø";
constexpr std::string_view kXMark = "✗";

// A blank line above and below the text and two columns to its left (the right margin would
// only be trailing blanks).
std::string WithMargin(std::string_view text) {
  std::string out = "\n";
  // The text ends with a newline, so the split yields a last empty piece, and that piece makes the
  // blank line below: "Done! Ran 7 checks.\n" becomes "\n  Done! Ran 7 checks.\n\n". Empty lines
  // get no margin.
  for (const std::string& line : base::Split(text, "\n")) {
    if (!line.empty()) out += "  " + line;
    out += "\n";
  }
  return out;
}

}  // namespace

std::string FormatOutputs(const std::vector<std::string>& lines) {
  std::string out;
  // The newline leads each entry, so the result can follow the check's name directly and the
  // caller ends the block. No lines give an empty string, which leaves the mark line as it is.
  for (const std::string& line : lines) out += fmt::format("\n   - {}", line);
  return out;
}

namespace {

// A blank line between one guide and the next, so that a heading does not run on from the text
// before it.
void SeparateGuides(std::string* out) {
  // Adds a single newline, which makes a blank line only when the text already ends with one.
  // Empty text stays empty, so the first guide starts at the top.
  if (!out->empty() && !out->ends_with("\n\n")) out->push_back('\n');
}

}  // namespace

base::Result<std::string> RenderFailureActions(const Renderer& renderer, const Checker& checker,
                                               const State& state) {
  // Trimmed before the test for emptiness: standard error made of white space alone adds no Stderr
  // prop.
  const std::string stderr_text(base::TrimSpace(checker.Stderr()));
  std::string out;
  // Taken by value, because the props are added to the copy and state is const. A prop of the same
  // name that the item already carries is overwritten.
  for (testsuite::TemplatedAction item : state.action_items) {
    item.props["ExampleTypes"] = state.detected_runners;
    if (!stderr_text.empty()) item.props["Stderr"] = stderr_text;
    SeparateGuides(&out);
    // One guide that cannot be rendered discards those before it as well, since out is local.
    TT_RETURN_IF_ERROR(renderer.Render(item, &out));
  }
  return out;
}

void RecordFailure(const Program& program, const Checker& checker) {
  if (program.analytics) program.analytics->SetProperty({{"failed_check", checker.Name()}});
}

std::string DoneNextSteps(const base::Context& ctx, const Program& program, const State& last,
                          size_t checks, bool /*plain*/) {
  // Built first because each early return below falls back to it: no suite, no renderer, nothing
  // to suggest, or a step that fails to render.
  const std::string done = WithMargin(fmt::format("Done! Ran {} checks.\n", checks));
  if (!last.suite || program.renderer == nullptr) return done;
  const testsuite::Testsuite& suite = *last.suite;

  std::vector<testsuite::TemplatedAction> items;
  // The order of the calls below is the order on screen. The title stays empty because the steps
  // share one "# Next Steps" heading.
  auto add = [&](std::string sub_title, std::string page) {
    testsuite::TemplatedAction item;
    item.sub_title = std::move(sub_title);
    item.template_name = std::move(page);
    item.props = {{"SuiteName", suite.name}};
    items.push_back(std::move(item));
  };
  if (!suite.TestImpactAnalysisEnabled()) {
    add("Enable test impact analysis", "action/next_steps/enable_tia.md");
  }
  // Without a callback the data counts as not stored, so the step is suggested.
  if (!(program.has_stored_analysis_remotely && program.has_stored_analysis_remotely(ctx, last))) {
    add("Generate CI impact data", "action/next_steps/initial_impact_data.md");
  }
  if (!suite.DynamicTestSplittingEnabled()) {
    add("Enable dynamic test splitting", "action/next_steps/enable_dynamic_test_splitting.md");
  }
  if (!suite.AutoRerunEnabled()) {
    add("Enable auto rerun failed tests", "action/next_steps/enable_auto_rerun.md");
  }
  if (items.empty()) return done;

  std::string steps;
  if (program.renderer->RenderString("# Next Steps", &steps)) return done;
  for (size_t i = 0; i < items.size(); ++i) {
    // The first step follows the main heading with no extra newline from here; later ones are set
    // apart.
    if (i > 0) SeparateGuides(&steps);
    if (program.renderer->Render(items[i], &steps)) return done;
  }
  return steps + done;
}

base::Error RunPlain(const base::Context& ctx, const Program& program,
                     std::vector<std::unique_ptr<Checker>> checklist, console::Writer& out) {
  base::Result<std::string> wd = workspace::WorkingDirectory();
  if (!wd.ok()) return base::Errorf("getting working directory: {}", wd.error());

  // Shared by the whole run: what one check stores in it, such as the suite or the detected
  // runners, is there for later checks, the guides and the next steps.
  State state;
  state.wd = *wd;
  state.suite_name = program.suite_name;
  for (const std::unique_ptr<Checker>& checker : checklist) {
    out.Write(fmt::format("checking {}...\n", checker->Name()));
    base::Error err = checker->Check(ctx, state);
    switch (OutcomeOf(err)) {
      case Outcome::kPassed:
        out.Write(fmt::format("{} {}{}\n", kCheckMark, checker->Name(),
                              FormatOutputs(checker->Outputs(state))));
        break;
      case Outcome::kSkipped:
        out.Write(fmt::format("{} {}: {}\n", kSkippedMark, checker->Name(), err.Message()));
        break;
      case Outcome::kFailed: {
        RecordFailure(program, *checker);
        // Rendered before the mark line is written, because a rendering error replaces the whole
        // block. A missing renderer is turned into an error so that it takes the same path.
        base::Result<std::string> guides =
            program.renderer == nullptr ? base::Result<std::string>(base::Error::New("no renderer"))
                                        : RenderFailureActions(*program.renderer, *checker, state);
        if (!guides.ok()) {
          out.Write(fmt::format("{} {}\nAn unexpected error occurred\n", kXMark, checker->Name()));
          return nullptr;
        }
        out.Write(fmt::format("{} {}\n{}", kXMark, checker->Name(), *guides));
        // Only this kind of failure shows the error's own text, after any guides; for other
        // failures the guides have to explain it.
        if (base::Is(err, kErrUnknownFailureRunningCheck)) {
          out.Write(fmt::format("An unexpected error occurred\n{}\n", err.Message()));
        }
        return nullptr;
      }
    }
  }
  // The count is the length of the checklist, so skipped checks are included: two passed and one
  // skipped read "Ran 3 checks".
  out.Write(DoneNextSteps(ctx, program, state, checklist.size(), /*plain=*/true));
  return nullptr;
}

}  // namespace doctor
