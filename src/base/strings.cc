/*
 * Splits, joins, quotes and formats text. Split with an empty separator, Fields and Quote walk the
 * input with DecodeRune, advancing by the size it reports, so an invalid byte is taken as one unit
 * and the loops always progress. Both FormatFloat overloads share one template, so that each type
 * gets its own shortest digits.
 */
#include "base/strings.h"

#include <charconv>
#include <cmath>

#include "base/utf8.h"

namespace base {

std::vector<std::string> Split(std::string_view s, std::string_view sep) {
  std::vector<std::string> pieces;
  if (sep.empty()) {
    while (!s.empty()) {
      size_t n = DecodeRune(s).size;
      pieces.emplace_back(s.substr(0, n));
      s.remove_prefix(n);
    }
    return pieces;
  }
  while (true) {
    size_t pos = s.find(sep);
    if (pos == std::string_view::npos) break;
    pieces.emplace_back(s.substr(0, pos));
    s.remove_prefix(pos + sep.size());
  }
  // What follows the last separator is a piece even when empty: "a::b::" split by "::" ends with
  // "".
  pieces.emplace_back(s);
  return pieces;
}

std::string Join(const std::vector<std::string>& pieces, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < pieces.size(); i++) {
    if (i > 0) out += sep;
    out += pieces[i];
  }
  return out;
}

std::vector<std::string> Fields(std::string_view s) {
  std::vector<std::string> fields;
  // npos means that no field is open; otherwise this is the byte offset where the current field
  // began.
  size_t start = std::string_view::npos;
  size_t pos = 0;
  while (pos < s.size()) {
    DecodedRune r = DecodeRune(s.substr(pos));
    if (IsSpace(r.rune)) {
      if (start != std::string_view::npos) {
        fields.emplace_back(s.substr(start, pos - start));
        start = std::string_view::npos;
      }
    } else if (start == std::string_view::npos) {
      start = pos;
    }
    pos += r.size;
  }
  // A field that runs to the end of s has no white space after it to close it.
  if (start != std::string_view::npos) fields.emplace_back(s.substr(start));
  return fields;
}

std::string Quote(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  auto hex = [&out](char32_t v, int digits) {
    // Highest digit first: for 0x1b and two digits, the shifts 4 and 0 give '1' and 'b'.
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(v >> shift) & 0xF];
  };
  while (!s.empty()) {
    DecodedRune r = DecodeRune(s);
    // The size tells an invalid byte from a real U+FFFD, which takes three bytes and is kept as
    // printable.
    if (r.rune == kRuneError && r.size == 1) {
      out += "\\x";
      hex(static_cast<unsigned char>(s[0]), 2);
    } else if (r.rune == '"' || r.rune == '\\') {
      out += '\\';
      out += static_cast<char>(r.rune);
    } else if (IsPrint(r.rune)) {
      out += s.substr(0, r.size);
    } else {
      switch (r.rune) {
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (r.rune < ' ' || r.rune == 0x7F) {
            out += "\\x";
            hex(r.rune, 2);
          } else if (r.rune < 0x10000) {
            out += "\\u";
            hex(r.rune, 4);
          } else {
            out += "\\U";
            hex(r.rune, 8);
          }
      }
    }
    s.remove_prefix(r.size);
  }
  out += '"';
  return out;
}

namespace {

template <typename F>
std::string FormatShortest(F v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[64];
  // Without a precision, to_chars writes the fewest digits that read back as v in type F.
  auto sci = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const std::string_view text(buf, static_cast<size_t>(sci.ptr - buf));
  int exponent = 0;
  const std::string_view exp = text.substr(text.find('e') + 1);
  // from_chars rejects a leading '+', so it is skipped; a '-' is accepted.
  std::from_chars(exp.data() + (exp.front() == '+' ? 1 : 0), exp.data() + exp.size(), exponent);
  // 123456 has exponent 5 and stays fixed, while 1e6 has 6 and keeps the exponent form. The text
  // is copied out here because the fixed form below overwrites buf.
  if (exponent < -4 || exponent >= 6) return std::string(text);
  auto fixed = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, fixed.ptr);
}

}  // namespace

std::string FormatFloat(double v) { return FormatShortest(v); }
std::string FormatFloat(float v) { return FormatShortest(v); }

}  // namespace base
