// UTF-8 decoding and Unicode character classes. Invalid input never fails: a byte that does not
// start a valid sequence decodes as U+FFFD and counts as one code point of one byte.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace base {

inline constexpr char32_t kRuneError = 0xFFFD;
inline constexpr char32_t kMaxRune = 0x10FFFF;

struct DecodedRune {
  char32_t rune;  // kRuneError for empty or invalid input
  size_t size;    // bytes consumed: 0 for empty input, 1 for an invalid byte
};

// Decodes the first code point of s. Overlong forms, surrogates, values above U+10FFFF and
// truncated sequences are invalid.
DecodedRune DecodeRune(std::string_view s);

// Appends the UTF-8 form of cp; surrogates and values above U+10FFFF append U+FFFD.
void AppendRune(std::string* out, char32_t cp);

// True when every byte of s belongs to a valid UTF-8 sequence.
bool ValidUtf8(std::string_view s);

// The Unicode White_Space property: '\t', '\n', '\v', '\f', '\r', ' ', U+0085, U+00A0 and the
// Zs/Zl/Zp spaces above Latin-1.
bool IsSpace(char32_t cp);
// General category L* (letters).
bool IsLetter(char32_t cp);
// General category N* (numbers, including Nl and No such as Roman numerals and superscripts).
bool IsNumber(char32_t cp);
// General category Nd (decimal digits of any script).
bool IsDigit(char32_t cp);
// Letters, marks, numbers, punctuation, symbols and the ASCII space: what prints as itself.
bool IsPrint(char32_t cp);

// Number of code points in s (each invalid byte counts as one).
size_t RuneCount(std::string_view s);

// The prefix of s holding its first n code points (all of s when it has fewer).
std::string_view CutRunes(std::string_view s, size_t n);

// Terminal columns s occupies: 2 for wide characters (CJK, emoji), 0 for combining marks and
// controls, 1 otherwise; an invalid byte counts as U+FFFD.
size_t DisplayWidth(std::string_view s);

// s without leading and trailing Unicode white space.
std::string_view TrimSpace(std::string_view s);

}  // namespace base
