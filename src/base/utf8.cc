/*
 * Encodes, validates, measures and trims UTF-8 text, and classifies code points. The functions
 * that read text step through it with DecodeRune and advance by the returned size, so an invalid
 * byte moves them on by one. The letter, number and print classes rest on utf8proc's general
 * categories, while white space is a fixed list.
 */
#include "base/utf8.h"

#include <utf8proc.h>

#include <cstdint>

namespace base {
namespace {

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Values above U+10FFFF count as unassigned, which makes every class test built on this false.
utf8proc_category_t Category(char32_t cp) {
  if (cp > kMaxRune) return UTF8PROC_CATEGORY_CN;
  return utf8proc_category(static_cast<utf8proc_int32_t>(cp));
}

}  // namespace

size_t EncodeRune(char32_t cp, char* out) {
  // Replaced before the length is chosen, so a surrogate is written as the three bytes of U+FFFD.
  if (cp > kMaxRune || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kRuneError;
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    // The lead byte takes the high bits and each later byte six more: U+00E9 gives 0xC0 | 3 and
    // 0x80 | 0x29, that is C3 A9.
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

void AppendRune(std::string* out, char32_t cp) {
  char buf[4];
  // EncodeRune fills buf and returns the length before append reads it.
  out->append(buf, EncodeRune(cp, buf));
}

bool ValidUtf8(std::string_view s) {
  while (!s.empty()) {
    DecodedRune r = DecodeRune(s);
    if (r.invalid()) return false;
    s.remove_prefix(r.size);
  }
  return true;
}

void AppendJsonString(std::string* out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out->push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    // Plain ASCII needs no escape: copy runs of it at once (impact data is mostly paths).
    size_t j = i;
    while (j < s.size()) {
      // Unsigned, because a plain char may be signed and bytes from 0x80 up would then compare as
      // below 0x20.
      const auto c = static_cast<unsigned char>(s[j]);
      if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
      ++j;
    }
    out->append(s.data() + i, j - i);
    i = j;
    if (i == s.size()) break;
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      const DecodedRune r = DecodeRune(s.substr(i));
      if (r.invalid()) {
        // The UTF-8 bytes of U+FFFD. Only one input byte is consumed, so a truncated sequence of
        // two bytes yields two replacements.
        out->append("\xEF\xBF\xBD");
      } else {
        out->append(s.data() + i, r.size);
      }
      i += r.size;
      continue;
    }
    switch (c) {
      case '"':
        out->append("\\\"");
        break;
      case '\\':
        out->append("\\\\");
        break;
      case '\b':
        out->append("\\b");
        break;
      case '\f':
        out->append("\\f");
        break;
      case '\n':
        out->append("\\n");
        break;
      case '\r':
        out->append("\\r");
        break;
      case '\t':
        out->append("\\t");
        break;
      default:
        out->append("\\u00");
        out->push_back(kHex[c >> 4]);
        out->push_back(kHex[c & 0xF]);
    }
    ++i;
  }
  out->push_back('"');
}

bool IsSpace(char32_t cp) {
  switch (cp) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      // U+200B, the zero width space, lies just past this range and is not white space.
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

bool IsLetter(char32_t cp) {
  switch (Category(cp)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
      return true;
    default:
      return false;
  }
}

bool IsNumber(char32_t cp) {
  switch (Category(cp)) {
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
      return true;
    default:
      return false;
  }
}

// Narrower than IsNumber: U+00BD, one half, is a number but not a digit.
bool IsDigit(char32_t cp) { return Category(cp) == UTF8PROC_CATEGORY_ND; }

bool IsPrint(char32_t cp) {
  if (cp == ' ') return true;
  utf8proc_category_t c = Category(cp);
  // Relies on utf8proc numbering letters, marks, numbers, punctuation and symbols consecutively.
  // Separators come after them, which is why the ASCII space is tested first and U+00A0 is not
  // printable.
  return c >= UTF8PROC_CATEGORY_LU && c <= UTF8PROC_CATEGORY_SO;
}

size_t RuneCount(std::string_view s) {
  size_t count = 0;
  while (!s.empty()) {
    s.remove_prefix(DecodeRune(s).size);
    count++;
  }
  return count;
}

std::string_view CutRunes(std::string_view s, size_t n) {
  size_t pos = 0;
  // Stops at n code points or at the end of s, and never inside a valid sequence. The result is a
  // view into the caller's text, so it lives no longer than that text.
  for (size_t i = 0; i < n && pos < s.size(); i++) pos += DecodeRune(s.substr(pos)).size;
  return s.substr(0, pos);
}

size_t DisplayWidth(std::string_view s) {
  size_t width = 0;
  while (!s.empty()) {
    DecodedRune r = DecodeRune(s);
    int w = utf8proc_charwidth(static_cast<utf8proc_int32_t>(r.rune));
    // Widths of zero or less add nothing; a negative one cast to size_t would become huge.
    if (w > 0) width += static_cast<size_t>(w);
    s.remove_prefix(r.size);
  }
  return width;
}

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty()) {
    DecodedRune r = DecodeRune(s);
    if (!IsSpace(r.rune)) break;
    s.remove_prefix(r.size);
  }
  // Walk back to the start of the last code point: at most three continuation bytes.
  while (!s.empty()) {
    size_t start = s.size() - 1;
    // For "x" followed by U+3000 (E3 80 80), this steps back over two continuation bytes to E3,
    // and the three bytes decode as one space.
    while (start > 0 && s.size() - start < 4 &&
           IsContinuation(static_cast<unsigned char>(s[start]))) {
      start--;
    }
    DecodedRune r = DecodeRune(s.substr(start));
    // In "a\x80" the walk stops at 'a', which decodes to one byte of a two-byte tail, so trimming
    // ends there.
    if (r.size != s.size() - start) {
      // The tail is not one complete code point, so its last byte is invalid: not a space.
      break;
    }
    if (!IsSpace(r.rune)) break;
    s.remove_suffix(r.size);
  }
  return s;
}

}  // namespace base
