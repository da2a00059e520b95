// Markdown to terminal text (on cmark): headings, paragraphs, lists, emphasis, inline code,
// fenced code blocks, links and block quotes. Lines are never wrapped; the source's own line
// breaks are kept.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace doctor {

enum class MarkdownStyle {
  // For terminals: colours on a dark background, a two-column margin, a blank line before and
  // after the document.
  kDark,
  // For everything else (files, CI logs): no escape byte, no margin, no prefix, the document
  // ends with one newline. Headings keep their "#" marks, inline code its backquotes, a link
  // reads "text (URL)", code blocks are indented by four spaces and list items start with "- ".
  kPlain,
};

// Appends markdown rendered in style. Control bytes in the text (colour sequences in a
// command's captured output, carriage returns) are dropped so they cannot disturb the output.
// Fails only when cmark cannot build the document ("cmark could not parse the document").
base::Error RenderMarkdown(std::string_view markdown, MarkdownStyle style, std::string* out);

}  // namespace doctor
