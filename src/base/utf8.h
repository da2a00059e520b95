// UTF-8 decoding and encoding, and Unicode character classes. Invalid input never fails: a byte
// that does not start a valid sequence decodes as U+FFFD and counts as one code point of one byte.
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

  // True when the first byte starts no valid sequence (a real U+FFFD is three bytes).
  bool invalid() const { return rune == kRuneError && size == 1; }
};

// Decodes the first code point of s. Overlong forms, surrogates, values above U+10FFFF and
// truncated sequences are invalid.
inline DecodedRune DecodeRune(std::string_view s) {
  // Inline and one branch per length: the XML tokenizer decodes every non-ASCII character of a
  // report here, and an out-of-line call per character cost its text check 40% more instructions.
  if (s.empty()) return {kRuneError, 0};
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  const unsigned char b0 = p[0];
  if (b0 < 0x80) return {b0, 1};
  constexpr DecodedRune kInvalid{kRuneError, 1};
  auto continuation = [p](size_t i) { return (p[i] & 0xC0) == 0x80; };
  // The accepted range of the second byte depends on the first: this rules out overlong forms,
  // surrogates (ED A0..BF) and values above U+10FFFF (F4 90..).
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (n < 2 || !continuation(1)) return kInvalid;
    return {(char32_t(b0 & 0x1F) << 6) | (p[1] & 0x3F), 2};
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (n < 3) return kInvalid;
    const unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = b0 == 0xED ? 0x9F : 0xBF;
    if (p[1] < lo || p[1] > hi || !continuation(2)) return kInvalid;
    return {(char32_t(b0 & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F), 3};
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (n < 4) return kInvalid;
    const unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = b0 == 0xF4 ? 0x8F : 0xBF;
    if (p[1] < lo || p[1] > hi || !continuation(2) || !continuation(3)) return kInvalid;
    return {(char32_t(b0 & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) |
                (char32_t(p[2] & 0x3F) << 6) | (p[3] & 0x3F),
            4};
  }
  return kInvalid;
}

// Writes the UTF-8 form of cp to out, which has room for 4 bytes, and returns the number of bytes
// written; surrogates and values above U+10FFFF are written as U+FFFD.
size_t EncodeRune(char32_t cp, char* out);

// Appends the UTF-8 form of cp, as EncodeRune writes it.
void AppendRune(std::string* out, char32_t cp);

// True when every byte of s belongs to a valid UTF-8 sequence.
bool ValidUtf8(std::string_view s);

// Appends s as a JSON string, quotes included: '"', '\\' and control characters escaped (\b \f \n
// \r \t, others as \u00xx), and U+FFFD for each byte that is not part of valid UTF-8. Any text
// (a file name, a command's output) can be written this way; nlohmann's dump throws on it. Every
// JSON text the program writes, to files or to the wire, encodes its strings here.
void AppendJsonString(std::string* out, std::string_view s);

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
