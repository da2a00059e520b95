/*
 * Checks Parse from both sides: templates that must give an exact list of blocks, and broken ones
 * that must give an exact ParseError. The two large tests are tables of cases, each run under a
 * trace of its text. For errors the kind, token, message and display are compared, so the
 * scanner's positions and the layout done by ParseError::String() are tested here too. Smaller
 * tests cover the texts of the error kinds, finding the error through a wrapper, and a token
 * position outside the template.
 */
#include "replacer/parser.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "replacer/parse_error.h"

namespace replacer {

// Block is a std::variant, so argument-dependent lookup reaches this namespace through its
// arguments Text and Tag; it would not find an overload placed in the unnamed namespace below.
void PrintTo(const Block& block, std::ostream* os) {
  if (const Tag* tag = std::get_if<Tag>(&block)) {
    *os << "Tag{" << tag->value << "}";
  } else {
    *os << "Text{" << std::get<Text>(block).value << "}";
  }
}

namespace {

TEST(ParserTest, Blocks) {
  struct Case {
    std::string text;
    Blocks want;
  };
  const std::string long_name(2048, 'a');
  // With its blanks this is 1 + 2046 + 1 = 2048 bytes, so it just fits, though the Tag receives
  // only the 2046 letters.
  const std::string padded_name = std::string(" ") + std::string(2046, 'b') + " ";
  // In "a<<x>>b>>c<<y>>d" the scanner yields "b", ">>" and "c" separately and Parse joins them
  // into Text "b>>c". With three backslashes before "<<", the first is plain text and the other
  // two give one backslash and a real tag, so the Text ends in two.
  const Case kCases[] = {
      {"", {}},
      {"go test << test.atoms >>", {Text{"go test "}, Tag{"test.atoms"}}},
      {"echo \\<< x >>", {Text{"echo \\<< x >>"}}},
      {"echo \\\\<< x >>", {Text{"echo \\"}, Tag{"x"}}},
      {"p \\\\\\<< x >>", {Text{"p \\\\"}, Tag{"x"}}},
      {"a >> b", {Text{"a >> b"}}},
      {"a < b > c", {Text{"a < b > c"}}},
      {"<< >>", {Tag{""}}},
      {"<< a.b-c_d? >>", {Tag{"a.b-c_d?"}}},
      {"<<A1.z9-?.Q_>>", {Tag{"A1.z9-?.Q_"}}},
      {"<<x>><<y>>", {Tag{"x"}, Tag{"y"}}},
      {"a<<x>>b>>c<<y>>d", {Text{"a"}, Tag{"x"}, Text{"b>>c"}, Tag{"y"}, Text{"d"}}},
      // White space around the name, Unicode white space included.
      {"<<\tx\n>>", {Tag{"x"}}},
      {"<<\r\n outputs.junit \v\f>>", {Tag{"outputs.junit"}}},
      {"<<\u00A0x\u3000\u2009>>", {Tag{"x"}}},
      {"é << x >> ü", {Text{"é "}, Tag{"x"}, Text{" ü"}}},
      // The length limit is on the untrimmed name and allows exactly 2048 bytes.
      {"<<" + long_name + ">>", {Tag{long_name}}},
      {"<<" + padded_name + ">>", {Tag{std::string(2046, 'b')}}},
  };
  for (const Case& c : kCases) {
    // Cut to 80 bytes so the 2048-letter names do not flood a failure report.
    SCOPED_TRACE(c.text.substr(0, 80));
    auto blocks = Parse(c.text);
    // Ends the whole test on failure, before *blocks is read from a failed result.
    ASSERT_TRUE(blocks.ok()) << blocks.error().Message();
    // Variants holding different kinds never compare equal, so Text{"x"} in place of Tag{"x"}
    // fails here too.
    EXPECT_EQ(*blocks, c.want);
  }
}

// Where an error points depends on its kind: a missing name at the token found in its place, a bad
// or overlong name at the whole untrimmed name, and a missing end at the opening "<<".
TEST(ParserTest, Errors) {
  struct Case {
    std::string text;
    ErrorType type;
    Token token;
    std::string message;  // the error's message
    std::string display;  // String()
  };
  // The name token is 1 + 2047 + 1 = 2049 bytes, one over the limit, although its trimmed name of
  // 2047 would fit.
  const std::string too_long = "run << " + std::string(2047, 'a') + " >>";
  // 1025 two-byte characters: few characters, too many bytes.
  std::string wide_name;
  // Gives 2050 bytes. "é" is not allowed in a name either, so the expected kIdentifierTooLong also
  // fixes that length is checked before characters.
  for (int i = 0; i < 1025; ++i) wide_name += "é";
  // An escaped "<<" scans as a string token of its own. Right after a tag start, as in "<<\<<>>",
  // it is taken for the name and fails on its backslash; after " a" it is a second string where
  // ">>" must come, so the tag counts as unclosed. In "run <<" the token is the empty EOF at 6,
  // which gives a marker line of six spaces and no caret. Invalid bytes such as \xFF count as one
  // character each.
  const Case kCases[] = {
      {"<<>>",
       ErrorType::kExpectedIdentifier,
       {TokenType::kTagEnd, ">>", 2},
       "error parsing: EXPECTED_IDENTIFIER at <token TAG_END >>>[2]",
       "Expected identifier after '<<'.\n<<>>\n  ^^"},
      {"run <<",
       ErrorType::kExpectedIdentifier,
       {TokenType::kEof, "", 6},
       "error parsing: EXPECTED_IDENTIFIER at <token EOF >[6]",
       "Expected identifier after '<<'.\nrun <<\n      "},
      {"<<<<x>>",
       ErrorType::kExpectedIdentifier,
       {TokenType::kTagStart, "<<", 2},
       "error parsing: EXPECTED_IDENTIFIER at <token TAG_START <<>[2]",
       "Expected identifier after '<<'.\n<<<<x>>\n  ^^"},
      {"<< 1abc >>",
       ErrorType::kExpectedValidIdentifier,
       {TokenType::kString, " 1abc ", 2},
       "error parsing: EXPECTED_VALID_IDENTIFIER at <token STRING  1abc >[2]",
       "Expected valid identifier.\n<< 1abc >>\n  ^^^^^^"},
      {"<< a..b >>",
       ErrorType::kExpectedValidIdentifier,
       {TokenType::kString, " a..b ", 2},
       "error parsing: EXPECTED_VALID_IDENTIFIER at <token STRING  a..b >[2]",
       "Expected valid identifier.\n<< a..b >>\n  ^^^^^^"},
      {"x << a. >>",
       ErrorType::kExpectedValidIdentifier,
       {TokenType::kString, " a. ", 4},
       "error parsing: EXPECTED_VALID_IDENTIFIER at <token STRING  a. >[4]",
       "Expected valid identifier.\nx << a. >>\n    ^^^^"},
      {"<<.a>>",
       ErrorType::kExpectedValidIdentifier,
       {TokenType::kString, ".a", 2},
       "error parsing: EXPECTED_VALID_IDENTIFIER at <token STRING .a>[2]",
       "Expected valid identifier.\n<<.a>>\n  ^^"},
      {"<<_a>>",
       ErrorType::kExpectedValidIdentifier,
       {TokenType::kString, "_a", 2},
       "error parsing: EXPECTED_VALID_IDENTIFIER at <token STRING _a>[2]",
       "Expected valid identifier.\n<<_a>>\n  ^^"},
      {"<<a b>>",
       ErrorType::kExpectedValidIdentifier,
       {TokenType::kString, "a b", 2},
       "error parsing: EXPECTED_VALID_IDENTIFIER at <token STRING a b>[2]",
       "Expected valid identifier.\n<<a b>>\n  ^^^"},
      {"<<a/b>>",
       ErrorType::kExpectedValidIdentifier,
       {TokenType::kString, "a/b", 2},
       "error parsing: EXPECTED_VALID_IDENTIFIER at <token STRING a/b>[2]",
       "Expected valid identifier.\n<<a/b>>\n  ^^^"},
      {"<<\\<<>>",
       ErrorType::kExpectedValidIdentifier,
       {TokenType::kString, "\\<<", 2},
       "error parsing: EXPECTED_VALID_IDENTIFIER at <token STRING \\<<>[2]",
       "Expected valid identifier.\n<<\\<<>>\n  ^^^"},
      // Multi-byte characters before and inside the token: columns and carets count characters.
      {"héllo ünïcödé << 1x >>",
       ErrorType::kExpectedValidIdentifier,
       {TokenType::kString, " 1x ", 16},
       "error parsing: EXPECTED_VALID_IDENTIFIER at <token STRING  1x >[16]",
       "Expected valid identifier.\nhéllo ünïcödé << 1x >>\n                ^^^^"},
      {"日本 << 日本 >>",
       ErrorType::kExpectedValidIdentifier,
       {TokenType::kString, " 日本 ", 5},
       "error parsing: EXPECTED_VALID_IDENTIFIER at <token STRING  日本 >[5]",
       "Expected valid identifier.\n日本 << 日本 >>\n     ^^^^"},
      {"\xFF<<\xFE>>",
       ErrorType::kExpectedValidIdentifier,
       {TokenType::kString, "\xFE", 3},
       "error parsing: EXPECTED_VALID_IDENTIFIER at <token STRING \xFE>[3]",
       "Expected valid identifier.\n\xFF<<\xFE>>\n   ^"},
      {"run << x",
       ErrorType::kExpectedTagEnd,
       {TokenType::kTagStart, "<<", 4},
       "error parsing: EXPECTED_TAG_END at <token TAG_START <<>[4]",
       "Unclosed '<<' tag\n('<<' must be escaped as '\\<<')\nrun << x\n    ^^"},
      {"<< x << y >>",
       ErrorType::kExpectedTagEnd,
       {TokenType::kTagStart, "<<", 0},
       "error parsing: EXPECTED_TAG_END at <token TAG_START <<>[0]",
       "Unclosed '<<' tag\n('<<' must be escaped as '\\<<')\n<< x << y >>\n^^"},
      {"ü << a\\<< >>",
       ErrorType::kExpectedTagEnd,
       {TokenType::kTagStart, "<<", 2},
       "error parsing: EXPECTED_TAG_END at <token TAG_START <<>[2]",
       "Unclosed '<<' tag\n('<<' must be escaped as '\\<<')\nü << a\\<< >>\n  ^^"},
      // Only the line holding the token is shown.
      {"echo a\nrun << x",
       ErrorType::kExpectedTagEnd,
       {TokenType::kTagStart, "<<", 11},
       "error parsing: EXPECTED_TAG_END at <token TAG_START <<>[11]",
       "Unclosed '<<' tag\n('<<' must be escaped as '\\<<')\nrun << x\n    ^^"},
      {"ä\n<< b c >>\nz",
       ErrorType::kExpectedValidIdentifier,
       {TokenType::kString, " b c ", 4},
       "error parsing: EXPECTED_VALID_IDENTIFIER at <token STRING  b c >[4]",
       "Expected valid identifier.\n<< b c >>\n  ^^^^^"},
      // A newline at the token's own position does not end the displayed line.
      {"a\nrun <<\nb c>>",
       ErrorType::kExpectedValidIdentifier,
       {TokenType::kString, "\nb c", 8},
       "error parsing: EXPECTED_VALID_IDENTIFIER at <token STRING \nb c>[8]",
       "Expected valid identifier.\nrun <<\nb c>>\n      ^^^^"},
      {"a\n<<",
       ErrorType::kExpectedIdentifier,
       {TokenType::kEof, "", 4},
       "error parsing: EXPECTED_IDENTIFIER at <token EOF >[4]",
       "Expected identifier after '<<'.\n<<\n  "},
      // Too long: the display is the message and the whole template.
      {too_long,
       ErrorType::kIdentifierTooLong,
       {TokenType::kString, " " + std::string(2047, 'a') + " ", 6},
       "error parsing: IDENTIFIER_TOO_LONG at <token STRING  " + std::string(2047, 'a') + " >[6]",
       "Identifiers must be less than 2048 characters.\n" + too_long},
      {"<<" + wide_name + ">>",
       ErrorType::kIdentifierTooLong,
       {TokenType::kString, wide_name, 2},
       "error parsing: IDENTIFIER_TOO_LONG at <token STRING " + wide_name + ">[2]",
       "Identifiers must be less than 2048 characters.\n<<" + wide_name + ">>"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text.substr(0, 80));
    auto blocks = Parse(c.text);
    ASSERT_FALSE(blocks.ok());
    auto err = base::As<ParseError>(blocks.error());
    // Stops here when the error is of another type, as the lines below dereference err.
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->error_type(), c.type);
    EXPECT_EQ(err->token(), c.token) << err->token().String();
    EXPECT_EQ(err->expression(), c.text);
    EXPECT_EQ(blocks.error().Message(), c.message);
    EXPECT_EQ(err->String(), c.display);
  }
}

// Checks both texts on their own; the error table above sees the symbol only inside Message() and
// the message only at the start of String().
TEST(ParserTest, ErrorKindsHaveMessagesAndSymbols) {
  struct Case {
    ErrorType type;
    std::string symbol;
    std::string message;
  };
  // The unclosed-tag message holds a newline itself, so the display for "run << x" has four lines:
  // two of message, the template line and the marker.
  const Case kCases[] = {
      {ErrorType::kExpectedIdentifier, "EXPECTED_IDENTIFIER", "Expected identifier after '<<'."},
      {ErrorType::kExpectedValidIdentifier, "EXPECTED_VALID_IDENTIFIER",
       "Expected valid identifier."},
      {ErrorType::kIdentifierTooLong, "IDENTIFIER_TOO_LONG",
       "Identifiers must be less than 2048 characters."},
      {ErrorType::kExpectedTagEnd, "EXPECTED_TAG_END",
       "Unclosed '<<' tag\n('<<' must be escaped as '\\<<')"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.symbol);
    EXPECT_EQ(Symbol(c.type), c.symbol);
    EXPECT_EQ(ErrorMessage(c.type), c.message);
  }
}

// A ParseError must stay reachable after a caller has added context: Errorf puts its own text in
// front, yet As still finds the error inside.
TEST(ParserTest, ErrorIsFoundThroughWrapping) {
  auto blocks = Parse("run << x");
  ASSERT_FALSE(blocks.ok());
  base::Error wrapped = base::Errorf("command run: {}", blocks.error());
  EXPECT_EQ(wrapped.Message(),
            "command run: error parsing: EXPECTED_TAG_END at <token TAG_START <<>[4]");
  auto err = base::As<ParseError>(wrapped);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->error_type(), ErrorType::kExpectedTagEnd);
  EXPECT_EQ(base::TypeOf(wrapped), "");
}

TEST(ParserTest, DisplayOfTokenOutsideTemplateStaysInBounds) {
  // A hand-made error may point past the end; the display clamps instead of reading past it.
  ParseError err(ErrorType::kExpectedIdentifier, Token{TokenType::kEof, "", 99}, "ab\ncd");
  // Position 99 is cut to the 5 bytes of the template, so the last line starts at 3, the column is
  // 2 and the empty lexeme adds no caret.
  EXPECT_EQ(err.String(), "Expected identifier after '<<'.\ncd\n  ");
}

}  // namespace
}  // namespace replacer
