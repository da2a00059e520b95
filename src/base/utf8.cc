#include "base/utf8.h"

#include <utf8proc.h>

#include <cstdint>

namespace base {
namespace {

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

utf8proc_category_t Category(char32_t cp) {
  if (cp > kMaxRune) return UTF8PROC_CATEGORY_CN;
  return utf8proc_category(static_cast<utf8proc_int32_t>(cp));
}

}  // namespace

DecodedRune DecodeRune(std::string_view s) {
  if (s.empty()) return {kRuneError, 0};
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  const unsigned char b0 = p[0];
  if (b0 < 0x80) return {b0, 1};
  const DecodedRune invalid{kRuneError, 1};

  // The accepted range of the second byte depends on the first: this rules out overlong forms,
  // surrogates (ED A0..BF) and values above U+10FFFF (F4 90..).
  size_t size;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t cp;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    size = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    size = 3;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    size = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return invalid;
  }
  if (n < 2 || p[1] < lo || p[1] > hi) return invalid;
  cp = (cp << 6) | (p[1] & 0x3F);
  for (size_t i = 2; i < size; i++) {
    if (n <= i || !IsContinuation(p[i])) return invalid;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  return {cp, size};
}

void AppendRune(std::string* out, char32_t cp) {
  if (cp > kMaxRune || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kRuneError;
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool ValidUtf8(std::string_view s) {
  while (!s.empty()) {
    DecodedRune r = DecodeRune(s);
    if (r.rune == kRuneError && r.size == 1) return false;
    s.remove_prefix(r.size);
  }
  return true;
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

bool IsDigit(char32_t cp) { return Category(cp) == UTF8PROC_CATEGORY_ND; }

bool IsPrint(char32_t cp) {
  if (cp == ' ') return true;
  utf8proc_category_t c = Category(cp);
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
  for (size_t i = 0; i < n && pos < s.size(); i++) pos += DecodeRune(s.substr(pos)).size;
  return s.substr(0, pos);
}

size_t DisplayWidth(std::string_view s) {
  size_t width = 0;
  while (!s.empty()) {
    DecodedRune r = DecodeRune(s);
    int w = utf8proc_charwidth(static_cast<utf8proc_int32_t>(r.rune));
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
    while (start > 0 && s.size() - start < 4 &&
           IsContinuation(static_cast<unsigned char>(s[start]))) {
      start--;
    }
    DecodedRune r = DecodeRune(s.substr(start));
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
