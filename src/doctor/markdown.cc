/*
 * Turns Markdown into terminal text, either coloured with escape sequences or close to plain
 * Markdown. cmark parses the input into a tree; a recursive walk turns each block into a vector of
 * lines, so that an enclosing quote, list or margin can prefix them line by line before they are
 * joined at the end. Inline content is built as one string and split into lines afterwards.
 * Literals and URLs taken from the tree are stripped of control bytes first, so the escapes in the
 * result are the ones added here. A stack of active styles lets an outer style resume after an
 * inner one ends.
 */
#include "doctor/markdown.h"

#include <cmark.h>

#include <memory>
#include <string>
#include <vector>

namespace doctor {

namespace {

// Styles of the dark theme (256-colour SGR parameters).
constexpr const char* kReset = "\x1b[0m";
// These are bare parameters without the escape prefix or final letter, so the same value can be
// written through Sgr and kept on the style stack to be written again.
constexpr std::string_view kH1 = "1;38;5;228;48;5;63";
constexpr std::string_view kHeading = "1;38;5;39";
constexpr std::string_view kEmph = "3";
constexpr std::string_view kStrong = "1";
constexpr std::string_view kCode = "38;5;203;48;5;236";
constexpr std::string_view kCodeBlock = "38;5;251";
constexpr std::string_view kComment = "38;5;243";
constexpr std::string_view kLinkText = "4;38;5;117";
constexpr std::string_view kLinkURL = "38;5;244";
constexpr std::string_view kMarker = "38;5;244";
constexpr std::string_view kMargin = "  ";

// cmark_node_free releases a node with its whole subtree, so owning the root is enough.
struct NodeDeleter {
  void operator()(cmark_node* node) const { cmark_node_free(node); }
};

std::string Sgr(std::string_view params) { return "\x1b[" + std::string(params) + "m"; }

// Drops control bytes (all but tab and line feed) and whole CSI escape sequences: a command's
// coloured output captured into a prop must not carry its escapes into our text.
std::string Clean(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // Unsigned, because UTF-8 bytes from 0x80 up would be negative in a signed char and fall under
    // the control-byte test below.
    unsigned char c = s[i];
    if (c == 0x1b) {
      if (i + 1 < s.size() && s[i + 1] == '[') {
        // Skips to the sequence's final byte, which the for loop's own increment then steps over:
        // ESC "[31mred" leaves "red". An unterminated sequence swallows the rest of the text.
        i += 2;
        while (i < s.size() && !(s[i] >= 0x40 && s[i] <= 0x7e)) ++i;
      }
      continue;
    }
    if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7f) continue;
    out += static_cast<char>(c);
  }
  return out;
}

// The result has at least one element: "" gives one empty line, and "a\n" gives "a" and "".
// Callers that don't want the trailing empty line strip the line feed first.
std::vector<std::string> SplitLines(std::string_view s) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (true) {
    size_t nl = s.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.emplace_back(s.substr(start));
      return lines;
    }
    lines.emplace_back(s.substr(start, nl - start));
    start = nl + 1;
  }
}

class Writer {
 public:
  explicit Writer(MarkdownStyle style) : dark_(style == MarkdownStyle::kDark) {}

  std::string Document(cmark_node* doc) {
    std::vector<std::string> lines = Blocks(doc, false);
    std::string out;
    if (dark_) out += "\n";
    for (const std::string& line : lines) {
      // Blank lines get no margin, which avoids trailing spaces.
      if (dark_ && !line.empty()) out += kMargin;
      out += line;
      out += '\n';
    }
    return out;
  }

 private:
  // The blocks of a container, a blank line between two (none in a tight list item).
  std::vector<std::string> Blocks(cmark_node* parent, bool tight) {
    std::vector<std::string> lines;
    for (cmark_node* n = cmark_node_first_child(parent); n; n = cmark_node_next(n)) {
      std::vector<std::string> block = Block(n);
      // Skipped before the separator is added, so a block without output doesn't leave two blank
      // lines in a row.
      if (block.empty()) continue;
      if (!lines.empty() && !tight) lines.emplace_back();
      lines.insert(lines.end(), block.begin(), block.end());
    }
    return lines;
  }

