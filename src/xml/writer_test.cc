/*
 * Pins the exact bytes the XML writer produces for a given run of calls. A test usually points a
 * StringSink at a local string, builds a Writer with a line prefix and an indent unit, sends
 * tokens, and compares the string after Flush, because output is buffered until then. Writer calls
 * return an error that tests false on success, hence the ASSERT_FALSE around them. One test swaps
 * in a sink that fails, and the last one feeds the writer from a Decoder.
 */
#include "xml/writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xml/decoder.h"

namespace xml {
namespace {

// Builds a name without a prefix. Where a prefix matters the tests spell out Name{"ns", "a"},
// which is written as ns:a.
Name N(std::string_view local) { return Name{{}, local}; }

TEST(WriterTest, IndentsElementsAndKeepsTextInline) {
  std::string out;
  StringSink sink(&out);
  Writer w(&sink, "", "    ");
  const Attr attrs[] = {{N("name"), "a"}, {N("time"), "1.5"}};
  ASSERT_FALSE(w.StartElement(N("testsuites")));
  ASSERT_FALSE(w.StartElement(N("testsuite"), attrs));
  ASSERT_FALSE(w.StartElement(N("testcase")));
  ASSERT_FALSE(w.EndElement(N("testcase")));
  ASSERT_FALSE(w.StartElement(N("testcase")));
  ASSERT_FALSE(w.StartElement(N("failure")));
  ASSERT_FALSE(w.CharData("boom\nline 2"));
  ASSERT_FALSE(w.EndElement(N("failure")));
  // An element that has held a child closes on a new line even when text follows the child, so
  // </testcase> is indented after "tail" while </failure> stays inline.
  ASSERT_FALSE(w.CharData("tail"));
  ASSERT_FALSE(w.EndElement(N("testcase")));
  ASSERT_FALSE(w.EndElement(N("testsuite")));
  ASSERT_FALSE(w.EndElement(N("testsuites")));
  ASSERT_FALSE(w.Flush());
  EXPECT_EQ(out,
            "<testsuites>\n"
            "    <testsuite name=\"a\" time=\"1.5\">\n"
            "        <testcase></testcase>\n"
            "        <testcase>\n"
            "            <failure>boom\nline 2</failure>tail\n"
            "        </testcase>\n"
            "    </testsuite>\n"
            "</testsuites>");
  EXPECT_EQ(w.depth(), 0u);
}

TEST(WriterTest, PrefixAndTabIndent) {
  std::string out;
  StringSink sink(&out);
  // The prefix starts each line, the first included, and the indent follows once per open element:
  // <b> at depth 1 gives ">\t<b>".
  Writer w(&sink, ">", "\t");
  ASSERT_FALSE(w.StartElement(N("a")));
  ASSERT_FALSE(w.StartElement(N("b")));
  ASSERT_FALSE(w.EndElement(N("b")));
  ASSERT_FALSE(w.EndElement(N("a")));
  ASSERT_FALSE(w.Flush());
  EXPECT_EQ(out, "><a>\n>\t<b></b>\n></a>");
}

TEST(WriterTest, NoIndentWritesNoLineBreaks) {
  std::string out;
  StringSink sink(&out);
  // With prefix and indent both empty the line breaks go too, not just the indentation.
  Writer w(&sink, "", "");
  ASSERT_FALSE(w.StartElement(N("a")));
  ASSERT_FALSE(w.StartElement(N("b")));
  ASSERT_FALSE(w.EndElement(N("b")));
  ASSERT_FALSE(w.EndElement(N("a")));
  ASSERT_FALSE(w.Flush());
  EXPECT_EQ(out, "<a><b></b></a>");
}

TEST(WriterTest, Escaping) {
  // One input is written both as text and as an attribute value. The expectations differ for a
  // newline, which stays raw in text but becomes &#xA; in an attribute, where an XML reader would
  // otherwise turn it into a space.
  struct Case {
    std::string in;
    std::string text;
    std::string attr;
  };
  // Characters XML cannot hold and bytes that are not UTF-8 become U+FFFD (EF BF BD), one for each
  // bad byte: FF C3 gives two.
  const Case kCases[] = {
      {"plain", "plain", "plain"},
      {"a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d&#34;e&#39;f", "a&amp;b&lt;c&gt;d&#34;e&#39;f"},
      {"t\tn\nr\r", "t&#x9;n\nr&#xD;", "t&#x9;n&#xA;r&#xD;"},
      {"ctl\x01\x1F", "ctl\xEF\xBF\xBD\xEF\xBF\xBD", "ctl\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"bad\xFF\xC3", "bad\xEF\xBF\xBD\xEF\xBF\xBD", "bad\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"nonchar\xEF\xBF\xBE", "nonchar\xEF\xBF\xBD", "nonchar\xEF\xBF\xBD"},
      {"\xC3\xA9\xF0\x9F\x98\x80\x7F", "\xC3\xA9\xF0\x9F\x98\x80\x7F",
       "\xC3\xA9\xF0\x9F\x98\x80\x7F"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.in);
    std::string out;
    StringSink sink(&out);
    Writer w(&sink, "", "");
    const Attr attr[] = {{N("v"), c.in}};
    ASSERT_FALSE(w.StartElement(N("a"), attr));
    ASSERT_FALSE(w.CharData(c.in));
    ASSERT_FALSE(w.EndElement(N("a")));
    ASSERT_FALSE(w.Flush());
    EXPECT_EQ(out, "<a v=\"" + c.attr + "\">" + c.text + "</a>");
  }
}

TEST(WriterTest, OtherTokensAreWrittenInPlace) {
  std::string out;
  StringSink sink(&out);
  Writer w(&sink, "", "  ");
  ASSERT_FALSE(w.ProcInst("xml", "version=\"1.0\""));
  // ProcInst adds no line break of its own, so the one after the declaration has to be written
  // raw.
  ASSERT_FALSE(w.WriteRaw("\n"));
  ASSERT_FALSE(w.Directive("DOCTYPE a"));
  // An attribute with an empty name is dropped without an error, unlike an element with an empty
  // name, which StartElement rejects.
  ASSERT_FALSE(w.StartElement(Name{"ns", "a"},
                              std::vector<Attr>{{Name{"x", "y"}, "1"}, {N(""), "skipped"}}));
  ASSERT_FALSE(w.Comment(" c "));
  ASSERT_FALSE(w.ProcInst("p", ""));
  ASSERT_FALSE(w.StartElement(N("b")));
  ASSERT_FALSE(w.EndElement(N("b")));
  ASSERT_FALSE(w.EndElement(Name{"ns", "a"}));
  ASSERT_FALSE(w.Flush());
  EXPECT_EQ(out,
            "<?xml version=\"1.0\"?>\n<!DOCTYPE a><ns:a x:y=\"1\"><!-- c --><?p?>\n"
            "  <b></b>\n"
            "</ns:a>");
}

TEST(WriterTest, RejectsMismatchedEndTags) {
  std::string out;
  StringSink sink(&out);
  Writer w(&sink, "", "    ");
  EXPECT_EQ(w.EndElement(N("a")).Message(), "xml: end tag </a> without start tag");
  ASSERT_FALSE(w.StartElement(Name{"ns", "a"}));
  EXPECT_EQ(w.EndElement(N("b")).Message(), "xml: end tag </b> does not match start tag <ns:a>");
  // Prefix and local name must both match, so </a> does not close <ns:a>.
  EXPECT_EQ(w.EndElement(N("a")).Message(), "xml: end tag </a> does not match start tag <ns:a>");
  // The rejected start tag must not count as open, or the </ns:a> below would no longer match.
  EXPECT_EQ(w.StartElement(N("")).Message(), "xml: start tag with no name");
  // The writer is still usable after a rejected end tag.
  ASSERT_FALSE(w.EndElement(Name{"ns", "a"}));
  ASSERT_FALSE(w.Flush());
  EXPECT_EQ(out, "<ns:a></ns:a>");
}

class FailingSink : public Sink {
 public:
  base::Error Write(std::string_view data) override {
    writes.emplace_back(data);
    // The size is tested after the append, so the first write succeeds and the failing ones are
    // recorded as well.
    return writes.size() > 1 ? err : nullptr;
  }
  std::vector<std::string> writes;
  base::Error err = base::Error::New("disk full");
};

TEST(WriterTest, BuffersAndKeepsTheFirstSinkError) {
  FailingSink sink;
  // The last argument is the buffer size in bytes. "1234" and "5678" fill it exactly, and a full
  // buffer is kept until more data arrives.
  Writer w(&sink, "", "", 8);
  ASSERT_FALSE(w.CharData("1234"));
  EXPECT_TRUE(sink.writes.empty());
  ASSERT_FALSE(w.CharData("5678"));
  EXPECT_TRUE(sink.writes.empty());
  ASSERT_FALSE(w.CharData("9"));  // buffer full: the first 8 bytes go out
  ASSERT_EQ(sink.writes.size(), 1u);
  EXPECT_EQ(sink.writes[0], "12345678");
  EXPECT_EQ(w.CharData("0123456789"), sink.err);  // flushes "9", which fails
  // After the first failure each call returns that same error without reaching the sink, so the
  // write count stays at 2.
  EXPECT_EQ(w.Comment("x"), sink.err);
  EXPECT_EQ(w.Flush(), sink.err);
  EXPECT_EQ(sink.writes.size(), 2u);
}

TEST(WriterTest, CopiesDecodedTokens) {
  // The input uses spellings the writer does not keep: single quotes come out double, and <y/>
  // comes out as a start and an end tag.
  const std::string doc =
      "<?xml version=\"1.0\"?><!DOCTYPE r><r a='1&amp;2'><!--c--><x>t&lt;</x><y/></r>";
  StringSource src(doc);
  Decoder dec(&src, 1 << 20);
  std::string out;
  StringSink sink(&out);
  Writer w(&sink, "", "    ");
  for (;;) {
    base::Result<const Token*> tok = dec.RawToken();
    if (!tok.ok()) {
      // The end of input arrives as the error kEOF; any other error fails the test.
      ASSERT_EQ(tok.error(), kEOF);
      break;
    }
    ASSERT_FALSE(w.WriteToken(**tok));
  }
  ASSERT_FALSE(w.Flush());
  EXPECT_EQ(out,
            "<?xml version=\"1.0\"?><!DOCTYPE r><r a=\"1&amp;2\"><!--c-->\n"
            "    <x>t&lt;</x>\n"
            "    <y></y>\n"
            "</r>");
}

}  // namespace
}  // namespace xml
