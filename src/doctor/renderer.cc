/*
 * Turns action items into terminal text in two stages: a page template is executed into Markdown,
 * and RenderMarkdown turns that into the chosen style. NewRendererFromPages parses the action
 * pages up front, so a malformed page stops the construction instead of a later Render. Pages can
 * call join, examples and docs; examples builds its section from the embedded example pages, using
 * runner types such as those Detect returns to choose the folders.
 */
#include "doctor/renderer.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "doctor/markdown.h"
#include "doctor/pages.h"
#include "doctor/template.h"

namespace doctor {

namespace {

struct RunnerType {
  std::string_view type;
  std::string_view dir;  // under pages/example/
};

// The types are compared exactly, case included, so they must be spelled as Detect spells them. A
// type without an entry gets the "unknown" folder in Examples.
constexpr RunnerType kRunnerTypes[] = {
    {"vitest", "vitest"},        {"Jest", "jest"},   {"Mocha", "mocha"},
    {"pytest", "pytest"},        {"RSpec", "rspec"}, {"Go with gotestsum", "gotestsum"},
    {kUnknownRunner, "unknown"},
};

// Each kind is also a file name: "run" for pytest is looked up as example/pytest/run.md.
constexpr std::string_view kExampleKinds[] = {"starter", "discover", "run", "analysis",
                                              "file-mapper"};

std::optional<std::string_view> FindPage(std::string_view path) {
  auto pages = EmbeddedPages();
  // The binary search depends on the pages being sorted by path. lower_bound returns the first
  // path not below the key, which may be a different page, hence the comparison afterwards.
  auto it =
      std::lower_bound(pages.begin(), pages.end(), path,
                       [](const EmbeddedPage& p, std::string_view key) { return p.path < key; });
  if (it == pages.end() || it->path != path) return std::nullopt;
  return it->content;
}

// Returns a view into s, so the result must not outlive the text behind it.
std::string_view TrimSpace(std::string_view s) {
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// A list argument of a page function; a missing prop is an empty list, and a single text (a prop
// an item carries as one text) a list of one.
base::Result<std::vector<std::string>> ListArg(const Value& v, std::string_view what) {
  if (std::holds_alternative<Missing>(v)) return std::vector<std::string>{};
  if (auto* list = std::get_if<std::vector<std::string>>(&v)) return *list;
  if (auto* text = std::get_if<std::string>(&v)) {
    // An empty text means no entries. As a list of one it would make Examples print a heading
    // without a name.
    if (text->empty()) return std::vector<std::string>{};
    return std::vector<std::string>{*text};
  }
  return base::Errorf("{} must be a list of texts, not {}", what, PrintValue(v));
}

// A missing list joins to an empty text, but a missing separator is an error. {"Jest", "Mocha"}
// with ", " gives "Jest, Mocha".
base::Result<Value> JoinFunc(std::span<const Value> args) {
  if (args.size() != 2) return base::Errorf("wrong number of args: want 2 got {}", args.size());
  auto list = ListArg(args[0], "the first argument");
  if (!list.ok()) return list.error();
  const auto* sep = std::get_if<std::string>(&args[1]);
  if (!sep) return base::Error::New("the separator must be a text");
  return Value(fmt::format("{}", fmt::join(*list, *sep)));
}

base::Result<Value> ExamplesFunc(std::span<const Value> args) {
  if (args.size() != 2) return base::Errorf("wrong number of args: want 2 got {}", args.size());
  auto types = ListArg(args[1], "the runner types");
  if (!types.ok()) return types.error();
  // Stays empty when the argument is missing. That matches no known kind, so Examples then prints
  // the headings without any example.
  std::string kind;
  if (auto* text = std::get_if<std::string>(&args[0])) {
    kind = *text;
  } else if (!std::holds_alternative<Missing>(args[0])) {
    return base::Errorf("the kind must be a text, not {}", PrintValue(args[0]));
  }
  return Value(Examples(kind, *types));
}

base::Result<Value> DocsFunc(std::span<const Value> args) {
  if (args.size() != 1) return base::Errorf("wrong number of args: want 1 got {}", args.size());
  const auto* path = std::get_if<std::string>(&args[0]);
  if (!path) return base::Errorf("the path must be a text, not {}", PrintValue(args[0]));
  // Leading slashes are removed because the format string below adds one and DocsURL ends without
  // one: "a", "/a" and "//a" all give the same address.
  std::string_view rel = *path;
  while (!rel.empty() && rel.front() == '/') rel.remove_prefix(1);
  return Value(fmt::format("{}/{}", DocsURL(), rel));
}

class GuideRenderer : public Renderer {
 public:
  GuideRenderer(TemplateSet templates, MarkdownStyle style)
      : templates_(std::move(templates)), style_(style) {}

  base::Error Render(const testsuite::TemplatedAction& item, std::string* out) const override {
    std::string markdown;
    // A heading ends with its line, so the page's text can follow directly without a blank line in
    // the Markdown.
    if (!item.title.empty()) markdown += "# " + item.title + "\n";
    if (!item.sub_title.empty()) markdown += "## " + item.sub_title + "\n";
    // The page is executed into the local Markdown, so a failing template adds nothing to out.
    if (auto err = templates_.Execute(item.template_name, item.props, &markdown)) {
      return base::Errorf("executing template {}: {}", item.template_name, err);
    }
    return RenderString(markdown, out);
  }

  base::Error RenderString(std::string_view markdown, std::string* out) const override {
    // Rendered into a string of its own first, so the caller's text grows only on success, even if
    // RenderMarkdown stops halfway.
    std::string rendered;
    if (auto err = RenderMarkdown(markdown, style_, &rendered)) {
      return base::Errorf("rendering markdown: {}", err);
    }
    out->append(rendered);
    return nullptr;
  }

 private:
  TemplateSet templates_;
  MarkdownStyle style_;
};

}  // namespace

std::vector<std::string> Detect(const workspace::FS& fs) {
  // Views only read through the handle; FS hands them out from a non-const object.
  auto& handle = const_cast<workspace::FS&>(fs);
  // The files are tested independently, so one folder can yield several types: go.mod with
  // package.json gives "Go with gotestsum", "vitest", "Jest" and "Mocha", in this order.
  auto detect = [](const workspace::DirFS& dir) {
    std::vector<std::string> types;
    if (dir.IsFile("go.mod")) types.emplace_back("Go with gotestsum");
    if (dir.IsFile("package.json")) types.insert(types.end(), {"vitest", "Jest", "Mocha"});
    if (dir.IsFile("pyproject.toml")) types.emplace_back("pytest");
    if (dir.IsFile("Gemfile")) types.emplace_back("RSpec");
    return types;
  };
  std::vector<std::string> types = detect(handle.Root());
  // The working folder is asked only when the root has none of the files and is a different
  // folder. A go.mod at the root therefore hides a package.json further down.
  if (types.empty() && handle.rel_dir() != ".") types = detect(handle.Working());
  // Keeps the result from ever being empty, as Examples prints nothing at all for an empty list.
  if (types.empty()) types.emplace_back(kUnknownRunner);
  return types;
}

std::string Examples(std::string_view kind, const std::vector<std::string>& types) {
  if (types.empty()) return "";
  bool known_kind = std::find(std::begin(kExampleKinds), std::end(kExampleKinds), kind) !=
                    std::end(kExampleKinds);
  // The leading newline ends whatever line the page was on, so that "##" starts a line and is read
  // as a heading.
  std::string out = "\n## Examples\n\n";
  for (const std::string& type : types) {
    out += "### " + type + "\n\n";
    // An unknown kind is not an error: each type keeps its heading, with nothing below it.
    if (!known_kind) continue;
    std::string_view dir = "unknown";
    for (const RunnerType& r : kRunnerTypes) {
      if (r.type == type) dir = r.dir;
    }
    // A page that does not exist or holds only white space leaves just the heading of its type.
    auto page = FindPage(fmt::format("example/{}/{}.md", dir, kind));
    if (!page) continue;
    // Trimmed so that the two newlines added below make exactly one blank line, however the page
    // ends.
    std::string_view content = TrimSpace(*page);
    if (content.empty()) continue;
    out += content;
    out += "\n\n";
  }
  return out;
}

base::Result<std::unique_ptr<Renderer>> Renderer::New(bool plain) {
  return NewRendererFromPages(EmbeddedPages(), plain);
}

base::Result<std::unique_ptr<Renderer>> NewRendererFromPages(std::span<const EmbeddedPage> pages,
                                                             bool plain) {
  TemplateSet templates({{"join", JoinFunc}, {"examples", ExamplesFunc}, {"docs", DocsFunc}});
  for (const EmbeddedPage& page : pages) {
    // Example pages are not parsed as templates. Examples inserts their text as it stands, so
    // template marks in them are not executed.
    if (!page.path.starts_with("action/")) continue;
    if (auto err = templates.Parse(page.path, page.content)) {
      return base::Errorf("error parsing templates: {}", err);
    }
  }
  // Both styles come from our own writer, which has no state to create or release.
  MarkdownStyle style = plain ? MarkdownStyle::kPlain : MarkdownStyle::kDark;
  return std::unique_ptr<Renderer>(std::make_unique<GuideRenderer>(std::move(templates), style));
}

}  // namespace doctor
