/*
 * Tests feed short XML documents to the Decoder, turn each token into a plain string and compare
 * the resulting list with the expected one. Most go through RunCases, which calls TokenizeAll,
 * which runs Tokenize once per read buffer size, so one table row checks both the tokens and their
 * independence from refills. Tests of limits at full size, sticky errors, SetReader or read counts
 * drive a Decoder by hand instead. Token contents are views that the next RawToken call
 * invalidates, so each token is rendered or compared before the decoder moves on.
 */
#include "xml/decoder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace xml {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// A split prefix shows in braces, so "ns:a" gives "{ns}a" while a name left whole, such as
// "a:b:c", prints without them. That makes the two outcomes distinguishable in the expected
// strings.
std::string RenderName(const Name& n) {
  if (n.space.empty()) return std::string(n.local);
  return "{" + std::string(n.space) + "}" + std::string(n.local);
}

// Copies the token's views into one owned string, which therefore survives later RawToken calls.
// The leading letter or bracket tells the kinds apart: text "x" is "T:x", a comment "x" is "C:x".
// Attribute values are not escaped again, so a value holding a quote prints it raw, as in e="x"y".
std::string Render(const Token& t) {
  switch (t.kind) {
    case TokenKind::kStartElement: {
      std::string s = "<" + RenderName(t.name);
      for (const Attr& a : t.attr) {
        s += " " + RenderName(a.name) + "=\"" + std::string(a.value) + "\"";
      }
      return s + ">";
    }
    case TokenKind::kEndElement:
      return "</" + RenderName(t.name) + ">";
    case TokenKind::kCharData:
      return "T:" + std::string(t.data);
    case TokenKind::kComment:
      return "C:" + std::string(t.data);
    case TokenKind::kProcInst:
      return "P:" + std::string(t.target) + "|" + std::string(t.data);
    case TokenKind::kDirective:
      return "D:" + std::string(t.data);
  }
  // Reached for a kind with no case above; the "?" then fails the comparison with the expected
  // list.
  return "?";
}

// Every token rendered, then "EOF" or "ERR:" and the error text.
std::vector<std::string> Tokenize(Source* src, size_t max_buf, size_t read_size) {
  Decoder dec(src, max_buf, read_size);
  std::vector<std::string> out;
  for (;;) {
    base::Result<const Token*> tok = dec.RawToken();
    if (!tok.ok()) {
      // The clean end is recognised by comparing with kEOF itself; any other error ends the list
      // with its text, so tokens delivered before a failure are still compared.
      out.push_back(tok.error() == kEOF ? "EOF" : "ERR:" + tok.error().Message());
      return out;
    }
    // Rendering has to happen before the next turn of the loop, because that RawToken call ends
    // the life of the token's views.
    out.push_back(Render(**tok));
  }
}

// The token stream must not depend on where the read buffer happens to be refilled.
constexpr size_t kReadSizes[] = {1, 2, 3, 5, 7, 4096};

// Runs the input once per read size, each time with a fresh source and decoder, and returns the
// list from the first size, 1, where the buffer holds a single byte. Callers compare that list
// with their expectation; the other sizes are compared with it here, so a refill bug is reported
// with the buffer size that shows it.
std::vector<std::string> TokenizeAll(std::string_view input, size_t max_buf = 1 << 20) {
  std::vector<std::string> first;
  for (size_t read_size : kReadSizes) {
    StringSource src(input);
    std::vector<std::string> got = Tokenize(&src, max_buf, read_size);
    if (read_size == kReadSizes[0]) {
      first = got;
    } else {
      EXPECT_EQ(got, first) << "read buffer size " << read_size;
    }
  }
  return first;
}

// One table row. max_buf comes last and has a default so that rows can leave it out; rows about
// limits set it to 8 to reach the limit with a few letters.
struct Case {
  std::string name;
  std::string input;
  std::vector<std::string> want;
  size_t max_buf = 1 << 20;
};

// Uses a non-fatal check, so one failing row does not hide the rows after it, and the trace adds
// the row's name to the failure message.
void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TokenizeAll(c.input, c.max_buf), c.want);
  }
}

// Equals kTruncationMarker followed by kDefaultNotice, but written out, so changing either
// constant makes the truncation tests fail.
const std::string kSnip = "\n\n...(snip)...\n\nMessage truncated to 1Mb max";

