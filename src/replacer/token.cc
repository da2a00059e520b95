/*
 * Renders token types and tokens as readable text, as test failures print them; a type outside the
 * enum gives an empty name instead of failing.
 */
#include "replacer/token.h"

#include <fmt/format.h>

namespace replacer {

std::string_view TokenTypeName(TokenType type) {
  switch (type) {
    case TokenType::kString:
      return "STRING";
    case TokenType::kTagStart:
      return "TAG_START";
    case TokenType::kTagEnd:
      return "TAG_END";
    case TokenType::kEof:
      return "EOF";
  }
  return "";
}

std::string Token::String() const {
  return fmt::format("<token {} {}>[{}]", TokenTypeName(type), lexeme, char_pos);
}

}  // namespace replacer
