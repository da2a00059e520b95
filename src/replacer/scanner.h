// Splits a template into tokens.
#pragma once

#include <string_view>
#include <vector>

#include "replacer/token.h"

namespace replacer {

// Tokens of text, always ending with an EOF token (empty lexeme, positioned at the end).
// "<<" and ">>" are tag start and end; "\<<" is one STRING token (the escape stays in the
// lexeme until evaluation); "\\<<" is a STRING holding one backslash followed by a tag start.
// Everything else, lone "<" or ">" and other backslashes included, is STRING text. Never fails;
// invalid UTF-8 is text like any other, each bad byte counting as one character.
std::vector<Token> Scan(std::string_view text);

}  // namespace replacer
