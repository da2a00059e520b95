/*
 * Feeds small and large JUnit documents to Scan and compares what its visitor received, in order,
 * with the cases and errors expected. Most tests go through ScanAll, which runs a scan under the
 * background context with a Recorder and returns the recorded items; BriefAll reduces these to one
 * string each, and OnlyCase insists on a single case. Tables of rows hold the documents, and a
 * SCOPED_TRACE names the row that fails. The tests on stopping and cancelling call Scan
 * themselves, since they need their own source, visitor or context.
 */
#include "junit/scanner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "xml/source.h"

namespace junit {
namespace {

using ::testing::ElementsAre;

// What the consumer saw, in order: a case (copied) or an error's text.
struct Item {
  // Tells which of the two fields below was filled; the other keeps its default value.
  bool is_error = false;
  std::string error;
  Case c;
};

// Short form of an item for comparisons: "E:<text>" or "<classname>|<file>|<name>|<result>".
std::string Brief(const Item& item) {
  // Message, duration and the property fields are not part of the short form, so tests on those
  // must look at the Case itself.
  if (item.is_error) return "E:" + item.error;
  return item.c.class_name + "|" + item.c.file + "|" + item.c.name + "|" +
         std::string(OutcomeName(item.c.result));
}

// Records everything in order; stops after stop_after items when it is set.
class Recorder : public Visitor {
 public:
  // The default can't be reached by a vector's size, so the scan runs to the end of the document.
  // A limit of 0 acts like 1, because the limit is compared only after an item has been added.
  explicit Recorder(size_t stop_after = SIZE_MAX) : stop_after_(stop_after) {}
  bool OnCase(const Case& c) override {
    // The scanner reuses its record for the next case, so the item needs a copy of its own; a kept
    // reference would not stay valid after this call.
    items.push_back(Item{false, "", c});
    // With stop_after 2, the first item gives 1 < 2 and the scan goes on; the second gives 2 < 2,
    // which is false and stops it. Cases and errors count towards the same limit.
    return items.size() < stop_after_;
  }
  bool OnError(const base::Error& err) override {
    items.push_back(Item{true, err.Message(), {}});
    return items.size() < stop_after_;
  }
  std::vector<Item> items;

