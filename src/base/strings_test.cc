/*
 * Table-driven checks of the string helpers, centred on edge cases: empty input, adjacent
 * separators, invalid UTF-8 and the limits between number formats. SCOPED_TRACE names the failing
 * row, since each loop runs many rows through the same assertion.
 */
#include "base/strings.h"

#include <gtest/gtest.h>

#include <cmath>

namespace base {
namespace {

using Pieces = std::vector<std::string>;

TEST(StringsTest, Split) {
  struct Case {
    std::string s, sep;
    Pieces want;
  };
  // Matching goes from left to right without overlap: "a:::b" splits at the first "::" and leaves
  // ":b". With an empty separator, empty input gives no pieces instead of one empty piece.
  const Case kCases[] = {
      {"a,b,c", ",", {"a", "b", "c"}},
      {"a,,b", ",", {"a", "", "b"}},
      {",a,", ",", {"", "a", ""}},
      {"", ",", {""}},
      {"abc", ",", {"abc"}},
      {"a::b::", "::", {"a", "b", ""}},
      {"a:::b", "::", {"a", ":b"}},
      {"", "", {}},
      {"ab\u00e9\xff", "", {"a", "b", "\u00e9", "\xff"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.s + " by " + c.sep);
    EXPECT_EQ(Split(c.s, c.sep), c.want);
    // Because Split keeps empty pieces, Join with the same separator restores the input exactly.
    if (!c.sep.empty()) {
      EXPECT_EQ(Join(c.want, c.sep), c.s);
    }
  }
}

TEST(StringsTest, Join) {
  EXPECT_EQ(Join({}, ", "), "");
  EXPECT_EQ(Join({"a"}, ", "), "a");
  EXPECT_EQ(Join({"a", "", "b"}, ", "), "a, , b");
}

TEST(StringsTest, Fields) {
  struct Case {
    std::string s;
    Pieces want;
  };
  // White space here includes multi-byte characters such as U+3000. The byte \xff is not a space,
  // so it stays inside its field.
  const Case kCases[] = {
      {"", {}},
      {" \t\n", {}},
      {"a", {"a"}},
      {"  foo bar\tbaz\n", {"foo", "bar", "baz"}},
      {"a\u3000b\u00a0c\u2003d", {"a", "b", "c", "d"}},
      {"x\xff y", {"x\xff", "y"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.s));
    EXPECT_EQ(Fields(c.s), c.want);
  }
}

TEST(StringsTest, Quote) {
  struct Case {
    std::string in, want;
  };
  // The string with \0 needs an explicit length, as a plain literal would end there. In
  // "\xff\xe2\x82" the last two bytes start a three-byte sequence that is cut short, so each is
  // escaped alone.
  const Case kCases[] = {
      {"", R"("")"},
      {"abc", R"("abc")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\0\x1b\x7f", 3), R"("\x00\x1b\x7f")"},
      {"h\u00e9llo \u4e16\u754c \U0001F600", "\"h\u00e9llo \u4e16\u754c \U0001F600\""},
      {"\u00a0\u00ad\u200b\u2028", R"("\u00a0\u00ad\u200b\u2028")"},
      {"\U000E0001", R"("\U000e0001")"},
      {"\xff\xe2\x82", R"("\xff\xe2\x82")"},
      {"\uFFFD", "\"\uFFFD\""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(Quote(c.in), c.want);
  }
}

}  // namespace
}  // namespace base

namespace base {
namespace {

TEST(FormatFloatTest, ShortestTextWithExponentOutsideTheUsualRange) {
  struct Case {
    float f;
    const char* want;
  };
  // Rows on both sides of the limits: 0.0001 is fixed and 1e-05 is not; 123456 is fixed and 1e+06
  // is not. A float cannot hold 16777217, so the expected digits are those of 16777216.
  const Case kFloats[] = {
      {1.5f, "1.5"},         {0.1f, "0.1"},       {0.0001f, "0.0001"},   {1e-5f, "1e-05"},
      {123456.0f, "123456"}, {1e6f, "1e+06"},     {1234567.0f, "1.234567e+06"},
      {0.0f, "0"},           {-2.25f, "-2.25"},   {16777217.0f, "1.6777216e+07"},
  };
  for (const Case& c : kFloats) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(FormatFloat(c.f), c.want);
  }
  EXPECT_EQ(FormatFloat(0.1), "0.1");
  EXPECT_EQ(FormatFloat(1.0 / 3), "0.3333333333333333");
  // The cast selects the float overload, which needs only eight digits where the double above
  // needs sixteen.
  EXPECT_EQ(FormatFloat(static_cast<float>(1.0 / 3)), "0.33333334");
  EXPECT_EQ(FormatFloat(std::nan("")), "NaN");
}

}  // namespace
}  // namespace base
