/*
 * Checks the XML character classes, the name test built on them, the text check with its exact
 * messages, and the trimming of a character cut short. Inputs beyond ASCII are written as byte
 * escapes, so the encoded bytes are plain to see.
 */
#include "xml/chars.h"

#include <gtest/gtest.h>

namespace xml {
namespace {

TEST(CharsTest, NameClasses) {
  struct Case {
    char32_t r;
    bool start;
    bool further;
  };
  // Several entries sit on either side of a class boundary, such as 0x9FA5 and 0x9FA6, or 0x0131
  // and 0x0132.
  const Case kCases[] = {
      {'a', true, true},      {'Z', true, true},      {'_', true, true},
      {':', true, true},      {'0', false, true},     {'-', false, true},
      {'.', false, true},     {' ', false, false},    {'/', false, false},
      {0x00C0, true, true},   {0x00D7, false, false},  // multiplication sign between letters
      {0x00F7, false, false}, {0x0131, true, true},   {0x0132, false, false},
      {0x00B7, false, true},  {0x0300, false, true},  {0x0660, false, true},
      {0x0E46, false, true},  {0x3007, true, true},   {0x4E00, true, true},
      {0x9FA5, true, true},   {0x9FA6, false, false}, {0xAC00, true, true},
      {0xD7A3, true, true},   {0x20AC, false, false}, {0x1F600, false, false},
      {0x309A, false, true},  {0x30FE, false, true},  {0x2126, true, true},
  };
  for (const Case& c : kCases) {
    // C++20 streams do not print char32_t; the cast shows the code point as a decimal number.
    SCOPED_TRACE(static_cast<uint32_t>(c.r));
    EXPECT_EQ(IsNameStartChar(c.r), c.start);
    EXPECT_EQ(IsNameChar(c.r), c.further);
  }
}

TEST(CharsTest, IsName) {
  EXPECT_TRUE(IsName("testcase"));
  EXPECT_TRUE(IsName("ns:a-b.c_1"));
  EXPECT_TRUE(IsName("\xC3\xA9t\xC3\xA9"));
  EXPECT_FALSE(IsName(""));
  EXPECT_FALSE(IsName("1a"));
  EXPECT_FALSE(IsName("a b"));
  EXPECT_FALSE(IsName("a\xC3"));
  // Valid UTF-8 for U+20AC, which is no name character; the case before fails because its sequence
  // is incomplete.
  EXPECT_FALSE(IsName("\xE2\x82\xAC"));
}

TEST(CharsTest, CheckText) {
  EXPECT_EQ(CheckText("plain\t\n\r text \xC3\xA9 \xF0\x9F\x98\x80"), "");
  EXPECT_EQ(CheckText("a\x7F"), "");
  EXPECT_EQ(CheckText("\x1F"), "illegal character code U+001F");
  EXPECT_EQ(CheckText("\xEF\xBF\xBF"), "illegal character code U+FFFF");
  // An overlong form of U+0000, so it counts as bad encoding and not as an illegal character.
  EXPECT_EQ(CheckText("\xC0\x80"), "invalid UTF-8");
  // Would decode to 0x110000, one past the last code point.
  EXPECT_EQ(CheckText("\xF4\x90\x80\x80"), "invalid UTF-8");
  EXPECT_EQ(CheckText("\xE2\x82"), "invalid UTF-8");
  // The first problem wins.
  EXPECT_EQ(CheckText("\x01\xFF"), "illegal character code U+0001");
}

TEST(CharsTest, WithoutCutTail) {
  EXPECT_EQ(WithoutCutTail("abc"), 3u);
  EXPECT_EQ(WithoutCutTail("ab\xC3"), 2u);
  EXPECT_EQ(WithoutCutTail("ab\xC3\xA9"), 4u);
  // The lead byte announces four bytes and only three are there, so all three go.
  EXPECT_EQ(WithoutCutTail("a\xF0\x9F\x98"), 1u);
  EXPECT_EQ(WithoutCutTail("a\xF0\x9F\x98\x80"), 5u);
  // Continuation bytes without a lead byte are not a cut character and stay, leaving them for
  // CheckText to report.
  EXPECT_EQ(WithoutCutTail("\x80\x80"), 2u);
  EXPECT_EQ(WithoutCutTail(""), 0u);
}

}  // namespace
}  // namespace xml