 private:
  size_t stop_after_;
};

std::vector<Item> ScanAll(std::string_view doc) {
  xml::StringSource src(doc);
  Recorder recorder;
  Scan(base::Context::Background(), &src, recorder);
  // The explicit move matters: items is a member of a local object, not a local itself, so a plain
  // return would copy every recorded case.
  return std::move(recorder.items);
}

std::vector<std::string> BriefAll(std::string_view doc) {
  std::vector<std::string> out;
  for (const Item& item : ScanAll(doc)) out.push_back(Brief(item));
  return out;
}

// The single case of doc (and no errors).
Case OnlyCase(std::string_view doc) {
  std::vector<Item> items = ScanAll(doc);
  if (items.size() != 1 || items[0].is_error) {
    // ASSERT macros need a function that returns void, so this records the failure and returns an
    // empty Case instead. The caller's own checks then run on default values, and items[0] is not
    // touched when the list is empty.
    ADD_FAILURE() << "want one case, got " << items.size() << " items"
                  << (items.empty() ? "" : ", first: " + Brief(items[0]));
    return {};
  }
  return items[0].c;
}

// Pins down where names and files come from and how errors unwind. In the row with invalid
// elements, bogus and other are skipped with their content, but weird ends the case "a" and the
// suites around it as well. The scan resumes at top level, so the end tags of testcase, testsuite
// and testsuites are each reported as stray. Case "b" in between is still read and still gets
// class name S, because the suite's name outlives the unwinding.
TEST(ScannerTest, Structure) {
  struct TestCase {
    const char* name;
    const char* doc;
    std::vector<std::string> want;
  };
  const TestCase kCases[] = {
      {"testsuites root",
       R"(<?xml version="1.0"?><testsuites><testsuite name="S" file="s.go">
            <testcase classname="C" name="a"/><testcase name="b" file="b.go"/>
          </testsuite><testsuite name="T"><testcase name="c" filename="c.py"/></testsuite>
          </testsuites>)",
       {"C|s.go|a|success", "S|b.go|b|success", "T|c.py|c|success"}},
      {"testsuite root, filename of the suite",
       R"(<testsuite name="S" filename="f.rb"><testcase name="a"/></testsuite>)",
       {"S|f.rb|a|success"}},
      {"file wins over filename, empty file falls back",
       R"(<testsuite name="S" file="" filename="suite.rb">
            <testcase name="a" file="x" filename="y"/><testcase name="b" file="" filename="y"/>
            <testcase name="c" classname=""/></testsuite>)",
       {"S|x|a|success", "S|y|b|success", "S|suite.rb|c|success"}},
      {"bare testcase root",
       R"(<testcase classname="C" name="a" time="1"></testcase>)",
       {"C||a|success"}},
      {"comments, instructions, doctype and stray text are ignored",
       "<!DOCTYPE x><!--c-->text<?pi x?><testsuites>junk<!--c--><testsuite name=\"S\">"
       "<properties><property name=\"p\" value=\"v\"/></properties><system-out>o</system-out>"
       "<system-err>e</system-err><testcase name=\"a\">text<!--c--></testcase></testsuite>"
       "</testsuites>",
       {"S||a|success"}},
      {"prefixed names count by local name",
       R"(<j:testsuite j:name="S"><j:testcase j:name="a" name="b"/></j:testsuite>)",
       {"S||b|success"}},
      {"nested suite changes the name and file for the rest of the outer suite",
       R"(<testsuite name="Outer" file="o.go"><testcase name="a"/>
            <testsuite name="Inner" file="i.go"><testcase name="b"/></testsuite>
            <testcase name="c"/></testsuite><testcase name="d"/>)",
       {"Outer|o.go|a|success", "Inner|i.go|b|success", "Inner|i.go|c|success",
        "Inner|i.go|d|success"}},
      {"non-JUnit document",
       "<html><body><p>x</p></body></html>",
       {"E:invalid top level element: html"}},
      {"stray end element",
       "</testsuite><testcase name=\"a\"/>",
       {"E:invalid top level end element: testsuite", "||a|success"}},
      {"invalid elements of suites, suites and cases",
       R"(<testsuites><bogus><x/></bogus><testsuite name="S"><other/><testcase name="a">
            <weird>t</weird></testcase><testcase name="b"/></testsuite></testsuites>)",
       {"E:invalid testsuites element: bogus", "E:invalid testsuite element: other",
        "E:a, invalid testcase element: weird", "E:invalid top level end element: testcase",
        "S||b|success", "E:invalid top level end element: testsuite",
        "E:invalid top level end element: testsuites"}},
      {"truncated inside a suite",
       R"(<testsuites><testsuite name="S"><testcase name="a"/><testcase name="b"><failure>)"
       R"(boom</failure></testcase>)",
       {"S||a|success", "S||b|failure", "E:end of token stream without closing testsuite element"}},
      {"syntax error ends the stream silently",
       R"(<testsuite name="S"><testcase name="a"/><testcase name="b" <</testsuite>)",
       {"S||a|success", "E:end of token stream without closing testsuite element"}},
      {"truncated inside a case, a capture, properties and suites",
       "<testsuites><testsuite><testcase name=\"a\"><properties><property",
       {"E:end of token stream without closing properties element"}},
      {"truncated inside a message",
       "<testcase name=\"a\"><failure>x",
       {"E:a, end of token stream without closing element"}},
      {"truncated inside an open testcase",
       "<testcase name=\"a\">",
       {"E:end of token stream without closing testcase element"}},
      {"truncated inside testsuites",
       "<testsuites>",
       {"E:end of token stream without closing testsuites element"}},
      {"truncated inside a skipped element",
       "<html><p>",
       {"E:end of token stream without closing element"}},
      {"empty input", "", {}},
  };
  for (const TestCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // Compares the whole list, so an extra, missing or reordered item fails the row as surely as a
    // wrong one. EXPECT lets the remaining rows run.
    EXPECT_EQ(BriefAll(c.doc), c.want);
  }
}

// An element inside failure is not skipped the way an unknown child of testcase is. The start of b
// ends case t1 with an error, and the scan goes on at top level right after it, so the end tag of
// b is the first of the stray ones. Case t2 is then read normally and keeps the suite's name.
TEST(ScannerTest, ElementInsideFailureFailsTheCaseAndScanningGoesOn) {
  EXPECT_THAT(BriefAll(R"(<testsuite name="S"><testcase name="t1"><failure message="m">a<b>x</b>)"
                       R"(</failure></testcase><testcase name="t2"/></testsuite>)"),
              ElementsAre("E:t1, unexpected element", "E:invalid top level end element: b",
                          "E:invalid top level end element: failure",
                          "E:invalid top level end element: testcase", "S||t2|success",
                          "E:invalid top level end element: testsuite"));
}

