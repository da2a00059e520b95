// Tokens of the command template language.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace replacer {

enum class TokenType { kString = 0, kTagStart = 1, kTagEnd = 2, kEof = 3 };

// "STRING", "TAG_START", "TAG_END" or "EOF"; empty for any other value.
std::string_view TokenTypeName(TokenType type);

struct Token {
  TokenType type = TokenType::kEof;
  std::string lexeme;   // the exact bytes the token covers
  size_t char_pos = 0;  // characters (code points) from the start of the template

  // "<token TAG_START <<>[4]": type name, lexeme and position.
  std::string String() const;

  friend bool operator==(const Token&, const Token&) = default;
};

}  // namespace replacer
