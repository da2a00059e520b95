/*
 * Checks the UTF-8 helpers against tables that pair each input with its expected result. The tests
 * share no state and can run in any order. One rule links the decoding, JSON, counting and
 * trimming tables: a byte that belongs to no well-formed sequence is handled alone, as one rune of
 * size 1, so malformed text still moves forward byte by byte. In the other direction, code points
 * that UTF-8 cannot carry are written as U+FFFD.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace base {
namespace {

// The size tells apart results that the rune alone may not: 0 means the input was empty, 1 with
// kRuneError means one invalid byte, and 3 means a U+FFFD that was really in the text. A caller
// that loops must add the size, and stop at 0.
TEST(Utf8Test, DecodeRune) {
  struct Case {
    // A std::string rather than a C string, so that a row can hold a NUL: with its explicit
    // length, "\0x" keeps both bytes, where a plain literal would end at the first and become
    // empty.
    std::string in;
    char32_t rune;
    size_t size;
  };
  const Case kCases[] = {
      {"", kRuneError, 0},
      {"a", 'a', 1},
      {std::string("\0x", 2), 0, 1},
      {"\x7f", 0x7F, 1},
      {"\u00e9x", 0xE9, 2},
      {"\u20ac", 0x20AC, 3},
      {"\U0001F600", 0x1F600, 4},
      {"\U0010FFFF", 0x10FFFF, 4},
      {"\uFFFD", 0xFFFD, 3},  // a real U+FFFD is three bytes
      // invalid: one byte each
      {"\x80", kRuneError, 1},
      {"\xbf", kRuneError, 1},
      {"\xc0\x80", kRuneError, 1},          // overlong NUL
      {"\xc1\xbf", kRuneError, 1},          // overlong
      {"\xe0\x80\x80", kRuneError, 1},      // overlong
      {"\xed\xa0\x80", kRuneError, 1},      // surrogate U+D800
      {"\xf0\x80\x80\x80", kRuneError, 1},  // overlong
      {"\xf4\x90\x80\x80", kRuneError, 1},  // above U+10FFFF
      {"\xf5\x80\x80\x80", kRuneError, 1},
      {"\xff", kRuneError, 1},
      {"\xc3", kRuneError, 1},          // truncated
      {"\xe2\x82", kRuneError, 1},      // truncated
      {"\xf0\x9f\x98", kRuneError, 1},  // truncated
      {"\xe2\x28\xa1", kRuneError, 1},  // bad continuation
  };
  for (const Case& c : kCases) {
    // PrintToString escapes bytes that do not print, which keeps the trace readable for the
    // malformed rows.
    SCOPED_TRACE(testing::PrintToString(c.in));
    DecodedRune r = DecodeRune(c.in);
    EXPECT_EQ(static_cast<uint32_t>(r.rune), static_cast<uint32_t>(c.rune));
    EXPECT_EQ(r.size, c.size);
  }
}

TEST(Utf8Test, AppendRuneRoundTrips) {
  // Both ends of each encoded length: 0 to 0x7F take one byte, 0x80 to 0x7FF two, 0x800 to 0xFFFF
  // three and 0x10000 to 0x10FFFF four. An error in a length limit shows up at one of these.
  for (char32_t cp : {char32_t{0}, char32_t{0x7F}, char32_t{0x80}, char32_t{0x7FF}, char32_t{0x800},
                      char32_t{0xFFFF}, char32_t{0x10000}, char32_t{0x10FFFF}}) {
    // The cast is needed because C++20 deletes the stream operator for char32_t on narrow streams.
    SCOPED_TRACE(static_cast<uint32_t>(cp));
    std::string s;
    AppendRune(&s, cp);
    DecodedRune r = DecodeRune(s);
    EXPECT_EQ(static_cast<uint32_t>(r.rune), static_cast<uint32_t>(cp));
    // s held nothing before the append, so equal sizes prove that decoding consumed every byte
    // written.
    EXPECT_EQ(r.size, s.size());
  }
  // Both bad values go to the same string: a surrogate and the first value past U+10FFFF. Each
  // adds the three bytes of U+FFFD, six in all, so the second append must keep the first.
  std::string bad;
  AppendRune(&bad, 0xD800);
  AppendRune(&bad, 0x110000);
  EXPECT_EQ(bad, "\uFFFD\uFFFD");
}

// The expected bytes are spelled out, so this does not depend on DecodeRune. For 0xE9, binary 11
// 101001, the lead byte is 0xC0 | 0x03 = 0xC3 and the continuation byte is 0x80 | 0x29 = 0xA9.
TEST(Utf8Test, EncodeRune) {
  struct Case {
    char32_t cp;
    std::string want;
  };
  const Case kCases[] = {
      {0x41, "A"},
      {0xE9, "\xC3\xA9"},
      {0x20AC, "\xE2\x82\xAC"},
      {0x1F600, "\xF0\x9F\x98\x80"},
      {0xDFFF, "\xEF\xBF\xBD"},  // surrogate
      {0x110000, "\xEF\xBF\xBD"},
      {0xFFFFFFFF, "\xEF\xBF\xBD"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(static_cast<uint32_t>(c.cp));
    // Four bytes hold the longest sequence but leave no room for a terminator, so the returned
    // length must delimit the string.
    char buf[4];
    EXPECT_EQ(std::string(buf, EncodeRune(c.cp, buf)), c.want);
  }
}

// Empty text is valid. One bad byte after good text, or a sequence cut off at the end, makes the
// whole text invalid.
TEST(Utf8Test, ValidUtf8) {
  EXPECT_TRUE(ValidUtf8(""));
  EXPECT_TRUE(ValidUtf8("h\u00e9llo \U0001F600"));
  EXPECT_FALSE(ValidUtf8("abc\xff"));
  EXPECT_FALSE(ValidUtf8("\xe2\x82"));
}

TEST(Utf8Test, AppendJsonString) {
  const std::string kR = "\xef\xbf\xbd";  // U+FFFD
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  // In the raw string literals a backslash is a real character: the input of the "escapes" row
  // holds an actual newline, its expected output the two characters \n.
  const Case kCases[] = {
      {"plain", "src/a.go", R"("src/a.go")"},
      {"empty", "", R"("")"},
      {"escapes", "q\"b\\n\nr\rt\tb\bf\f", R"("q\"b\\n\nr\rt\tb\bf\f")"},
      {"other controls as \\u00xx, DEL as is", std::string("a\x01\x1f\x7f\0", 5),
       "\"a\\u0001\\u001f\x7f\\u0000\""},
      {"valid UTF-8 as is", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
       "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"a Latin-1 byte", "src/caf\xe9.txt", "\"src/caf\xef\xbf\xbd.txt\""},
      // Byte by byte, as DecodeRune reads them: a cut sequence gives one U+FFFD per byte.
      {"a cut sequence", "\xe2\x82", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
      {"surrogates and overlong forms", "\xed\xa0\x80\xc0\xaf",
       "\"" + kR + kR + kR + kR + kR + "\""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Starting with text in out shows that the function appends and does not overwrite.
    std::string out = "x";
    AppendJsonString(&out, c.in);
    EXPECT_EQ(out, "x" + c.want);
    // Holds for malformed input too, since each bad byte is replaced: the five bytes ed a0 80 c0
    // af become five U+FFFD.
    EXPECT_TRUE(ValidUtf8(out));
  }
}

TEST(Utf8Test, CharacterClasses) {
  struct Case {
    char32_t cp;
    // In these rows a digit is also a number, but not the reverse: superscript two and the Roman
    // numeral are numbers only. Of the white space, only ' ' counts as printable.
    bool space, letter, number, digit, print;
  };
  const Case kCases[] = {
      {' ', true, false, false, false, true},
      {'\t', true, false, false, false, false},
      {'\n', true, false, false, false, false},
      {'\v', true, false, false, false, false},
      {'\f', true, false, false, false, false},
      {'\r', true, false, false, false, false},
      {0x85, true, false, false, false, false},    // next line
      {0xA0, true, false, false, false, false},    // no-break space
      {0x1680, true, false, false, false, false},  // ogham space mark
      {0x2000, true, false, false, false, false},
      {0x200A, true, false, false, false, false},
      {0x200B, false, false, false, false, false},  // zero width space is not white space
      {0x2028, true, false, false, false, false},
      {0x2029, true, false, false, false, false},
      {0x202F, true, false, false, false, false},
      {0x205F, true, false, false, false, false},
      {0x3000, true, false, false, false, false},
      {0xFEFF, false, false, false, false, false},
      {0x1C, false, false, false, false, false},  // not white space in Unicode
      {'a', false, true, false, false, true},
      {'Z', false, true, false, false, true},
      {0xB5, false, true, false, false, true},    // micro sign, Ll
      {0x1C5, false, true, false, false, true},   // titlecase Dž
      {0x2B0, false, true, false, false, true},   // modifier letter
      {0x4E2D, false, true, false, false, true},  // 中, Lo
      {'7', false, false, true, true, true},
      {0x661, false, false, true, true, true},    // Arabic-Indic digit one
      {0xFF13, false, false, true, true, true},   // fullwidth 3
      {0xB2, false, false, true, false, true},    // superscript two, No
      {0x2163, false, false, true, false, true},  // Roman numeral four, Nl
      {'_', false, false, false, false, true},
      {0x301, false, false, false, false, true},    // combining acute accent
      {0x1F600, false, false, false, false, true},  // emoji, So
      {0x7F, false, false, false, false, false},
      {0xAD, false, false, false, false, false},  // soft hyphen, Cf
      {0xE000, false, false, false, false, false},
      {0x110000, false, false, false, false, false},
  };
  for (const Case& c : kCases) {
    // The hex manipulator stays in force for the message, so the trace reads like the code points
    // in the table, as in U+200b.
    SCOPED_TRACE(testing::Message() << std::hex << "U+" << static_cast<uint32_t>(c.cp));
    EXPECT_EQ(IsSpace(c.cp), c.space);
    EXPECT_EQ(IsLetter(c.cp), c.letter);
    EXPECT_EQ(IsNumber(c.cp), c.number);
    EXPECT_EQ(IsDigit(c.cp), c.digit);
    EXPECT_EQ(IsPrint(c.cp), c.print);
  }
}

TEST(Utf8Test, CountingAndCutting) {
  struct Case {
    std::string in;
    size_t runes;
    size_t width;
    // The limit passed to CutRunes, in runes and not in bytes or columns. A limit above the rune
    // count keeps the whole text.
    size_t cut;
    std::string prefix;
  };
  // Runes and columns differ: two Chinese characters and "ab" are 4 runes but 2 + 2 + 1 + 1 = 6
  // columns, while a combining mark is a rune of width 0. An invalid byte counts as one rune and
  // one column.
  const Case kCases[] = {
      {"", 0, 0, 3, ""},
      {"hello", 5, 5, 3, "hel"},
      {"hello", 5, 5, 0, ""},
      {"hi", 2, 2, 10, "hi"},
      {"h\u00e9llo", 5, 5, 2, "h\u00e9"},
      {"\u4e2d\u6587ab", 4, 6, 1, "\u4e2d"},
      {"\U0001F600!", 2, 3, 1, "\U0001F600"},
      {"e\u0301", 2, 1, 1, "e"},  // combining mark has no width
      {"a\xffz", 3, 3, 2, "a\xff"},
      {"\xe2\x82", 2, 2, 1, "\xe2"},  // truncated sequence: two invalid bytes
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(RuneCount(c.in), c.runes);
    EXPECT_EQ(DisplayWidth(c.in), c.width);
    EXPECT_EQ(CutRunes(c.in, c.cut), c.prefix);
  }
}

// Trimming works on whole runes at both ends and leaves inner space alone. The bytes e3 80 80 form
// U+3000 and go; e3 80 without the last byte is two invalid bytes, which are not space and stay.
TEST(Utf8Test, TrimSpace) {
  struct Case {
    std::string in, want;
  };
  const Case kCases[] = {
      {"", ""},
      {"   ", ""},
      {"abc", "abc"},
      {" \t\r\n abc \v\f", "abc"},
      {"\u3000\u00a0a b\u2028\u0085", "a b"},
      {"\u200ba\u200b", "\u200ba\u200b"},
      {" \xff ", "\xff"},
      {" a\xe3\x80", "a\xe3\x80"},  // truncated ideographic space stays
      {"\xe3\x80\x80", ""},
      {"x\u4e2d ", "x\u4e2d"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(TrimSpace(c.in), c.want);
  }
}

}  // namespace
}  // namespace base