// A time is a number with an optional sign and at most one trailing "s". Whatever doesn't fit as a
// whole gives 0, including "1,5", a leading space, "1.5ss" and the overflowing "1e999".
TEST(ScannerTest, Time) {
  struct TestCase {
    const char* time;
    double want;
  };
  const TestCase kCases[] = {
      {"1.5", 1.5}, {"2s", 2},  {"0.25s", 0.25}, {"1e-3", 0.001}, {"+3", 3},
      {"-2", -2},   {"abc", 0}, {"", 0},         {"1.5ss", 0},    {"s", 0},
      {"1,5", 0},   {" 1", 0},  {"+-1", 0},      {"1e999", 0},
  };
  for (const TestCase& c : kCases) {
    SCOPED_TRACE(c.time);
    // OnlyCase also proves that a bad time is no error: an error item would make it fail. The
    // comparison is exact, so the parsed value must be the very double that the literal gives.
    EXPECT_EQ(OnlyCase(fmt::format(R"(<testcase name="a" time="{}"/>)", c.time)).duration, c.want);
  }
}

// The rows fix the precedence. A failure or error beats a skip in either order, and both replace
// an earlier output result. Between the two output kinds the later one wins, so system-out
// followed by system-err gives kSystemErr.
TEST(ScannerTest, Results) {
  struct TestCase {
    const char* body;
    Outcome want;
  };
  const TestCase kCases[] = {
      {"", Outcome::kSuccess},
      {"<skipped/>", Outcome::kSkipped},
      {"<failure/>", Outcome::kFailure},
      {"<error/>", Outcome::kFailure},
      {"<skipped/><failure/>", Outcome::kFailure},
      {"<failure/><skipped/>", Outcome::kFailure},
      {"<error/><skipped/>", Outcome::kFailure},
      {"<system-out>o</system-out>", Outcome::kSystemOut},
      {"<system-err>e</system-err>", Outcome::kSystemErr},
      {"<system-out>o</system-out><system-err>e</system-err>", Outcome::kSystemErr},
      {"<system-err>e</system-err><system-out>o</system-out>", Outcome::kSystemOut},
      {"<system-out>o</system-out><failure/>", Outcome::kFailure},
      {"<system-out>o</system-out><skipped/>", Outcome::kSkipped},
      {"<properties/>", Outcome::kSuccess},
  };
  for (const TestCase& c : kCases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(OnlyCase(fmt::format(R"(<testcase name="a">{}</testcase>)", c.body)).result, c.want);
  }
}

// The message attribute is left out when the element's text already contains it, compared without
// white space: "a  b c" is found in "trace: abc  and more". Otherwise the attribute, a newline and
// the text are joined. Texts are trimmed piece by piece, and a comment or CDATA section starts a
// new piece, so " a ", " b " and " <c> " become "ab<c>".
TEST(ScannerTest, Messages) {
  struct TestCase {
    const char* name;
    std::string body;
    std::string want;
  };
  const TestCase kCases[] = {
      {"attribute found in the text",
       R"(<failure message="expected 1">expected 1, got 2</failure>)", "expected 1, got 2"},
      {"attribute found ignoring spaces",
       R"(<failure message="a  b c">trace: abc  and more</failure>)", "trace: abc  and more"},
      {"attribute not in the text", R"(<failure message="boom">stack</failure>)", "boom\nstack"},
      {"attribute only", R"(<failure message="boom"/>)", "boom"},
      {"text only, trimmed", "<failure>\n\t  stack trace \n</failure>", "stack trace"},
      {"unicode white space is trimmed", "<skipped>\xC2\xA0why\xE3\x80\x80</skipped>", "why"},
      {"text pieces are trimmed and joined", "<failure> a <!-- c --> b <![CDATA[ <c> ]]></failure>",
       "ab<c>"},
      {"captures are appended without separator",
       R"(<system-out>out</system-out><failure message="m"/><skipped>s</skipped>)", "outms"},
      {"entities are decoded", R"(<failure message="a &lt; b">x &amp; y</failure>)",
       "a < b\nx & y"},
      {"empty", "<failure></failure>", ""},
  };
  for (const TestCase& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(OnlyCase(R"(<testcase name="a">)" + c.body + "</testcase>").message, c.want);
  }
}

