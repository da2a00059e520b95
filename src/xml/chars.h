// Character classes of XML 1.0: the Char range, UTF-8 checking of text, and the Name classes of
// the fourth edition (Letter, Digit, CombiningChar, Extender).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/utf8.h"

namespace xml {

// True for tab, line feed, carriage return, U+0020..U+D7FF, U+E000..U+FFFD, U+10000..U+10FFFF.
constexpr bool IsInCharRange(char32_t r) {
  return r == 0x09 || r == 0x0A || r == 0x0D || (r >= 0x20 && r <= 0xD7FF) ||
         (r >= 0xE000 && r <= 0xFFFD) || (r >= 0x10000 && r <= 0x10FFFF);
}

// A name start character: Letter, '_' or ':'.
bool IsNameStartChar(char32_t r);
// A further name character: Letter, Digit, CombiningChar, Extender, '_', ':', '.' or '-'.
bool IsNameChar(char32_t r);
// True when s is a non-empty, valid UTF-8 name made of the characters above.
bool IsName(std::string_view s);

// Checks text character by character. Returns an empty string when every character is valid
// UTF-8 inside the Char range, else the problem: "invalid UTF-8" or "illegal character code
// U+XXXX".
std::string CheckText(std::string_view s);

// The length of s without a trailing multi-byte sequence that was cut short (a lead byte followed
// by fewer continuation bytes than it announces); s.size() when there is none.
size_t WithoutCutTail(std::string_view s);

// The decoder's name for base::EncodeRune.
inline size_t EncodeUtf8(char32_t r, char* out) { return base::EncodeRune(r, out); }

}  // namespace xml