// Start and end tags are not matched against each other, so "<a >" followed by the end of input is
// a good document here. A self-closing tag gives two entries, the second without attributes.
TEST(DecoderTest, Elements) {
  // An attribute without "=" takes its own name as value: checked="checked". In "w=/>" the
  // unquoted value stops before its first byte, because "/" cannot be part of it, and comes out
  // empty. The end tag error quotes the local part alone: "</ns:a b>" is reported as "</a".
  RunCases({
      {"self-closing with attribute", R"(<a x="1"/>)", {R"(<a x="1">)", "</a>", "EOF"}},
      {"nested with text",
       "<r><a>hi</a> <b/></r>",
       {"<r>", "<a>", "T:hi", "</a>", "T: ", "<b>", "</b>", "</r>", "EOF"}},
      {"no attributes", "<a >", {"<a>", "EOF"}},
      {"attributes in order, both quotes",
       R"(<a  b = "1" c='2'	d="x'y" e='x"y'>)",
       {R"(<a b="1" c="2" d="x'y" e="x"y">)", "EOF"}},
      {"bare attribute", "<input checked>", {R"(<input checked="checked">)", "EOF"}},
      {"bare attribute before another", "<a b c=\"1\"/>", {R"(<a b="b" c="1">)", "</a>", "EOF"}},
      {"unquoted values",
       "<a x=abc-1_2:3 y= z w=/>",
       {R"(<a x="abc-1_2:3" y="z" w="">)", "</a>", "EOF"}},
      {"prefix split", "<ns:a xlink:href=\"u\">", {R"(<{ns}a {xlink}href="u">)", "EOF"}},
      {"two colons stay whole", "<a:b:c>", {"<a:b:c>", "EOF"}},
      {"leading colon stays whole", "<:a>", {"<:a>", "EOF"}},
      {"trailing colon stays whole", "<a:>", {"<a:>", "EOF"}},
      {"end tag split", "</ns:a>", {"</{ns}a>", "EOF"}},
      {"space before > of end tag", "</a \n\t>", {"</a>", "EOF"}},
      {"attribute in end tag",
       "</a b>",
       {"ERR:XML syntax error on line 1: invalid characters between </a and >"}},
      {"attribute in prefixed end tag",
       "</ns:a b>",
       {"ERR:XML syntax error on line 1: invalid characters between </a and >"}},
      {"empty end tag", "</>", {"ERR:XML syntax error on line 1: expected element name after </"}},
      {"empty start tag", "<>", {"ERR:XML syntax error on line 1: expected element name after <"}},
      {"space after <", "< a>", {"ERR:XML syntax error on line 1: expected element name after <"}},
      {"bad attribute name",
       "<a =x>",
       {"ERR:XML syntax error on line 1: expected attribute name in element"}},
      {"slash not before >", "<a/x>", {"ERR:XML syntax error on line 1: expected /> in element"}},
      {"name starting with a digit",
       "<1a>",
       {"ERR:XML syntax error on line 1: invalid XML name: 1a"}},
      {"name starting with a dot",
       "<a .b='1'>",
       {"ERR:XML syntax error on line 1: invalid XML name: .b"}},
      {"non-ASCII letters",
       "<\xC3\xA9l\xC3\xA8ve a\xC2\xB7"
       "b='1'>",
       {"<\xC3\xA9l\xC3\xA8ve a\xC2\xB7"
        "b=\"1\">",
        "EOF"}},
      {"non-ASCII non-letter",
       "<a\xE2\x82\xAC>",
       {"ERR:XML syntax error on line 1: invalid XML name: a\xE2\x82\xAC"}},
      {"invalid UTF-8 in name",
       "<a\xFF>",
       {"ERR:XML syntax error on line 1: invalid XML name: a\xFF"}},
  });
}

// The value ends as "ab" and ".c" is then read as the next attribute name. The name is collected
// first and validated afterwards, so the error quotes ".c" instead of saying that an attribute
// name was expected, as it does for "<a =x>".
TEST(DecoderTest, UnquotedValueFollowedByOtherByte) {
  // "." is not part of an unquoted value, and is no attribute name start either.
  EXPECT_THAT(TokenizeAll("<a x=ab.c>"),
              ElementsAre("ERR:XML syntax error on line 1: invalid XML name: .c"));
}

// A reference is either decoded or left exactly as written; an unknown or malformed one is no
// error. "&#x42;" gives B, while "&#x110000;", one above the highest code point, stays. Legality
// is checked on the decoded character too, so "&#1;" fails like a raw 0x01 byte. A failing run
// yields the error alone, without the text read before it.
TEST(DecoderTest, Text) {
  // CR LF and a lone CR each become one line feed, so "\n\r" gives two, and "\r\r\n" also gives
  // two. The "]]>" check looks at literal bytes: "]]&gt;" passes, and in "]]&amp;>" the reference
  // separates the brackets from ">". Some literals are split after a hex escape because the escape
  // would otherwise swallow following hex digits, as "\xFF" would the letter b.
  RunCases({
      {"predefined entities and references",
       "&lt;&gt;&amp;&apos;&quot;&#65;&#x42;&#x6a;&#0000067;",
       {"T:<>&'\"ABjC", "EOF"}},
      {"other entity stays as written", "a&nbsp;b", {"T:a&nbsp;b", "EOF"}},
      {"non-hex digits stay", "&#xZZ;", {"T:&#xZZ;", "EOF"}},
      {"upper-case X is no hex marker", "&#X41;", {"T:&#X41;", "EOF"}},
      {"above U+10FFFF stays", "&#x110000;&#1114112;", {"T:&#x110000;&#1114112;", "EOF"}},
      {"huge number stays", "&#99999999999999999999999;", {"T:&#99999999999999999999999;", "EOF"}},
      {"surrogate becomes U+FFFD", "&#xD800;", {"T:\xEF\xBF\xBD", "EOF"}},
      {"four-byte character", "&#x1F600;", {"T:\xF0\x9F\x98\x80", "EOF"}},
      {"bare ampersand", "a & b", {"T:a & b", "EOF"}},
      {"empty references", "&#;&;&#x;", {"T:&#;&;&#x;", "EOF"}},
      {"no semicolon", "&amp x&#65 y", {"T:&amp x&#65 y", "EOF"}},
      {"reference ends at <", "&amp<a>", {"T:&amp", "<a>", "EOF"}},
      {"invalid entity name is not looked up", "&1lt;", {"T:&1lt;", "EOF"}},
      {"CR LF and lone CR", "a\r\nb\rc\n\rd\r\r\ne", {"T:a\nb\nc\n\nd\n\ne", "EOF"}},
      {"CR LF in attribute", "<a x=\"1\r\n2\r3\">", {"<a x=\"1\n2\n3\">", "EOF"}},
      {"CR LF in CDATA", "<![CDATA[1\r\n2\r3]]>", {"T:1\n2\n3", "EOF"}},
      {"entities in attribute", "<a x='&lt;&#65;&amp'>", {"<a x=\"<A&amp\">", "EOF"}},
      {"CDATA keeps markup", "<![CDATA[<a>&amp;]]>", {"T:<a>&amp;", "EOF"}},
      {"CDATA keeps lone brackets", "<![CDATA[a]]b]c]]>", {"T:a]]b]c", "EOF"}},
      {"CDATA ends at first ]]>", "<![CDATA[]]]>", {"T:]", "EOF"}},
      {"empty CDATA", "<![CDATA[]]>x", {"T:", "T:x", "EOF"}},
      {"escaped ]]> is fine", "]]&gt;", {"T:]]>", "EOF"}},
      {"]] then > after reference", "]]&amp;>", {"T:]]&>", "EOF"}},
      {"]]> in text",
       "ab]]>",
       {"ERR:XML syntax error on line 1: unescaped ]]> not in CDATA section"}},
      {"]]> in attribute",
       "<a x=\"]]>\">",
       {"ERR:XML syntax error on line 1: unescaped ]]> not in CDATA section"}},
      {"< in attribute",
       "\n\n<a x=\"<\">",
       {"T:\n\n", "ERR:XML syntax error on line 3: unescaped < inside quoted string"}},
      {"control character",
       "a\x01",
       {"ERR:XML syntax error on line 1: illegal character code U+0001"}},
      {"control character by reference",
       "&#1;",
       {"ERR:XML syntax error on line 1: illegal character code U+0001"}},
      {"U+FFFE", "\xEF\xBF\xBE", {"ERR:XML syntax error on line 1: illegal character code U+FFFE"}},
      {"invalid UTF-8",
       "a\xFF"
       "b",
       {"ERR:XML syntax error on line 1: invalid UTF-8"}},
      {"surrogate bytes", "\xED\xA0\x80", {"ERR:XML syntax error on line 1: invalid UTF-8"}},
      {"invalid UTF-8 in attribute",
       "<a x='\xC3'>",
       {"ERR:XML syntax error on line 1: invalid UTF-8"}},
      {"illegal character in CDATA",
       "<![CDATA[\x02]]>",
       {"ERR:XML syntax error on line 1: illegal character code U+0002"}},
      {"valid multi-byte text",
       "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\t",
       {"T:\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\t", "EOF"}},
      {"error line counts CR LF once",
       "a\r\nb\r\n\x01",
       {"ERR:XML syntax error on line 3: illegal character code U+0001"}},
      // Runs longer than 16 bytes, read in blocks where the reader has them whole.
      {"control character in a long run",
       "0123456789abcdefghij\x01klmnopqrstuvwxyz0123456789",
       {"ERR:XML syntax error on line 1: illegal character code U+0001"}},
      {"invalid UTF-8 in a long run",
       "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xFF"
       "0123456789abcdef",
       {"ERR:XML syntax error on line 1: invalid UTF-8"}},
      {"long runs count their lines",
       "0123456789abcde\n0123456789abcde\n\t123456789abcdef<a x=\"<\">",
       {"T:0123456789abcde\n0123456789abcde\n\t123456789abcdef",
        "ERR:XML syntax error on line 3: unescaped < inside quoted string"}},
      {"long values end at their own quote",
       "<a x=\"0123456789'abcdefghijklmnopqrstuvwxyz\" y='0123456789abcdefghijklmnopqrstu&amp;'>",
       {"<a x=\"0123456789'abcdefghijklmnopqrstuvwxyz\" y=\"0123456789abcdefghijklmnopqrstu&\">",
        "EOF"}},
      {"long CDATA keeps markup and lone brackets",
       "<![CDATA[0123456789abcdef<a>&amp;0123456789abcdef]0123456789abcdef\r\n]]>",
       {"T:0123456789abcdef<a>&amp;0123456789abcdef]0123456789abcdef\n", "EOF"}},
  });
}

// "--" inside a comment must be followed directly by ">", so "--->" fails. Version and encoding
// are checked for the target "xml" alone, and count as present when a non-empty, closed quoted
// value follows the "=" at once: version = "1.1" with spaces passes unchecked.
TEST(DecoderTest, MarkupAndDeclarations) {
  // A directive ends at the ">" that balances its opening "<", with quoted brackets ignored. A
  // comment inside it is replaced by one space: in the DOCTYPE row the space before, the
  // replacement and the space after give the three spaces before "]".
  RunCases({
      {"comment", "<!-- a - b -->", {"C: a - b ", "EOF"}},
      {"empty comment", "<!---->", {"C:", "EOF"}},
      {"comment with dashes before end",
       "<!-- a --->",
       {R"(ERR:XML syntax error on line 1: invalid sequence "--" not allowed in comments)"}},
      {"double dash in comment",
       "<!--\na -- b -->",
       {R"(ERR:XML syntax error on line 2: invalid sequence "--" not allowed in comments)"}},
      {"half comment opener",
       "<!-x -->",
       {"ERR:XML syntax error on line 1: invalid sequence <!- not part of <!--"}},
      {"bad CDATA opener",
       "<![CDAT[x]]>",
       {"ERR:XML syntax error on line 1: invalid <![ sequence"}},
      {"processing instruction", "<?target  some data ?>", {"P:target|some data ", "EOF"}},
      {"processing instruction without data", "<?t?>", {"P:t|", "EOF"}},
      {"question mark inside",
       "<?t a?b?"
       "?>",
       {"P:t|a?b?", "EOF"}},
      {"no target", "<? x?>", {"ERR:XML syntax error on line 1: expected target name after <?"}},
      {"declaration",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a/>",
       {"P:xml|version=\"1.0\" encoding=\"UTF-8\"", "T:\n", "<a>", "</a>", "EOF"}},
      {"lower-case encoding",
       "<?xml version='1.0' encoding='utf-8'?>",
       {"P:xml|version='1.0' encoding='utf-8'", "EOF"}},
      {"mixed-case encoding", "<?xml encoding=\"Utf-8\"?>", {"P:xml|encoding=\"Utf-8\"", "EOF"}},
      {"version 1.1",
       "<?xml version=\"1.1\"?>",
       {"ERR:xml: unsupported version \"1.1\"; only version 1.0 is supported"}},
      {"version in single quotes",
       "<?xml version='2'?>",
       {"ERR:xml: unsupported version \"2\"; only version 1.0 is supported"}},
      {"spaced version counts as absent",
       "<?xml version = \"1.1\"?>",
       {"P:xml|version = \"1.1\"", "EOF"}},
      {"unclosed version counts as absent",
       "<?xml version=\"1.1?>",
       {"P:xml|version=\"1.1", "EOF"}},
      {"empty version counts as absent", "<?xml version=\"\"?>", {"P:xml|version=\"\"", "EOF"}},
      {"empty version in single quotes with an encoding",
       "<?xml version='' encoding='UTF-8'?>",
       {"P:xml|version='' encoding='UTF-8'", "EOF"}},
      {"empty encoding counts as absent",
       "<?xml version=\"1.0\" encoding=\"\"?>\n<a/>",
       {"P:xml|version=\"1.0\" encoding=\"\"", "T:\n", "<a>", "</a>", "EOF"}},
      {"empty encoding does not hide a bad version",
       "<?xml version=\"1.1\" encoding=''?>",
       {"ERR:xml: unsupported version \"1.1\"; only version 1.0 is supported"}},
      {"empty version does not hide a bad encoding",
       "<?xml version=\"\" encoding=\"latin1\"?>",
       {"ERR:xml: encoding \"latin1\" declared but is unsupported"}},
      {"other encoding",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>",
       {"ERR:xml: encoding \"ISO-8859-1\" declared but is unsupported"}},
      {"encoding with escapes",
       "<?xml encoding='a\"\t'?>",
       {"ERR:xml: encoding \"a\\\"\\t\" declared but is unsupported"}},
      {"other target is not checked",
       "<?xml-stylesheet version=\"9\"?>",
       {"P:xml-stylesheet|version=\"9\"", "EOF"}},
      {"doctype", "<!DOCTYPE html>", {"D:DOCTYPE html", "EOF"}},
      {"directive with quoted > and comments",
       "<!DOCTYPE a [<!ENTITY x \">\"> <!-- c > --> ]>",
       {"D:DOCTYPE a [<!ENTITY x \">\">   ]", "EOF"}},
      {"directive with partial comment opener",
       "<!DOCTYPE a [<!-x>]>",
       {"D:DOCTYPE a [<!-x>]", "EOF"}},
      {"directive with < > nesting", "<!A <B 'x>'> C>", {"D:A <B 'x>'> C", "EOF"}},
      {"directive with single-quoted <", "<!A '<'>", {"D:A '<'", "EOF"}},
  });
}

TEST(DecoderTest, UnexpectedEof) {
  RunCases({
      {"empty input", "", {"EOF"}},
      {"text then end", "abc", {"T:abc", "EOF"}},
      {"lone <", "<", {"ERR:XML syntax error on line 1: unexpected EOF"}},
      {"inside name", "<ab", {"ERR:XML syntax error on line 1: unexpected EOF"}},
      {"after attribute", "<a x=\"1\"", {"ERR:XML syntax error on line 1: unexpected EOF"}},
      {"inside quoted value", "<a x=\"1\n", {"ERR:XML syntax error on line 2: unexpected EOF"}},
      {"inside unquoted value", "<a x=1", {"ERR:XML syntax error on line 1: unexpected EOF"}},
      {"after slash", "<a/", {"ERR:XML syntax error on line 1: unexpected EOF"}},
      {"end tag", "</a", {"ERR:XML syntax error on line 1: unexpected EOF"}},
      {"comment", "<!-- x\n", {"ERR:XML syntax error on line 2: unexpected EOF"}},
      {"processing instruction", "<?p x", {"ERR:XML syntax error on line 1: unexpected EOF"}},
      {"directive", "<!DOCTYPE", {"ERR:XML syntax error on line 1: unexpected EOF"}},
      {"CDATA opener", "<![CDA", {"ERR:XML syntax error on line 1: unexpected EOF"}},
      {"CDATA",
       "<![CDATA[abc]]",
       {"ERR:XML syntax error on line 1: unexpected EOF in CDATA section"}},
      {"entity", "a &amp", {"ERR:XML syntax error on line 1: unexpected EOF"}},
      {"bare ampersand at end", "a &", {"ERR:XML syntax error on line 1: unexpected EOF"}},
      {"character reference", "&#x4", {"ERR:XML syntax error on line 1: unexpected EOF"}},
  });
}

// The limit is inclusive: with 8, "abcdefgh" passes and the nine-byte "abcdefghi" fails. The size
// error wins over the end of input, so the last row does not report an unexpected EOF.
TEST(DecoderTest, LongNamesFail) {
  RunCases({
      {"name at the limit", "<abcdefgh/>", {"<abcdefgh>", "</abcdefgh>", "EOF"}, 8},
      {"name over the limit", "<abcdefghi/>", {"ERR:maximum name or text size exceeded"}, 8},
      {"attribute name over the limit",
       "<a abcdefghi='1'/>",
       {"ERR:maximum name or text size exceeded"},
       8},
      {"name over the limit at end of input",
       "<abcdefghi",
       {"ERR:maximum name or text size exceeded"},
       8},
  });
  // With kEntityLimit at 4096 this holds 4095 name bytes, which pass and stay as written because
  // the entity is unknown. The second row puts one more "e" in front, making 4096, and fails. The
  // text limit is the default 1 << 20 here, so it plays no part.
  std::string entity = "&" + std::string(Decoder::kEntityLimit - 1, 'e') + ";";
  RunCases({
      {"entity name at the scratch limit", entity, {"T:" + entity, "EOF"}},
      {"entity name over the scratch limit",
       "&e" + entity.substr(1),
       {"ERR:maximum name or text size exceeded"}},
  });
}

// The name has 2^20 + 1 bytes, one over the limit. It is also far longer than the default 64 KiB
// read buffer, so the count has to carry on across refills.
TEST(DecoderTest, LongNameAtDefaultLimit) {
  const std::string doc = "<" + std::string(1048577, 'n') + "/>";
  StringSource src(doc);
  Decoder dec(&src, 1 << 20);
  base::Result<const Token*> tok = dec.RawToken();
  ASSERT_FALSE(tok.ok());
  EXPECT_EQ(tok.error(), kErrMaxSize);
  EXPECT_EQ(tok.error().Message(), "maximum name or text size exceeded");
}

TEST(DecoderTest, CharacterReferenceDigitsAreBounded) {
  // An endless run of digits is cut at the scratch limit and kept as written.
  const std::string digits(10000, '0');
  // The digits would give 65, the letter A, if they were all used; a short padded reference such
  // as "&#0000067;" is decoded. Unlike an over-long entity name, the long run is no error, and the
  // tag after it must still be found.
  EXPECT_THAT(TokenizeAll("&#" + digits + "65;<a/>"),
              ElementsAre("T:&#" + digits + "65;", "<a>", "</a>", "EOF"));
}

// A run is marked as soon as it reaches the limit and more input follows: with 8, "abcdefgh<a>"
// gets the marker although nothing was lost, while "abcdefgh" at the end of input does not. The
// dropped part is not checked for bad characters or bad UTF-8, but a literal "]]>" in it still
// fails.
TEST(DecoderTest, Truncation) {
  // A reference that starts below the limit is stored whole, so seven letters and a four-byte
  // character keep 11 bytes. A raw character cut by the limit is removed: "abcdefg" plus the first
  // byte of a two-byte one falls back to seven. In CDATA the closing "]]" counts until it is
  // recognised: "abcdef" plus 2 reaches 8 and is marked, "abcde" plus 2 is 7 and is not.
  RunCases({
      {"one below the limit", "abcdefg<a>", {"T:abcdefg", "<a>", "EOF"}, 8},
      {"exactly the limit", "abcdefgh<a>", {"T:abcdefgh" + kSnip, "<a>", "EOF"}, 8},
      {"exactly the limit at end of input", "abcdefgh", {"T:abcdefgh", "EOF"}, 8},
      {"over the limit", "abcdefghijklmnop\nq<a>", {"T:abcdefgh" + kSnip, "<a>", "EOF"}, 8},
      {"lines still counted", "abcdefghij\n\n\x01<a>", {"T:abcdefgh" + kSnip, "<a>", "EOF"}, 8},
      {"dropped part is not checked", "abcdefgh\xFF]]<a>", {"T:abcdefgh" + kSnip, "<a>", "EOF"}, 8},
      {"dropped ampersand", "abcdefgh & x<a>", {"T:abcdefgh" + kSnip, "<a>", "EOF"}, 8},
      {"]]> still fails when dropping",
       "abcdefghij]]>",
       {"ERR:XML syntax error on line 1: unescaped ]]> not in CDATA section"},
       8},
      {"reference stored whole below the limit",
       "abcdefg&#x1F600;x<a>",
       {"T:abcdefg\xF0\x9F\x98\x80" + kSnip, "<a>", "EOF"},
       8},
      {"unknown reference stored whole",
       "abcdefg&foo;x<a>",
       {"T:abcdefg&foo;" + kSnip, "<a>", "EOF"},
       8},
      {"cut character is dropped", "abcdefg\xC3\xA9xyz<a>", {"T:abcdefg" + kSnip, "<a>", "EOF"}, 8},
      {"cut four-byte character", "abcde\xF0\x9F\x98\x80<a>", {"T:abcde" + kSnip, "<a>", "EOF"}, 8},
      {"whole character at the limit",
       "abcdef\xC3\xA9<a>",
       {"T:abcdef\xC3\xA9" + kSnip, "<a>", "EOF"},
       8},
      {"attribute value",
       "<a x='abcdefghijk' y='1'>",
       {"<a x=\"abcdefgh" + kSnip + "\" y=\"1\">", "EOF"},
       8},
      {"CDATA", "<![CDATA[abcdefghij]]k]]>x", {"T:abcdefgh" + kSnip, "T:x", "EOF"}, 8},
      {"CDATA brackets at the limit", "<![CDATA[abcdefg]]>", {"T:abcdefg" + kSnip, "EOF"}, 8},
      {"CDATA one below with brackets", "<![CDATA[abcdef]]>", {"T:abcdef" + kSnip, "EOF"}, 8},
      {"CDATA under the limit", "<![CDATA[abcde]]>", {"T:abcde", "EOF"}, 8},
  });
}

TEST(DecoderTest, TruncatedLineNumbers) {
  // Lines in the dropped part still count for later errors.
  EXPECT_THAT(TokenizeAll("abcdefghij\n\n\n<a x='<'>", 8),
              ElementsAre("T:abcdefgh" + kSnip,
                          "ERR:XML syntax error on line 4: unescaped < inside quoted string"));
}

// Checks truncation at the full 1 MiB limit on a run three times as long, and that the decoder
// finds the end tag right after the dropped two thirds.
TEST(DecoderTest, LargeTextRunAtDefaultLimit) {
  const size_t kLimit = 1 << 20;
  std::string text;
  // Each line carries its own number, so a block that is repeated, skipped or shifted changes the
  // text and fails the comparison. The loop may overshoot; the resize cuts to exactly three
  // limits.
  for (size_t i = 0; text.size() < 3 * kLimit; ++i) text += "line " + std::to_string(i) + "\n";
  text.resize(3 * kLimit);
  const std::string doc = "<out>" + text + "</out><next/>";
  for (size_t read_size : {size_t{4096}, size_t{7}}) {
    SCOPED_TRACE(read_size);
    StringSource src(doc);
    Decoder dec(&src, kLimit, read_size);
    std::vector<std::string> got;
    for (;;) {
      base::Result<const Token*> tok = dec.RawToken();
      if (!tok.ok()) {
        EXPECT_EQ(tok.error(), kEOF);
        break;
      }
      got.push_back(Render(**tok));
    }
    // The five are <out>, the text, </out>, <next> and </next>. The check is fatal because the
    // lines below index into the list.
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[1], "T:" + text.substr(0, kLimit) + kSnip);
    EXPECT_EQ(got[2], "</out>");
    EXPECT_EQ(got[3], "<next>");
    // Counts the line feeds of the whole text, not just the kept third, since dropped ones must
    // advance the line as well.
    EXPECT_EQ(dec.line(), 1 + static_cast<int64_t>(std::count(text.begin(), text.end(), '\n')));
  }
}

// Pins the boundary to one byte: 2^20 bytes get the marker and 2^20 - 1 do not. The tag after the
// text matters, because a run of exactly the limit that ends with the input is left unmarked.
TEST(DecoderTest, ExactLimitAtDefaultLimit) {
  const size_t kLimit = 1 << 20;
  for (size_t n : {kLimit, kLimit - 1}) {
    SCOPED_TRACE(n);
    const std::string text(n, 'x');
    const std::string doc = text + "<a/>";
    StringSource src(doc);
    Decoder dec(&src, kLimit);
    base::Result<const Token*> tok = dec.RawToken();
    ASSERT_TRUE(tok.ok());
    EXPECT_EQ((*tok)->data, n == kLimit ? text + kSnip : text);
  }
}

// The marker stays and only the notice after it changes. The run ends with the input but is longer
// than the limit of 4, so it is marked.
TEST(DecoderTest, CustomNotice) {
  StringSource src("abcdefghij");
  Decoder dec(&src, 4);
  dec.SetMaxText("cut");
  base::Result<const Token*> tok = dec.RawToken();
  ASSERT_TRUE(tok.ok());
  EXPECT_EQ((*tok)->data, "abcd\n\n...(snip)...\n\ncut");
}

// Hands out its chunks one per Read, then fails with an error.
class ScriptedSource : public Source {
 public:
  // A default-constructed error as fail makes the source end cleanly after its last chunk instead
  // of failing.
  ScriptedSource(std::vector<std::string> chunks, base::Error fail)
      : chunks_(std::move(chunks)), fail_(std::move(fail)) {}
  // A chunk larger than n is handed out over several calls: "abc" with n = 2 gives "ab", then "c".
  // Chunks must not be empty, since one would return 0, the same answer as an exhausted source.
  base::Result<size_t> Read(char* buf, size_t n) override {
    // Counted before anything else, so calls that fail or return 0 are included.
    ++reads;
    if (next_ == chunks_.size()) {
      if (fail_) return fail_;
      return size_t{0};
    }
    std::string& c = chunks_[next_];
    const size_t take = std::min(n, c.size());
    std::copy_n(c.data(), take, buf);
    c.erase(0, take);
    // Moves on only when the chunk is used up, so next_ reaches the chunk count exactly when no
    // bytes are left.
    if (c.empty()) ++next_;
    return take;
  }
  int reads = 0;

 private:
  std::vector<std::string> chunks_;
  size_t next_ = 0;
  base::Error fail_;
};

// The whole tag is in one chunk and the source fails after it, so an extra read for the end
// element would either raise the count or bring up the error too early.
TEST(DecoderTest, SelfClosingEndReadsNoInput) {
  const base::Error boom = base::Error::New("boom");
  ScriptedSource src({"<a x=\"1\"/>"}, boom);
  Decoder dec(&src, 1 << 20);
  base::Result<const Token*> start = dec.RawToken();
  ASSERT_TRUE(start.ok());
  EXPECT_EQ(Render(**start), R"(<a x="1">)");
  // Taken after the start element because the number of reads that one needs is not under test.
  const int reads = src.reads;
  base::Result<const Token*> end = dec.RawToken();
  ASSERT_TRUE(end.ok());
  EXPECT_EQ(Render(**end), "</a>");
  EXPECT_EQ(src.reads, reads);
  // Between tokens the source's own error comes back as it is, not as kEOF or a syntax error.
  base::Result<const Token*> next = dec.RawToken();
  ASSERT_FALSE(next.ok());
  EXPECT_EQ(next.error(), boom);
}

// Text read before the failure is still delivered, and the error follows on the next call. An
// unfinished tag gives no token, just the source's error, whereas a clean end at the same place
// would be a syntax error.
TEST(DecoderTest, ReadErrorEndsTextAndComesNext) {
  const base::Error boom = base::Error::New("boom");
  for (const char* input : {"abc", "<a x=\"abc"}) {
    SCOPED_TRACE(input);
    ScriptedSource src({input}, boom);
    std::vector<std::string> got = Tokenize(&src, 1 << 20, 2);
    if (input[0] == '<') {
      EXPECT_THAT(got, ElementsAre("ERR:boom"));
    } else {
      EXPECT_THAT(got, ElementsAre("T:abc", "ERR:boom"));
    }
  }
}

// The second tag fails because of the "c" after its name, not because it does not match <a>.
TEST(DecoderTest, ErrorsAreStickyUntilSetReader) {
  StringSource bad("<a></b c>");
  Decoder dec(&bad, 1 << 20);
  ASSERT_TRUE(dec.RawToken().ok());
  base::Result<const Token*> first = dec.RawToken();
  ASSERT_FALSE(first.ok());
  auto syntax = base::As<SyntaxError>(first.error());
  ASSERT_NE(syntax, nullptr);
  EXPECT_EQ(syntax->msg(), "invalid characters between </b and >");
  EXPECT_EQ(syntax->line(), 1);
  for (int i = 0; i < 3; ++i) {
    base::Result<const Token*> again = dec.RawToken();
    ASSERT_FALSE(again.ok());
    // Compares the error itself and not just its text, so the stored error has to be returned
    // again rather than a new one built.
    EXPECT_EQ(again.error(), first.error());
  }

  // The leading line feed shows that counting restarts at 1: after this document the line is 2,
  // whatever the first source had reached.
  StringSource good("\n<c/>");
  dec.SetReader(&good);
  std::vector<std::string> got;
  // The body renders each token before the loop's step calls RawToken again. Any error ends the
  // loop, so the last check of the test is what proves that it was kEOF.
  for (base::Result<const Token*> t = dec.RawToken(); t.ok(); t = dec.RawToken()) {
    got.push_back(Render(**t));
  }
  EXPECT_THAT(got, ElementsAre("T:\n", "<c>", "</c>"));
  EXPECT_EQ(dec.line(), 2);
  EXPECT_EQ(dec.RawToken().error(), kEOF);
}

// One tag accounts for both successful calls, its start and its pending end; the next two must
// both report the end.
TEST(DecoderTest, EndOfInputIsSticky) {
  StringSource src("<a/>");
  Decoder dec(&src, 1 << 20);
  ASSERT_TRUE(dec.RawToken().ok());
  ASSERT_TRUE(dec.RawToken().ok());
  EXPECT_EQ(dec.RawToken().error(), kEOF);
  EXPECT_EQ(dec.RawToken().error(), kEOF);
}

// The 64-byte read buffer has room for all seven bytes of the first input. A forgotten pending end
// would show up as "</a>" and forgotten look-ahead as "<b>", so getting "<c>" and then kEOF rules
// out both.
TEST(DecoderTest, SetReaderDropsPendingEndAndLookAhead) {
  StringSource first("<a/><b>");
  Decoder dec(&first, 1 << 20, 64);
  ASSERT_TRUE(dec.RawToken().ok());  // <a>, with </a> pending and "<b>" buffered
  StringSource second("<c>");
  dec.SetReader(&second);
  base::Result<const Token*> tok = dec.RawToken();
  ASSERT_TRUE(tok.ok());
  EXPECT_EQ(Render(**tok), "<c>");
  EXPECT_EQ(dec.RawToken().error(), kEOF);
}

// A decoder whose source is still null must report the clean end rather than read through the
// pointer.
TEST(DecoderTest, NoSourceIsEmptyInput) {
  Decoder dec(nullptr, 1 << 20);
  EXPECT_EQ(dec.RawToken().error(), kEOF);
}

// The end element has no input of its own to take a name from, so the name read with the start
// element must survive a ResetBuf between the two calls.
TEST(DecoderTest, ResetBufKeepsPendingEndName) {
  StringSource src("<testcase name='x'/>");
  Decoder dec(&src, 1 << 20);
  ASSERT_TRUE(dec.RawToken().ok());
  dec.ResetBuf();
  base::Result<const Token*> end = dec.RawToken();
  ASSERT_TRUE(end.ok());
  EXPECT_EQ(Render(**end), "</testcase>");
}

// Each record adds at least 98 bytes, so the document exceeds 29,000 bytes and even the 4096-byte
// buffer is refilled several times, at places that fall in different parts of the markup.
TEST(DecoderTest, ManyTokensAcrossRefills) {
  std::string doc = "<?xml version=\"1.0\"?>\n<testsuites>";
  std::vector<std::string> want = {"P:xml|version=\"1.0\"", "T:\n", "<testsuites>"};
  for (int i = 0; i < 300; ++i) {
    const std::string n = std::to_string(i);
    doc += "  <testcase name=\"t" + n + "\" time='0." + n + "'><system-out><![CDATA[out " + n +
           "]]>&amp;</system-out><!--c" + n + "--></testcase>\r\n";
    // A record ends in CR LF, which joins the next record's indent into one text token, "\n  ";
    // the first record follows <testsuites> directly and has just the two spaces. The CDATA
    // section and the "&amp;" after it stay two separate text tokens.
    want.insert(want.end(),
                {i == 0 ? "T:  " : "T:\n  ", "<testcase name=\"t" + n + "\" time=\"0." + n + "\">",
                 "<system-out>", "T:out " + n, "T:&", "</system-out>", "C:c" + n, "</testcase>"});
  }
  doc += "</testsuites>";
  // The line feed left over from the last record stands alone here, since no indent follows it.
  want.insert(want.end(), {"T:\n", "</testsuites>", "EOF"});
  EXPECT_THAT(TokenizeAll(doc), ElementsAreArray(want));
}

}  // namespace
}  // namespace xml
