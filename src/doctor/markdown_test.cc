/*
 * Holds RenderMarkdown to its exact output in both styles. Most tests pass a Markdown string
 * through Render and compare the whole result, so a changed blank line, margin or escape sequence
 * fails them. The test for captured control bytes first looks for fragments that must be gone in
 * either style, then compares the plain text as a whole.
 */
#include "doctor/markdown.h"

#include <gtest/gtest.h>

#include <string>

namespace doctor {
namespace {

// Starts from an empty string, so the result is just what this one call appended. An error fails
// the calling test but does not stop it.
std::string Render(std::string_view markdown, MarkdownStyle style) {
  std::string out;
  base::Error err = RenderMarkdown(markdown, style, &out);
  EXPECT_TRUE(err.ok()) << err.Message();
  return out;
}

// The headings and the first paragraph follow each other without blank lines, so the blank lines
// expected between them must come from the renderer.
constexpr std::string_view kGuide =
    "# Run command failed\n"
    "## Check 3: run\n"
    "The `run` command exited with code **2** and *nothing* else.\n"
    "A second line.\n"
    "\n"
    "## Command\n"
    "\n"
    "```sh\n"
    "go test ./...\n"
    "  indented\n"
    "\n"
    "after blank\n"
    "```\n"
    "\n"
    "- see [the reference](https://docs.tarnwick.dev/testsuites/configuration#run)\n"
    "- <https://docs.tarnwick.dev/a>\n"
    "  - nested\n"
    "\n"
    "1. one\n"
    "2. two\n"
    "\n"
    "> quoted\n";

TEST(MarkdownTest, PlainIsCleanTextLineByLine) {
  // The indentation of the code adds to the four spaces of the block, so "  indented" ends up six
  // columns in, while the empty line inside the block stays empty. The link in angle brackets has
  // its URL as its text and is printed once, not as "text (URL)".
  EXPECT_EQ(Render(kGuide, MarkdownStyle::kPlain),
            "# Run command failed\n"
            "\n"
            "## Check 3: run\n"
            "\n"
            "The `run` command exited with code 2 and nothing else.\n"
            "A second line.\n"
            "\n"
            "## Command\n"
            "\n"
            "    go test ./...\n"
            "      indented\n"
            "\n"
            "    after blank\n"
            "\n"
            "- see the reference (https://docs.tarnwick.dev/testsuites/configuration#run)\n"
            "- https://docs.tarnwick.dev/a\n"
            "  - nested\n"
            "\n"
            "1. one\n"
            "2. two\n"
            "\n"
            "> quoted\n");
}

TEST(MarkdownTest, DarkColoursWithAMargin) {
  // The first-level heading loses its "#" and gets a blank on each side within the coloured run;
  // the second-level heading keeps its "##".
  EXPECT_EQ(Render("# Title\n## Sub\nSay `x` **now**, see [docs](https://d.dev/a).\n",
                   MarkdownStyle::kDark),
            "\n"
            "  \x1b[1;38;5;228;48;5;63m Title \x1b[0m\n"
            "\n"
            "  \x1b[1;38;5;39m## Sub\x1b[0m\n"
            "\n"
            "  Say \x1b[38;5;203;48;5;236mx\x1b[0m \x1b[1mnow\x1b[0m, see "
            "\x1b[4;38;5;117mdocs\x1b[0m (\x1b[38;5;244mhttps://d.dev/a\x1b[0m).\n");
}

TEST(MarkdownTest, StyleInsideAHeadingResumesTheHeadingColour) {
  // The reset after the inline code clears all attributes, so the heading's own sequence has to be
  // written again or " here" would appear in the default colour.
  EXPECT_EQ(Render("## Use `run` here\n", MarkdownStyle::kDark),
            "\n  \x1b[1;38;5;39m## Use \x1b[38;5;203;48;5;236mrun"
            "\x1b[0m\x1b[1;38;5;39m here\x1b[0m\n");
}

TEST(MarkdownTest, CapturedControlBytesAreDropped) {
  // A runner's coloured standard error with carriage returns, as a Stderr prop brings it (a lone
  // carriage return ends a line, as Markdown has it).
  std::string stderr_text = "\x1b[31mFAIL\x1b[0m pkg/a\r\nprogress 10%\rprogress 100%\x07\n";
  std::string markdown = "## Standard error\n\n```\n" + stderr_text + "```\n\nnote \x1b[1mbold\n";
  for (MarkdownStyle style : {MarkdownStyle::kPlain, MarkdownStyle::kDark}) {
    SCOPED_TRACE(style == MarkdownStyle::kPlain ? "plain" : "dark");
    std::string out = Render(markdown, style);
    EXPECT_EQ(out.find('\r'), std::string::npos);
    EXPECT_EQ(out.find('\x07'), std::string::npos);
    // Searched without its escape byte: dropping that byte alone would leave "[31m" behind as
    // visible text.
    EXPECT_EQ(out.find("[31m"), std::string::npos);
    EXPECT_NE(out.find("FAIL pkg/a"), std::string::npos);
  }
  // "\r\n" counts as one line end, and the lone carriage return splits the progress text into two
  // lines.
  EXPECT_EQ(Render(markdown, MarkdownStyle::kPlain),
            "## Standard error\n"
            "\n"
            "    FAIL pkg/a\n"
            "    progress 10%\n"
            "    progress 100%\n"
            "\n"
            "note bold\n");
}

TEST(MarkdownTest, NoWordWrapping) {
  std::string line(300, 'w');
  std::string words;
  for (int i = 0; i < 60; ++i) words += "word ";
  // Markdown strips blanks at the end of a paragraph, so the last one is removed here to let input
  // and output match.
  words.pop_back();
  EXPECT_EQ(Render(line + "\n\n" + words + "\n", MarkdownStyle::kPlain),
            line + "\n\n" + words + "\n");
}

TEST(MarkdownTest, EmptyAndInvalidUtf8) {
  // An empty document gives no text at all, not even the final newline.
  EXPECT_EQ(Render("", MarkdownStyle::kPlain), "");
  // Bytes that are not UTF-8 (a file name in captured output) become replacement characters.
  EXPECT_EQ(Render("bad \xff name\n", MarkdownStyle::kPlain), "bad \xef\xbf\xbd name\n");
}

}  // namespace
}  // namespace doctor
