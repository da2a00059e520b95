// Guides: action items rendered from the embedded guide pages (Markdown with a small template
// language) into terminal text, and the runner examples that the pages include.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "testsuite/action.h"
#include "workspace/fs.h"

namespace doctor {

// Test runner types the doctor recognises, with example pages under pages/example/<dir>/.
inline constexpr std::string_view kUnknownRunner = "Unknown test runner";

// The runner types of a project, from marker files at the workspace root or, failing that, the
// working directory: go.mod → "Go with gotestsum"; package.json → "vitest", "Jest", "Mocha";
// pyproject.toml → "pytest"; Gemfile → "RSpec". Nothing found: {kUnknownRunner}.
std::vector<std::string> Detect(const workspace::FS& fs);

// The examples section of a guide for kind ("starter", "discover", "run", "analysis",
// "file-mapper") and the given runner types; empty for no types.
std::string Examples(std::string_view kind, const std::vector<std::string>& types);

class Renderer {
 public:
  // plain: standard output is not a terminal (no colour, no margins). Fails when an embedded page
  // does not parse ("error parsing templates: ...").
  static base::Result<std::unique_ptr<Renderer>> New(bool plain);
  virtual ~Renderer() = default;

  // Appends the rendered guide of one item: "# Title", "## SubTitle" and its page executed with
  // its props. An unknown page or a failing template: "executing template <name>: ...".
  virtual base::Error Render(const testsuite::TemplatedAction& item, std::string* out) const = 0;
  // Appends arbitrary Markdown rendered for the terminal.
  virtual base::Error RenderString(std::string_view markdown, std::string* out) const = 0;
};

}  // namespace doctor