// What a summary shows of why a case failed: the first line of its first failure or error.
TEST(ScannerTest, FailureLine) {
  struct TestCase {
    const char* name;
    std::string body;
    std::string want;
  };
  // Has 299 one-byte characters, then a two-byte one in bytes 300 and 301. A cut at exactly 300
  // bytes would split that character, so the expected line ends after the 299 x's.
  const std::string long_line = std::string(kMaxFailureLineBytes - 1, 'x') + "\xC3\xA9tail";
  const TestCase kCases[] = {
      {"the attribute's first line", R"(<failure message="expected 1&#10;got 2">trace</failure>)",
       "expected 1"},
      {"else the text's first line that is not blank",
       "<error>\n  \n  TypeError: x is undefined\n    at f (a.js:3)\n</error>",
       "TypeError: x is undefined"},
      {"the first failure wins",
       R"(<failure message="first"/><error message="second"/>)", "first"},
      {"output and skips are not failures",
       R"(<system-out>noise</system-out><failure message="why"/>)", "why"},
      {"a skip alone", R"(<skipped message="later"/>)", ""},
      {"cut without splitting a character", "<failure message=\"" + long_line + "\"/>",
       std::string(kMaxFailureLineBytes - 1, 'x')},
  };
  for (const TestCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // The prefix and suffix put each body into a case of its own, so "first failure" means the
    // first within one case.
    EXPECT_EQ(OnlyCase(R"(<testcase name="a">)" + c.body + "</testcase>").failure, c.want);
  }
}

// The cap is 1048576 - 1025 = 1047551 bytes. The over-long text is one byte more, which still lies
// below the tokenizer's limit of 1048576, so it is the message cap that drops it and not the
// tokenizer.
TEST(ScannerTest, MessageSizeCap) {
  const std::string at_cap(kMaxMessageBytes, 'x');
  // A different letter from at_cap, so that text kept by mistake can't pass for the expected one.
  const std::string over_cap(kMaxMessageBytes + 1, 'y');
  struct TestCase {
    const char* name;
    std::string body;
    std::string want;
  };
  // In the third row, attribute, newline and text are one piece of 4 + 1 + 1047551 bytes, so the
  // attribute is lost along with the text; in the second the text is too long by itself and only
  // it goes. In the fourth, the first piece leaves ten bytes free, the ten digits fill them
  // exactly, and the "z" no longer fits.
  const TestCase kCases[] = {
      {"text at the cap is kept", "<failure>" + at_cap + "</failure>", at_cap},
      {"text over the cap is left out, the attribute stays",
       "<failure message=\"boom\">  " + over_cap + "  </failure>", "boom"},
      {"text at the cap plus an attribute is too long as a whole",
       "<failure message=\"boom\">" + at_cap + "</failure>", ""},
      {"a later smaller piece still fits",
       "<system-out>" + at_cap.substr(10) +
           "</system-out><failure>0123456789</failure>"
           "<skipped>z</skipped>",
       at_cap.substr(10) + "0123456789"},
      {"pieces of one capture: an over-long piece is dropped, later ones kept",
       "<system-out>ab<![CDATA[" + over_cap + "]]>cd</system-out>", "abcd"},
  };
  for (const TestCase& c : kCases) {
    SCOPED_TRACE(c.name);
    Case got = OnlyCase(R"(<testcase name="a">)" + c.body + "</testcase>");
    // Sizes are compared first and the contents inside EXPECT_TRUE, so a mismatch prints two
    // numbers and not two strings of a megabyte each.
    EXPECT_EQ(got.message.size(), c.want.size());
    EXPECT_TRUE(got.message == c.want);
  }
}

// Case "b" has no properties and stands between two that do, so a value carried over from "a"
// would show there. Neither the nested element nor the unknown one may raise an error. A rerun
// attempt that is not a number leaves 0, and "+7" reads as 7.
TEST(ScannerTest, PropertiesBelongToTheirCase) {
  std::vector<Item> items = ScanAll(R"(<testsuite name="S">
      <testcase name="a"><properties>
        <property name="com.tarnwick.test-atom" value="pkg/a"/>
        <property name="other" value="x"><nested/></property>
        <property name="com.tarnwick.rerun-attempt" value="2"/>
        <unknown/>
      </properties></testcase>
      <testcase name="b"/>
      <testcase name="c"><properties>
        <property name="com.tarnwick.rerun-attempt" value="two"/>
        <property name="com.tarnwick.test-atom" value="first"/>
        <property name="com.tarnwick.test-atom" value="last"/>
      </properties></testcase>
      <testcase name="d"><properties><property name="com.tarnwick.rerun-attempt" value="+7"/>)"
                                    R"(</properties></testcase></testsuite>)");
  // Must be an ASSERT: the lines below index items 0 to 3, and an error among them would shift the
  // cases.
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].c.test_atom, "pkg/a");
  EXPECT_EQ(items[0].c.rerun_attempt, 2);
  EXPECT_EQ(items[1].c.test_atom, "");
  EXPECT_EQ(items[1].c.rerun_attempt, 0);
  // The property occurs twice in case "c", with values "first" and "last"; the later one replaces
  // the earlier.
  EXPECT_EQ(items[2].c.test_atom, "last");
  EXPECT_EQ(items[2].c.rerun_attempt, 0);
  EXPECT_EQ(items[3].c.rerun_attempt, 7);
}

