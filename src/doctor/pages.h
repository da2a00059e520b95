// The guide pages built into the program (generated from src/doctor/pages by
// embed_pages.cmake): nothing is read from disk at run time.
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "base/error.h"

namespace doctor {

struct EmbeddedPage {
  std::string_view path;  // relative to the pages folder, e.g. "action/validation/max.md"
  std::string_view content;
};

// Every page under action/ and example/, sorted by path.
std::span<const EmbeddedPage> EmbeddedPages();

// The base of the documentation site that the pages link to (the TT_DOCS_URL build setting),
// without a trailing slash.
std::string_view DocsURL();

class Renderer;

// Renderer::New with the action pages taken from pages instead of the embedded set (examples
// still come from the embedded set). For tests of the failure paths.
base::Result<std::unique_ptr<Renderer>> NewRendererFromPages(std::span<const EmbeddedPage> pages,
                                                             bool plain);

}  // namespace doctor
