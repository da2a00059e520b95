/*
 * Splits a template into tokens in one left-to-right pass, with a byte index for reading and a
 * character count for token positions. Each loop turn recognises one of four special sequences or
 * takes plain text up to the next one. An EOF token closes the list even for empty text, which the
 * parser relies on to stop.
 */
#include "replacer/scanner.h"

#include "base/utf8.h"

namespace replacer {
namespace {

constexpr std::string_view kTagStart = "<<";
constexpr std::string_view kTagEnd = ">>";
constexpr std::string_view kEscapedTagStart = "\\<<";
constexpr std::string_view kEscapedBackslash = "\\\\<<";

// substr shortens near the end, so a partial sequence compares unequal; i must not exceed
// text.size(), or substr throws.
bool HasAt(std::string_view text, size_t i, std::string_view seq) {
  return text.substr(i, seq.size()) == seq;
}

bool SpecialAt(std::string_view text, size_t i) {
  switch (text[i]) {
    case '<':
      return HasAt(text, i, kTagStart);
    case '>':
      return HasAt(text, i, kTagEnd);
    case '\\':
      return HasAt(text, i, kEscapedTagStart) || HasAt(text, i, kEscapedBackslash);
    default:
      return false;
  }
}

}  // namespace

std::vector<Token> Scan(std::string_view text) {
  std::vector<Token> tokens;
  size_t i = 0;    // bytes
  size_t pos = 0;  // characters
  auto add = [&](TokenType type, std::string_view lexeme, size_t at) {
    tokens.push_back(Token{type, std::string(lexeme), at});
  };
  while (i < text.size()) {
    if (HasAt(text, i, kTagStart)) {
      add(TokenType::kTagStart, kTagStart, pos);
      i += 2;
      pos += 2;
    } else if (HasAt(text, i, kTagEnd)) {
      add(TokenType::kTagEnd, kTagEnd, pos);
      i += 2;
      pos += 2;
    } else if (HasAt(text, i, kEscapedTagStart)) {
      add(TokenType::kString, kEscapedTagStart, pos);
      i += 3;
      pos += 3;
    } else if (HasAt(text, i, kEscapedBackslash)) {
      // Positions follow the source, not the lexeme: two backslashes become one, so in the text
      // "echo \\<< x >>" these tokens are at 5 and 7.
      add(TokenType::kString, "\\", pos);
      add(TokenType::kTagStart, kTagStart, pos + 2);
      i += 4;
      pos += 4;
    } else {
      // Plain text up to the next special sequence. The sequences are ASCII, so they can only
      // start on a character boundary.
      size_t start = i;
      size_t start_pos = pos;
      // The first character needs no test: the branches above have ruled out a sequence there.
      do {
        i += base::DecodeRune(text.substr(i)).size;
        ++pos;
      } while (i < text.size() && !SpecialAt(text, i));
      add(TokenType::kString, text.substr(start, i - start), start_pos);
    }
  }
  add(TokenType::kEof, "", pos);
  return tokens;
}

}  // namespace replacer