// Attributes are matched by local name, so x:name and name set the same field, and the one that
// comes later in the tag wins.
TEST(ScannerTest, RepeatedAttributeKeepsTheLast) {
  Case c = OnlyCase(R"(<testcase name="a" x:name="b" classname="C"/>)");
  EXPECT_EQ(c.name, "b");
}

// The first case sets each field checked below to something other than its default. Two bare cases
// follow it, since the scanner has one record for all of them and a field that isn't reset would
// leak from "a".
TEST(ScannerTest, EveryFieldIsClearedBetweenCases) {
  std::vector<Item> items = ScanAll(R"(<testsuite name="S">
      <testcase classname="C" name="a" file="f" time="3"><failure message="m">t</failure>
        <properties><property name="com.tarnwick.test-atom" value="x"/>
        <property name="com.tarnwick.rerun-attempt" value="1"/></properties></testcase>
      <testcase name="b"/><testcase name="c"/></testsuite>)");
  ASSERT_EQ(items.size(), 3u);
  // Starts at 1 to pass over the case that has the values.
  for (size_t i = 1; i < 3; ++i) {
    const Case& c = items[i].c;
    // Not empty but "S": without a classname the suite's name is used again, in place of the "C"
    // of the case before.
    EXPECT_EQ(c.class_name, "S");
    EXPECT_EQ(c.file, "");
    EXPECT_EQ(c.result, Outcome::kSuccess);
    EXPECT_EQ(c.duration, 0);
    EXPECT_EQ(c.message, "");
    EXPECT_EQ(c.failure, "");
    EXPECT_EQ(c.test_atom, "");
    EXPECT_EQ(c.rerun_attempt, 0);
  }
}

// A scanner that recursed for each open element would use a stack frame per level and overflow
// here, both in the suites and in the skipped elements.
TEST(ScannerTest, DeepNestingDoesNotExhaustTheStack) {
  std::string doc;
  constexpr int kDepth = 200000;
  for (int i = 0; i < kDepth; ++i) doc += "<testsuite name=\"s\">";
  doc += "<testcase name=\"a\"/>";
  for (int i = 0; i < kDepth; ++i) doc += "</testsuite>";
  // These are never closed. The first x starts a skip that takes in all the others, so the whole
  // run gives one end-of-stream error and no error about an invalid top level element.
  for (int i = 0; i < kDepth; ++i) doc += "<x>";
  EXPECT_THAT(BriefAll(doc),
              ElementsAre("s||a|success", "E:end of token stream without closing element"));
}

TEST(ScannerTest, ManyCasesArriveInOrderAndIntact) {
  constexpr int kCount = 20000;
  std::string doc = "<testsuites><testsuite name=\"S\">";
  for (int i = 0; i < kCount; ++i) {
    doc += fmt::format(R"(<testcase classname="C{}" name="n{}" time="{}">)", i, i, i);
    // The attribute, such as "m3", does not occur in "text 3", so the expected message is "m3", a
    // newline and "text 3".
    if (i % 3 == 0) doc += fmt::format(R"(<failure message="m{}">text {}</failure>)", i, i);
    doc += "</testcase>";
  }
  doc += "</testsuite></testsuites>";
  std::vector<Item> items = ScanAll(doc);
  // Guards the indexing in the loop below. The ASSERTs inside that loop stop at the first wrong
  // case and so avoid thousands of failures after one shift.
  ASSERT_EQ(items.size(), static_cast<size_t>(kCount));
  for (int i = 0; i < kCount; ++i) {
    const Case& c = items[i].c;
    ASSERT_EQ(c.class_name, fmt::format("C{}", i));
    ASSERT_EQ(c.name, fmt::format("n{}", i));
    ASSERT_EQ(c.duration, i);
    ASSERT_EQ(c.result, i % 3 == 0 ? Outcome::kFailure : Outcome::kSuccess);
    ASSERT_EQ(c.message, i % 3 == 0 ? fmt::format("m{}\ntext {}", i, i) : "");
  }
}