  std::vector<std::string> Block(cmark_node* n) {
    switch (cmark_node_get_type(n)) {
      case CMARK_NODE_PARAGRAPH:
        return SplitLines(Inlines(n, {}));
      case CMARK_NODE_HEADING: {
        int level = cmark_node_get_heading_level(n);
        std::string marks(level, '#');
        if (!dark_) return SplitLines(marks + " " + Inlines(n, {}));
        // Inlines only records the styles it is given, so the opening sequence is written here.
        // Passing the same style lets it come back after an inner span: in "## a *b* c" the reset
        // after b is followed by the heading style again for c.
        if (level == 1) return SplitLines(Sgr(kH1) + " " + Inlines(n, {kH1}) + " " + kReset);
        return SplitLines(Sgr(kHeading) + marks + " " + Inlines(n, {kHeading}) + kReset);
      }
      case CMARK_NODE_CODE_BLOCK:
        return CodeBlock(n);
      case CMARK_NODE_LIST:
        return List(n);
      case CMARK_NODE_BLOCK_QUOTE: {
        std::vector<std::string> lines = Blocks(n, false);
        std::string bar = dark_ ? Sgr(kMarker) + "│" + kReset + " " : "> ";
        // Blank lines between paragraphs get the bar too, and nested quotes add one bar per level.
        for (std::string& line : lines) line = bar + line;
        return lines;
      }
      case CMARK_NODE_THEMATIC_BREAK:
        return {dark_ ? Sgr(kMarker) + "--------" + kReset : "--------"};
      case CMARK_NODE_HTML_BLOCK: {
        std::string text = Clean(cmark_node_get_literal(n) ? cmark_node_get_literal(n) : "");
        while (!text.empty() && text.back() == '\n') text.pop_back();
        return SplitLines(text);
      }
      default:
        return Blocks(n, false);
    }
  }

  std::vector<std::string> CodeBlock(cmark_node* n) {
    std::string text = Clean(cmark_node_get_literal(n) ? cmark_node_get_literal(n) : "");
    // Only the line feed that ends the last code line goes; blank lines at the end of the block
    // stay.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    std::vector<std::string> lines = SplitLines(text);
    for (std::string& line : lines) {
      if (line.empty()) continue;
      if (!dark_) {
        line = "    " + line;
        continue;
      }
      // Highlighting kept to what every language here shares: a line comment in grey.
      size_t first = line.find_first_not_of(" \t");
      // A line of only spaces or tabs isn't empty but has no first character, so npos must be
      // ruled out before indexing.
      bool comment =
          first != std::string::npos && (line[first] == '#' || line.compare(first, 2, "//") == 0);
      line = "  " + Sgr(comment ? kComment : kCodeBlock) + line + kReset;
    }
    return lines;
  }

  std::vector<std::string> List(cmark_node* list) {
    bool tight = cmark_node_get_list_tight(list);
    bool ordered = cmark_node_get_list_type(list) == CMARK_ORDERED_LIST;
    int number = cmark_node_get_list_start(list);
    char delim = cmark_node_get_list_delim(list) == CMARK_PAREN_DELIM ? ')' : '.';
    std::vector<std::string> lines;
    for (cmark_node* item = cmark_node_first_child(list); item; item = cmark_node_next(item)) {
      std::string marker = ordered ? std::to_string(number++) + delim + " " : dark_ ? "• " : "- ";
      // Continuation lines align with the text after the marker: 3 columns for "9. ", 4 for "10.
      // ". Bullets use a fixed 2, since "•" takes several bytes but one column and size() would
      // indent too far.
      std::string indent(ordered ? marker.size() : 2, ' ');
      std::vector<std::string> body = Blocks(item, tight);
      // An empty item still needs a line to carry its marker.
      if (body.empty()) body.emplace_back();
      if (!lines.empty() && !tight) lines.emplace_back();
      for (size_t i = 0; i < body.size(); ++i) {
        if (i == 0) {
          lines.push_back((dark_ ? Sgr(kMarker) + marker + kReset : marker) + body[i]);
        } else {
          lines.push_back(body[i].empty() ? "" : indent + body[i]);
        }
      }
    }
    return lines;
  }

  // The inline content of n. stack: the SGR styles in force, restored after each inner reset.
  std::string Inlines(cmark_node* n, std::vector<std::string_view> stack) {
    // Replaces the stack shared by the inline methods, so nested inlines must go through
    // InlineChildren; calling this again midway would lose the outer styles.
    stack_ = std::move(stack);
    std::string out;
    InlineChildren(n, &out);
    return out;
  }

  void InlineChildren(cmark_node* parent, std::string* out) {
    for (cmark_node* n = cmark_node_first_child(parent); n; n = cmark_node_next(n)) Inline(n, out);
  }

