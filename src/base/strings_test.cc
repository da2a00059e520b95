#include "base/strings.h"

#include <gtest/gtest.h>

namespace base {
namespace {

using Pieces = std::vector<std::string>;

TEST(StringsTest, Split) {
  struct Case {
    std::string s, sep;
    Pieces want;
  };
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
