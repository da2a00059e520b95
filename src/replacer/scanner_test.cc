#include "replacer/scanner.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace replacer {

void PrintTo(const Token& token, std::ostream* os) { *os << token.String(); }

namespace {

using T = TokenType;

TEST(ScannerTest, Tokens) {
  struct Case {
    std::string text;
    std::vector<Token> want;
  };
  const Case kCases[] = {
      {"", {{T::kEof, "", 0}}},
      {"go test ", {{T::kString, "go test ", 0}, {T::kEof, "", 8}}},
      {"run <<x>>",
       {{T::kString, "run ", 0},
        {T::kTagStart, "<<", 4},
        {T::kString, "x", 6},
        {T::kTagEnd, ">>", 7},
        {T::kEof, "", 9}}},
      // Lone angle brackets and backslashes are text.
      {"a < b > c \\ d \\<x", {{T::kString, "a < b > c \\ d \\<x", 0}, {T::kEof, "", 17}}},
      {"<<<", {{T::kTagStart, "<<", 0}, {T::kString, "<", 2}, {T::kEof, "", 3}}},
      {">>>>", {{T::kTagEnd, ">>", 0}, {T::kTagEnd, ">>", 2}, {T::kEof, "", 4}}},
      // An escaped tag start is one token and keeps its backslash.
      {"echo \\<< x >>",
       {{T::kString, "echo ", 0},
        {T::kString, "\\<<", 5},
        {T::kString, " x ", 8},
        {T::kTagEnd, ">>", 11},
        {T::kEof, "", 13}}},
      // An escaped backslash before a real tag start.
      {"a\\\\<<x>>",
       {{T::kString, "a", 0},
        {T::kString, "\\", 1},
        {T::kTagStart, "<<", 3},
        {T::kString, "x", 5},
        {T::kTagEnd, ">>", 6},
        {T::kEof, "", 8}}},
      // Three backslashes: the first is text, the other two escape a backslash.
      {"\\\\\\<<",
       {{T::kString, "\\", 0}, {T::kString, "\\", 1}, {T::kTagStart, "<<", 3}, {T::kEof, "", 5}}},
      // Positions count characters, not bytes.
      {"é<<ü>>",
       {{T::kString, "é", 0},
        {T::kTagStart, "<<", 1},
        {T::kString, "ü", 3},
        {T::kTagEnd, ">>", 4},
        {T::kEof, "", 6}}},
      {"日本 \\<<", {{T::kString, "日本 ", 0}, {T::kString, "\\<<", 3}, {T::kEof, "", 6}}},
      {"\xF0\x9F\x98\x80>>",
       {{T::kString, "\xF0\x9F\x98\x80", 0}, {T::kTagEnd, ">>", 1}, {T::kEof, "", 3}}},
      // Every byte of an invalid sequence is a character of its own; the bytes stay as they are.
      {"\xFF\xE2\x82<<",
       {{T::kString, "\xFF\xE2\x82", 0}, {T::kTagStart, "<<", 3}, {T::kEof, "", 5}}},
      {"\xED\xA0\x80|\xC0\xAF|\xF4\x90\x80\x80",
       {{T::kString, "\xED\xA0\x80|\xC0\xAF|\xF4\x90\x80\x80", 0}, {T::kEof, "", 11}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Scan(c.text), c.want);
  }
}

TEST(ScannerTest, TokenString) {
  EXPECT_EQ((Token{T::kTagStart, "<<", 4}).String(), "<token TAG_START <<>[4]");
  EXPECT_EQ((Token{T::kString, " x ", 2}).String(), "<token STRING  x >[2]");
  EXPECT_EQ((Token{T::kTagEnd, ">>", 0}).String(), "<token TAG_END >>>[0]");
  EXPECT_EQ((Token{T::kEof, "", 7}).String(), "<token EOF >[7]");
  EXPECT_EQ(TokenTypeName(static_cast<TokenType>(9)), "");
}

}  // namespace
}  // namespace replacer
