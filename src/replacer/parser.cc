/*
 * Builds blocks from the scanner's token list in one forward pass with a single index. A tag takes
 * exactly three tokens, start, name and end, while neighbouring string and stray end tokens are
 * merged into one Text. The first broken rule returns an error at once.
 */
#include "replacer/parser.h"

#include <string>
#include <vector>

#include "base/utf8.h"
#include "replacer/parse_error.h"
#include "replacer/scanner.h"

namespace replacer {
namespace {

constexpr size_t kMaxIdentifierBytes = 2048;

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool IsNameChar(char c) {
  return IsLetter(c) || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '?';
}

// Only the first character must be a letter, so "a.1" passes; "a..b" stops at the first dot, whose
// next character is another dot.
bool IsValidIdentifier(std::string_view name) {
  if (name.empty()) return true;
  if (!IsLetter(name[0])) return false;
  for (size_t i = 1; i < name.size(); ++i) {
    if (IsNameChar(name[i])) continue;
    // A dot separates two parts: it may neither end the name nor follow another dot.
    if (name[i] == '.' && i + 1 < name.size() && IsNameChar(name[i + 1])) continue;
    return false;
  }
  return true;
}

}  // namespace

base::Result<Blocks> Parse(std::string_view text) {
  std::vector<Token> tokens = Scan(text);
  auto fail = [&](ErrorType type, const Token& at) {
    return base::MakeError<ParseError>(type, at, std::string(text));
  };
  Blocks blocks;
  // The EOF token ends the list, and every step below stops at it, so tokens[i] stays valid.
  size_t i = 0;
  while (tokens[i].type != TokenType::kEof) {
    if (tokens[i].type == TokenType::kTagStart) {
      const Token& start = tokens[i++];
      const Token& name = tokens[i];
      if (name.type != TokenType::kString) return fail(ErrorType::kExpectedIdentifier, name);
      if (name.lexeme.size() > kMaxIdentifierBytes) {
        return fail(ErrorType::kIdentifierTooLong, name);
      }
      std::string_view trimmed = base::TrimSpace(name.lexeme);
      if (!IsValidIdentifier(trimmed)) return fail(ErrorType::kExpectedValidIdentifier, name);
      ++i;
      // Points at the opening "<<" rather than the token found: "run << x" reports position 4, not
      // the end.
      if (tokens[i].type != TokenType::kTagEnd) return fail(ErrorType::kExpectedTagEnd, start);
      ++i;
      blocks.push_back(Tag{std::string(trimmed)});
    } else {
      std::string value;
      // A tag start was handled above and EOF ends the outer loop, so at least one token is taken
      // here.
      while (tokens[i].type == TokenType::kString || tokens[i].type == TokenType::kTagEnd) {
        value += tokens[i++].lexeme;
      }
      blocks.push_back(Text{std::move(value)});
    }
  }
  return blocks;
}

}  // namespace replacer