// A source that hands out its document in small pieces and counts what was asked of it.
class CountingSource : public xml::Source {
 public:
  explicit CountingSource(std::string doc) : doc_(std::move(doc)) {}
  base::Result<size_t> Read(char* buf, size_t n) override {
    // A read gives at most 64 bytes, however much is asked for, so tokens get split between reads.
    // Since at_ never passes the size, the subtraction can't wrap, and at the end of the document
    // the result is 0.
    const size_t take = std::min({n, size_t{64}, doc_.size() - at_});
    std::memcpy(buf, doc_.data() + at_, take);
    at_ += take;
    return take;
  }
  // Bytes handed out, which includes what the tokenizer has buffered but not yet used.
  size_t consumed() const { return at_; }

 private:
  std::string doc_;
  size_t at_ = 0;
};

// A large document: the scan is far from its end when it is stopped.
std::string LargeDoc() {
  // Each case takes at least 21 bytes, so the document is over a megabyte, far more than the 8192
  // bytes a stopped scan may have taken.
  std::string doc = "<testsuite name=\"S\">";
  for (int i = 0; i < 50000; ++i) doc += fmt::format(R"(<testcase name="n{}"/>)", i);
  return doc + "</testsuite>";
}

TEST(ScannerTest, VisitorStopsTheScanAndNothingMoreIsRead) {
  // Hides junit::Case inside this test; here Case is a table row.
  struct Case {
    const char* name;
    std::string doc;
    size_t stop_after;
    std::vector<std::string> want;
  };
  // In the second row, b would raise an error of its own, so a scan that went on for even one more
  // element after the stop would show it in the list.
  const Case kCases[] = {
      {"after a case", LargeDoc(), 2, {"S||n0|success", "S||n1|success"}},
      {"after an error",
       "<a/><b/>" + LargeDoc(),
       1,
       {"E:invalid top level element: a"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    CountingSource src(c.doc);
    Recorder recorder(c.stop_after);
    Scan(base::Context::Background(), &src, recorder);
    std::vector<std::string> got;
    for (const Item& item : recorder.items) got.push_back(Brief(item));
    EXPECT_EQ(got, c.want);
    // The tokenizer reads ahead by a buffer at most.
    EXPECT_LT(src.consumed(), size_t{8192});
  }
}

TEST(ScannerTest, CancelledContextEndsTheScanWithItsError) {
  const std::string doc = LargeDoc();
  xml::StringSource src(doc);
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  // A local class can't use the variables of the function around it, so the cancel function is
  // handed over through a member of its own.
  struct CancelAfterFirst : Visitor {
    std::function<void()> cancel;
    int cases = 0;
    std::vector<std::string> errors;
    bool OnCase(const junit::Case&) override {
      // Cancels from inside the callback yet returns true, so that it is the context and not the
      // visitor that ends the scan. Some more cases may arrive before the context is next checked.
      if (++cases == 1) cancel();
      return true;
    }
    bool OnError(const base::Error& err) override {
      errors.push_back(err.Message());
      EXPECT_EQ(err, base::kCanceled);
      return true;
    }
  } visitor;
  visitor.cancel = cancel;
  Scan(ctx, &src, visitor);
  // The context is looked at every few dozen tokens.
  EXPECT_LT(visitor.cases, 100);
  // Exactly one error: the suite that was still open adds no end-of-stream error to that of the
  // context.
  EXPECT_EQ(visitor.errors, std::vector<std::string>{"context canceled"});
}

TEST(ScannerTest, JsonForm) {
  Case c;
  c.class_name = "C";
  c.name = "n";
  c.result = Outcome::kFailure;
  c.duration = 1.5;
  c.message = "m";
  c.rerun_attempt = 2;
  c.test_atom = "a";
  // nlohmann::json sorts the keys of an object by default, so the text is stable and its order is
  // alphabetical, not that of the struct. File is empty here and therefore absent.
  EXPECT_EQ(nlohmann::json(c).dump(),
            R"({"classname":"C","message":"m","name":"n","rerun_attempt":2,"result":"failure",)"
            R"("run_time":1.5,"test_atom":"a"})");
  c.file = "f.go";
  EXPECT_EQ(nlohmann::json(c)["file"], "f.go");
}

}  // namespace
}  // namespace junit