  // A reset clears every attribute at once, so the remaining styles are written again from the
  // outermost in, letting inner colours win.
  std::string Restore() const {
    std::string s(kReset);
    for (std::string_view params : stack_) s += Sgr(params);
    return s;
  }

  void Push(std::string_view params, std::string* out) {
    stack_.push_back(params);
    *out += Sgr(params);
  }

  // The style must leave the stack before Restore, or it would be switched on again. Each Push
  // needs its Pop.
  void Pop(std::string* out) {
    stack_.pop_back();
    *out += Restore();
  }

  // Text may hold line feeds (from a captured output): styles end before each and resume after.
  void Text(std::string_view text, std::string* out) {
    std::string clean = Clean(text);
    if (!dark_ || stack_.empty()) {
      *out += clean;
      return;
    }
    for (char c : clean) {
      if (c == '\n') {
        *out += std::string(kReset) + "\n" + Restore();
      } else {
        *out += c;
      }
    }
  }

  void Inline(cmark_node* n, std::string* out) {
    const char* literal = cmark_node_get_literal(n);
    switch (cmark_node_get_type(n)) {
      case CMARK_NODE_TEXT:
      case CMARK_NODE_HTML_INLINE:
        Text(literal ? literal : "", out);
        break;
      case CMARK_NODE_SOFTBREAK:
      case CMARK_NODE_LINEBREAK:
        // Breaks go through Text so that active styles are closed before the line feed; otherwise
        // a background or underline would run into the prefixes added to the next line.
        Text("\n", out);
        break;
      case CMARK_NODE_CODE:
        if (!dark_) {
          *out += "`";
          Text(literal ? literal : "", out);
          *out += "`";
        } else {
          Push(kCode, out);
          Text(literal ? literal : "", out);
          Pop(out);
        }
        break;
      case CMARK_NODE_EMPH:
      case CMARK_NODE_STRONG:
        if (dark_) Push(cmark_node_get_type(n) == CMARK_NODE_EMPH ? kEmph : kStrong, out);
        InlineChildren(n, out);
        if (dark_) Pop(out);
        break;
      case CMARK_NODE_LINK:
      case CMARK_NODE_IMAGE: {
        std::string url = Clean(cmark_node_get_url(n) ? cmark_node_get_url(n) : "");
        std::string text;
        // Built apart from out because the text may be discarded below; Push and Pop still balance
        // the stack either way.
        if (dark_) Push(kLinkText, &text);
        InlineChildren(n, &text);
        if (dark_) Pop(&text);
        // A bare URL (autolink) is printed once.
        std::string plain_text;
        InlineChildrenPlain(n, &plain_text);
        // "[docs](u)" gives "docs (u)", a link without text gives its URL alone, and one without a
        // URL gives its text alone.
        if (plain_text.empty() || plain_text == url) {
          *out += dark_ ? Sgr(kLinkText) + url + Restore() : url;
        } else if (url.empty()) {
          *out += text;
        } else {
          *out += text + " (" + (dark_ ? Sgr(kLinkURL) + url + Restore() : url) + ")";
        }
        break;
      }
      default:
        InlineChildren(n, out);
        break;
    }
  }

  // The bare text of the inlines under n, to compare a link's text with its URL.
  void InlineChildrenPlain(cmark_node* parent, std::string* out) {
    for (cmark_node* n = cmark_node_first_child(parent); n; n = cmark_node_next(n)) {
      const char* literal = cmark_node_get_literal(n);
      // Cleaned the same way as the URL, so that the two compare equal when they differ only in
      // stripped bytes.
      if (literal && cmark_node_get_type(n) != CMARK_NODE_HTML_INLINE) *out += Clean(literal);
      InlineChildrenPlain(n, out);
    }
  }

  bool dark_;
  std::vector<std::string_view> stack_;
};

}  // namespace

// Appends to out, keeping what it already holds, and leaves it untouched when parsing fails.
// Invalid UTF-8 is replaced by cmark rather than reported as an error.
base::Error RenderMarkdown(std::string_view markdown, MarkdownStyle style, std::string* out) {
  std::unique_ptr<cmark_node, NodeDeleter> doc(
      cmark_parse_document(markdown.data(), markdown.size(), CMARK_OPT_VALIDATE_UTF8));
  if (!doc) return base::Error::New("cmark could not parse the document");
  *out += Writer(style).Document(doc.get());
  return nullptr;
}

}  // namespace doctor
