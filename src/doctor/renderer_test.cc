/*
 * Checks that embedded guide pages render into terminal text, that runner examples are inserted as
 * written, and that runner types are detected from marker files. The render tests build a Renderer
 * with NewRenderer, or with NewRendererFromPages for hand-written pages, pass it a TemplatedAction
 * and look at the text appended to a string. Tests that walk EmbeddedPages() split it by path
 * prefix: action/ pages are executed as templates, example/ pages must reach the output unchanged.
 * Page() reads the same table, so expected example texts follow edits to the pages. The detection
 * test creates real files in a TempDir and runs Detect on a workspace opened there.
 */
#include "doctor/renderer.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "doctor/pages.h"
#include "workspace/fs.h"

namespace doctor {
namespace {

namespace fs = std::filesystem;
using testsuite::Props;
using testsuite::TemplatedAction;

// The result is a view into the argument, so it may only be used while that string lives. Callers
// that trim the temporary returned by Page() either finish within the same expression or copy the
// result into a std::string.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// A missing page records a failure but does not stop the test; the empty string returned then also
// trips the emptiness checks of the callers.
std::string Page(std::string_view path) {
  for (const EmbeddedPage& page : EmbeddedPages()) {
    if (page.path == path) return std::string(page.content);
  }
  ADD_FAILURE() << "no embedded page " << path;
  return "";
}

// On failure this records the error message and returns null, because an ASSERT cannot be used in
// a function that returns a value. Tests therefore assert that the pointer is not null before
// using it.
std::unique_ptr<Renderer> NewRenderer(bool plain) {
  auto renderer = Renderer::New(plain);
  EXPECT_TRUE(renderer.ok()) << renderer.error().Message();
  return renderer.ok() ? std::move(*renderer) : nullptr;
}

// The two-digit padding matters to tests that search the output for an atom: without it
// "pkg/atom-1" would also be found inside "pkg/atom-10". It holds up to n = 99.
std::vector<std::string> Numbered(int n) {
  std::vector<std::string> atoms;
  for (int i = 1; i <= n; ++i) atoms.push_back(fmt::format("pkg/atom-{:02}", i));
  return atoms;
}

// Every prop a page of the catalogue uses, with the types the error kinds and checks give them.
Props RepresentativeProps() {
  // The explicit std::string and int64_t fix which alternative of the prop variant each value
  // takes. The 25 atoms are more than the ten that mixed_atoms.md lists, so that page is rendered
  // with a list it has to shorten.
  return {
      {"ExampleTypes", std::vector<std::string>{"Go with gotestsum", "Jest"}},
      {"Stderr", std::string("panic: boom-stderr")},
      {"Command", std::string("go test ./... -run X")},
      {"CommandName", std::string("run")},
      {"ExitCode", int64_t{2}},
      {"Atoms", Numbered(25)},
      {"FileHead", std::string("SF:a.go\nDA:1,1")},
      {"Filename", std::string("coverage.out")},
      {"Path", std::string("../other/a.go")},
      {"AnalysisVars", std::vector<std::string>{"outputs.lcov", "outputs.go-coverage"}},
      {"ErrorDetail", std::string("unexpected EOF at column 7")},
      {"Name", std::string("analysis")},
      {"DisallowedVars", std::string("outputs.junit, test.atoms")},
      {"Suggestion", std::string("Did you mean outputs.lcov?")},
      {"ValidVariables", std::vector<std::string>{"outputs.lcov", "outputs.go-coverage"}},
      {"Field", std::string("include")},
      {"Glob", std::string("src/{a,b")},
      {"Err", std::string("syntax error in pattern")},
      {"SuiteName", std::string("ci tests")},
      {"FoundNames", std::vector<std::string>{"unit", "lint"}},
      {"TestAtoms", std::vector<std::string>{"pkg/a", "pkg/b"}},
      {"SuggestedCommands", std::vector<std::string>{"go list -json ./pkg/a"}},
      {"NonFileAtoms", std::string("pkg/a\npkg/b")},
      {"YAMLContent", std::string("name: unit\n\trun: x")},
      {"FieldName", std::string("discover")},
      {"Param", std::string("200")},
  };
}

// The pages the doctor and the error kinds name.
constexpr std::string_view kCataloguePages[] = {
    "action/analysis/command_empty.md",
    "action/analysis/empty_coverage.md",
    "action/analysis/file_not_exist.md",
    "action/analysis/parse_error.md",
    "action/analysis/parse_error_unreadable.md",
    "action/analysis/path_escapes.md",
    "action/analysis/stat_error.md",
    "action/analysis_check/no_source_mappings.md",
    "action/analysis_check/no_unique_impactors.md",
    "action/command_parse/parse_error.md",
    "action/command_validation/disallowed_vars.md",
    "action/command_validation/must_use_output.md",
    "action/command_validation/unknown_variable.md",
    "action/discover/mixed_atoms.md",
    "action/discover/no_tests.md",
    "action/file_mapper/path_escapes.md",
    "action/file_mapper/stat_error.md",
    "action/file_mapper_check/missing_atoms.md",
    "action/file_mapper_check/missing_command.md",
    "action/glob/glob_expand_failed.md",
    "action/glob/path_not_found.md",
    "action/next_steps/enable_auto_rerun.md",
    "action/next_steps/enable_dynamic_test_splitting.md",
    "action/next_steps/enable_tia.md",
    "action/next_steps/initial_impact_data.md",
    "action/read_suite/not_found.md",
    "action/run_check/missing_atom_results.md",
    "action/run_check/no_results.md",
    "action/run_command/non_zero_exit.md",
    "action/run_command/not_found.md",
    "action/run_command/relative_path.md",
    "action/testsuite_exists/create_config.md",
    "action/testsuite_validates/yaml_error.md",
    "action/validation/alphanumunicodespace.md",
    "action/validation/max.md",
    "action/validation/min.md",
    "action/validation/required.md",
    "action/validation/required_discover.md",
    "action/validation/required_run.md",
};

// The checks are EXPECTs, so one run reports all missing or blank pages instead of stopping at the
// first.
TEST(RendererTest, EveryCataloguePageIsEmbedded) {
  for (std::string_view path : kCataloguePages) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(Trim(Page(path)).empty());
  }
  // Every runner has every kind, except that only Go has a file-mapper example.
  for (std::string_view dir :
       {"vitest", "jest", "mocha", "pytest", "rspec", "gotestsum", "unknown"}) {
    for (std::string_view kind : {"starter", "discover", "run", "analysis", "file-mapper"}) {
      // The unknown directory needs a file-mapper page as well as gotestsum. That makes 7
      // directories times 4 kinds plus 2 file-mapper pages, 30 paths in all.
      if (kind == "file-mapper" && dir != "gotestsum" && dir != "unknown") continue;
      std::string path = fmt::format("example/{}/{}.md", dir, kind);
      SCOPED_TRACE(path);
      EXPECT_FALSE(Trim(Page(path)).empty());
    }
  }
}

// Executes each action page in both output modes with one shared set of props. Since it walks the
// embedded table and not kCataloguePages, a new page is covered as soon as it is embedded.
TEST(RendererTest, EveryEmbeddedPageRendersForARepresentativeItem) {
  // Without this check an empty table would let the loops below pass without testing anything.
  ASSERT_FALSE(EmbeddedPages().empty());
  for (bool plain : {true, false}) {
    auto renderer = NewRenderer(plain);
    ASSERT_NE(renderer, nullptr);
    for (const EmbeddedPage& page : EmbeddedPages()) {
      if (!page.path.starts_with("action/")) continue;
      SCOPED_TRACE(fmt::format("{} ({})", page.path, plain ? "plain" : "dark"));
      TemplatedAction item{"A title", "", std::string(page.path), RepresentativeProps()};
      std::string out;
      base::Error err = renderer->Render(item, &out);
      ASSERT_TRUE(err.ok()) << err.Message();
      // A prop that a page names but the item lacks is not an execution error; it prints as this
      // marker. Searching for it is how a misspelt or forgotten prop shows up.
      EXPECT_EQ(out.find("<no value>"), std::string::npos) << out;
      // Every page closes with a link to the documentation.
      EXPECT_NE(out.find(std::string(DocsURL()) + "/"), std::string::npos) << out;
      // Plain output must hold no escape byte at all, while terminal output must hold at least
      // one.
      if (plain) {
        EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
        EXPECT_TRUE(out.starts_with("# A title\n\n")) << out;
      } else {
        EXPECT_NE(out.find('\x1b'), std::string::npos) << out;
      }
    }
  }
}

// Uses a page that renders without props, so that only the two heading fields vary. An empty title
// or subtitle must leave out its whole line, with no bare "#" left behind.
TEST(RendererTest, HeadingsOfAnItem) {
  auto renderer = NewRenderer(true);
  ASSERT_NE(renderer, nullptr);
  struct Case {
    const char* name;
    std::string title, sub_title;
    std::string want_prefix;
  };
  const Case kCases[] = {
      {"title and subtitle", "Run failed", "Check 3", "# Run failed\n\n## Check 3\n\n"},
      {"subtitle only (next steps)", "", "Enable auto-rerun", "## Enable auto-rerun\n\n"},
      {"title only", "Run failed", "", "# Run failed\n\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string out;
    ASSERT_EQ(renderer->Render({c.title, c.sub_title, "action/run_check/no_results.md", {}}, &out),
              nullptr);
    EXPECT_TRUE(out.starts_with(c.want_prefix)) << out;
  }
  // With both fields empty the output starts directly with the page's own text.
  std::string out;
  ASSERT_EQ(renderer->Render({"", "", "action/run_check/no_results.md", {}}, &out), nullptr);
  EXPECT_FALSE(out.starts_with("#")) << out;
}

TEST(RendererTest, UnknownTemplate) {
  auto renderer = NewRenderer(true);
  ASSERT_NE(renderer, nullptr);
  std::string out;
  base::Error err = renderer->Render({"T", "", "action/nope.md", {}}, &out);
  EXPECT_EQ(err.Message(),
            "executing template action/nope.md: no such template \"action/nope.md\"");
  // The title "T" must not have been written either: an item whose page is unknown leaves the
  // output untouched.
  EXPECT_EQ(out, "");
}

// Covers failures at both stages: syntax errors stop the construction of the renderer, evaluation
// errors appear only when the page is rendered.
TEST(RendererTest, PageFailures) {
  const EmbeddedPage kBad[] = {
      {"action/good.md", "fine\n"},
      {"action/bad.md", "line one\n{{ if .A }}\n{{ end }}{{ end }}\n"},
  };
  auto renderer = NewRendererFromPages(kBad, true);
  ASSERT_FALSE(renderer.ok());
  EXPECT_EQ(renderer.error().Message(),
            "error parsing templates: action/bad.md:3: unexpected {{end}}");

  // Only action pages are templates: an example page full of braces is no error.
  const EmbeddedPage kPages[] = {
      {"action/link.md", "See [the reference]({{ docs \"/testsuites/configuration#run\" }}).\n"},
      {"action/slice.md", "{{ range (slice .Atoms 0 10) }}{{ . }}{{ end }}"},
      {"example/x/run.md", "{{ end }}"},
  };
  auto ok = NewRendererFromPages(kPages, true);
  ASSERT_TRUE(ok.ok()) << ok.error().Message();
  std::string out;
  ASSERT_EQ((*ok)->Render({"", "", "action/link.md", {}}, &out), nullptr);
  // The docs function puts the base address in front of the path, and plain mode writes a Markdown
  // link as its text followed by the address in parentheses.
  EXPECT_EQ(out, fmt::format("See the reference ({}/testsuites/configuration#run).\n", DocsURL()));
  // Render appends, so the string has to be emptied before it is used again.
  out.clear();
  // The slice asks for elements 0 to 10 of a list of 3. The error names the page twice: once from
  // the renderer's "executing template" prefix and once from the template's own page and line
  // position.
  base::Error err = (*ok)->Render({"T", "", "action/slice.md", {{"Atoms", Numbered(3)}}}, &out);
  EXPECT_EQ(err.Message(),
            "executing template action/slice.md: action/slice.md:1: error calling slice: index "
            "out of range: 10");
}

// Tries list lengths on both sides of the limit and exactly at it. The slice function fails when
// its end lies past the list, so the list of 7 also proves that the page does not cut short lists
// at ten.
TEST(RendererTest, MixedAtomsShowsAtMostTen) {
  auto renderer = NewRenderer(true);
  ASSERT_NE(renderer, nullptr);
  struct Case {
    int atoms;
    int shown;
  };
  for (Case c : {Case{25, 10}, Case{7, 7}, Case{10, 10}, Case{11, 10}}) {
    SCOPED_TRACE(c.atoms);
    std::string out;
    ASSERT_EQ(renderer->Render({"T",
                                "",
                                "action/discover/mixed_atoms.md",
                                {{"Command", std::string("find .")}, {"Atoms", Numbered(c.atoms)}}},
                               &out),
              nullptr);
    for (int i = 1; i <= c.atoms; ++i) {
      std::string atom = fmt::format("pkg/atom-{:02}", i);
      // Compares two booleans, so it checks both directions: the first c.shown atoms must appear
      // and the later ones must not. For 11 atoms, atom-10 is expected and atom-11 is not.
      EXPECT_EQ(out.find(atom) != std::string::npos, i <= c.shown) << atom << "\n" << out;
    }
  }
}

// Renders the same item twice, first with no Stderr prop and then with one, to show that the
// section depends on that prop alone.
TEST(RendererTest, NonZeroExitShowsStandardErrorOnlyWhenCaptured) {
  auto renderer = NewRenderer(true);
  ASSERT_NE(renderer, nullptr);
  Props props = {{"CommandName", std::string("run")},
                 {"ExitCode", int64_t{3}},
                 {"Command", std::string("npx jest")}};
  std::string without;
  ASSERT_EQ(renderer->Render({"T", "", "action/run_command/non_zero_exit.md", props}, &without),
            nullptr);
  EXPECT_EQ(without.find("Standard error"), std::string::npos) << without;
  EXPECT_NE(without.find("npx jest"), std::string::npos) << without;

  // Captured output may bring its own colour codes. The text between them must survive, while the
  // escape bytes must be gone in plain mode.
  props["Stderr"] = std::string("\x1b[31mboom-stderr\x1b[0m");
  std::string with;
  ASSERT_EQ(renderer->Render({"T", "", "action/run_command/non_zero_exit.md", props}, &with),
            nullptr);
  EXPECT_NE(with.find("Standard error"), std::string::npos) << with;
  EXPECT_NE(with.find("boom-stderr"), std::string::npos) << with;
  EXPECT_EQ(with.find('\x1b'), std::string::npos) << with;
}

TEST(RendererTest, ItemsOfAFailedRunCarryNoExamples) {
  // Items printed at the end of a run have no ExampleTypes: no examples section, no <no value>.
  auto renderer = NewRenderer(true);
  ASSERT_NE(renderer, nullptr);
  std::string out;
  ASSERT_EQ(renderer->Render(
                {"Field 'run' is required", "", "action/validation/required_run.md", {}}, &out),
            nullptr);
  EXPECT_EQ(out.find("Examples"), std::string::npos) << out;
  EXPECT_EQ(out.find("<no value>"), std::string::npos) << out;
}

// Plain mode gives this Markdown back as it was, backticks included. Terminal mode puts an empty
// line before the heading, indents it by two spaces and wraps it in bold and colour codes; the
// "##" stays visible.
TEST(RendererTest, RenderString) {
  std::string plain;
  ASSERT_EQ(NewRenderer(true)->RenderString("## Next Steps\n\nRun `tarnwick`.\n", &plain), nullptr);
  EXPECT_EQ(plain, "## Next Steps\n\nRun `tarnwick`.\n");
  std::string dark;
  ASSERT_EQ(NewRenderer(false)->RenderString("## Next Steps\n", &dark), nullptr);
  EXPECT_EQ(dark, "\n  \x1b[1;38;5;39m## Next Steps\x1b[0m\n");
}

// Compares whole strings, so the blank lines around headings and pages are fixed here too.
TEST(ExamplesTest, EdgeCases) {
  // Copied into a std::string because the trimmed view points into a temporary that dies at the
  // end of this statement.
  std::string unknown_run(Trim(Page("example/unknown/run.md")));
  ASSERT_FALSE(unknown_run.empty());
  std::string go_discover(Trim(Page("example/gotestsum/discover.md")));
  struct Case {
    const char* name;
    std::string kind;
    std::vector<std::string> types;
    std::string want;
  };
  // Each type gets a heading with its name as given, even when no page follows. An unrecognised
  // type such as "Cobol" borrows the unknown runner's page, but a known runner without a page for
  // the kind, such as Jest with "file-mapper", gets the heading only.
  const Case kCases[] = {
      {"no types", "run", {}, ""},
      {"unknown runner",
       "run",
       {"Unknown test runner"},
       "\n## Examples\n\n### Unknown test runner\n\n" + unknown_run + "\n\n"},
      {"a type not among the seven reads the unknown runner's page",
       "run",
       {"Cobol"},
       "\n## Examples\n\n### Cobol\n\n" + unknown_run + "\n\n"},
      {"no file-mapper page for Jest", "file-mapper", {"Jest"}, "\n## Examples\n\n### Jest\n\n"},
      {"field path as the kind",
       "options.max-auto-rerun",
       {"pytest", "RSpec"},
       "\n## Examples\n\n### pytest\n\n### RSpec\n\n"},
      {"example pages are not templates",
       "discover",
       {"Go with gotestsum"},
       "\n## Examples\n\n### Go with gotestsum\n\n" + go_discover + "\n\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Examples(c.kind, c.types), c.want);
  }
  // The go list format string reaches the output as it is.
  EXPECT_NE(go_discover.find("{{"), std::string::npos) << go_discover;
}

// Works backwards from each embedded example path to the type and kind that should select it, then
// checks that Examples returns that page's text.
TEST(ExamplesTest, EveryExamplePageIsInsertedVerbatim) {
  const std::pair<std::string_view, std::string_view> kTypes[] = {
      {"vitest", "vitest"},
      {"Jest", "jest"},
      {"Mocha", "mocha"},
      {"pytest", "pytest"},
      {"RSpec", "rspec"},
      {"Go with gotestsum", "gotestsum"},
      {"Unknown test runner", "unknown"}};
  for (const EmbeddedPage& page : EmbeddedPages()) {
    if (!page.path.starts_with("example/")) continue;
    SCOPED_TRACE(page.path);
    // 8 is the length of "example/". For "example/vitest/run.md" rest is "vitest/run.md", dir is
    // "vitest", and kind starts after the slash as "run.md", which becomes "run".
    std::string_view rest = page.path.substr(8);
    std::string_view dir = rest.substr(0, rest.find('/'));
    std::string_view kind = rest.substr(dir.size() + 1);
    kind.remove_suffix(3);  // ".md"
    std::string type;
    for (auto [t, d] : kTypes) {
      if (d == dir) type = t;
    }
    // Catches an example directory added without a matching entry in kTypes.
    ASSERT_FALSE(type.empty()) << "an example directory no runner type uses";
    std::string out = Examples(kind, {type});
    EXPECT_NE(out.find(std::string(Trim(page.content))), std::string::npos) << out;
  }
}

// A fresh directory for each case, removed with its contents on destruction, so a failed ASSERT
// that leaves the test early cleans up as well.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "detect-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so it needs a writable buffer and not a literal.
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Creates the parent directories first. That is also how the "go.mod/x" case gets a directory
// named go.mod.
void Touch(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "x";
}

TEST(DetectTest, MarkerFiles) {
  struct Case {
    const char* name;
    std::vector<std::string> root_files;
    std::vector<std::string> sub_files;  // in the working directory, "sub"
    std::vector<std::string> want;
  };
  // The expected order is fixed by the runner types, not by the order in which files are created.
  // Results from the two places are not merged: with Gemfile at the root and go.mod in "sub", only
  // RSpec is found.
  const Case kCases[] = {
      {"go and node",
       {"package.json", "go.mod"},
       {},
       {"Go with gotestsum", "vitest", "Jest", "Mocha"}},
      {"all",
       {"Gemfile", "pyproject.toml", "package.json", "go.mod"},
       {},
       {"Go with gotestsum", "vitest", "Jest", "Mocha", "pytest", "RSpec"}},
      {"nothing", {}, {}, {"Unknown test runner"}},
      {"working directory when the root has none", {}, {"pyproject.toml"}, {"pytest"}},
      {"the root first", {"Gemfile"}, {"go.mod"}, {"RSpec"}},
      {"a directory is no marker", {"go.mod/x"}, {}, {"Unknown test runner"}},
      {"only at the top", {"lib/go.mod"}, {}, {"Unknown test runner"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // Created even when a case puts no files there, because it is passed below as the working
    // directory.
    fs::create_directories(dir.path() / "sub");
    for (const auto& f : c.root_files) Touch(dir.path() / f);
    for (const auto& f : c.sub_files) Touch(dir.path() / "sub" / f);
    auto workspace = workspace::NewFS(dir.path().string(), (dir.path() / "sub").string());
    ASSERT_TRUE(workspace.ok()) << workspace.error().Message();
    EXPECT_EQ(Detect(**workspace), c.want);
  }
}

}  // namespace
}  // namespace doctor
