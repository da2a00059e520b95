/*
 * Pins the exact bytes a console Handler writes for a Record. The output tests put a Handler over
 * in-memory buffers, pass it hand-made Records stamped with FixedTime and compare whole buffer
 * contents, so a wrong colour, arrow, space or stream shows up as a mismatch. Handle is called
 * directly, with no Logger in front, so the level filter behind Enabled has a test of its own.
 * Buffers accumulate what they receive, which is why the table-driven tests make new ones for each
 * row.
 */
#include "console/handler.h"

#include <gtest/gtest.h>

#include <ctime>

namespace console {
namespace {

using namespace std::chrono_literals;

constexpr char kBlue[] = "\x1b[0;34m";
constexpr char kRed[] = "\x1b[0;31m";
constexpr char kReset[] = "\x1b[0m";

// 12:03:04.567 local time on an ordinary day (no daylight-saving change near it).
std::chrono::system_clock::time_point FixedTime() {
  std::tm tm{};
  // tm_year counts from 1900 and tm_mon from 0, so month 4 is May.
  tm.tm_year = 2024 - 1900;
  tm.tm_mon = 4;
  tm.tm_mday = 6;
  tm.tm_hour = 12;
  tm.tm_min = 3;
  tm.tm_sec = 4;
  // A negative value lets mktime work out whether daylight-saving time applies, so the wall clock
  // reads 12:03:04 in the zone the test runs in.
  tm.tm_isdst = -1;
  // The extra 900us makes the fraction .5679 while the tests expect .567: milliseconds are cut
  // off, where rounding would print .568.
  return std::chrono::system_clock::from_time_t(std::mktime(&tm)) + 567ms + 900us;
}

// Allocates a new cell per call, so two counters are separate cells even when their numbers match.
CommandCounter Counter(uint64_t n) { return std::make_shared<const uint64_t>(n); }

class HandlerTest : public ::testing::Test {
 protected:
  // GoogleTest constructs a new fixture object for each test, so both buffers start empty.
  std::shared_ptr<BufferWriter> stdout_ = std::make_shared<BufferWriter>();
  std::shared_ptr<BufferWriter> stderr_ = std::make_shared<BufferWriter>();
};

TEST_F(HandlerTest, LevelsChooseColourArrowAndStream) {
  struct Case {
    // A plain int, so that rows can also hold values between the standard levels; it is cast to
    // Level when the Record is built.
    int level;
    bool verbose;
    std::string want_out;
    std::string want_err;
  };
  const std::string ts = "12:03:04.567 ";
  const std::string blue = kBlue, red = kRed, reset = kReset;
  // The row with level -4 and verbose off still expects a line: Handle does not apply the
  // handler's own level, so callers must ask Enabled first, as Logger does. Verbose mode changes a
  // line just by the timestamp, which stands before the colour sequence.
  const Case kCases[] = {
      {0, false, blue + "==>" + reset + " msg\n", ""},
      {-4, false, blue + "-->" + reset + " msg\n", ""},
      {4, false, red + "-->" + reset + " msg\n", ""},
      {8, false, "", red + "==>" + reset + " msg\n"},
      {0, true, ts + blue + "==>" + reset + " msg\n", ""},
      {-4, true, ts + blue + "-->" + reset + " msg\n", ""},
      {4, true, ts + red + "-->" + reset + " msg\n", ""},
      {8, true, "", ts + red + "==>" + reset + " msg\n"},
      // Levels between the standard ones print nothing.
      {2, true, "", ""},
      {-3, true, "", ""},
      {12, false, "", ""},
  };
  for (const auto& c : kCases) {
    // Names the row in a failure message; without it all rows would report the same source line.
    SCOPED_TRACE(testing::Message() << "level " << c.level << " verbose " << c.verbose);
    auto out = std::make_shared<BufferWriter>();
    auto err = std::make_shared<BufferWriter>();
    // There is no separate verbose flag: a handler at debug level is the one that prints
    // timestamps.
    Handler h(out, err, c.verbose ? Level::kDebug : Level::kInfo);
    h.Handle(Record{FixedTime(), static_cast<Level>(c.level), "msg", {}});
    EXPECT_EQ(c.want_out, out->Contents());
    EXPECT_EQ(c.want_err, err->Contents());
  }
}

TEST_F(HandlerTest, WithoutColourLinesHoldNoEscapeSequence) {
  struct Case {
    int level;
    bool verbose;
    std::vector<Attribute> attrs;
    std::string want_out;
    std::string want_err;
  };
  const Case kCases[] = {
      {0, false, {}, "==> msg\n", ""},
      {-4, true, {}, "12:03:04.567 --> msg\n", ""},
      {4, false, {{"k", 1}}, "--> msg: k=1\n", ""},
      {8, false, {}, "", "==> msg\n"},
      {0, true, {{"attr", Attr{Counter(7)}}}, "12:03:04.567 [7]==> msg\n", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << "level " << c.level << " verbose " << c.verbose);
    auto out = std::make_shared<BufferWriter>();
    auto err = std::make_shared<BufferWriter>();
    Handler h(out, err, c.verbose ? Level::kDebug : Level::kInfo, /*colour=*/false);
    h.Handle(Record{FixedTime(), static_cast<Level>(c.level), "msg", c.attrs});
    EXPECT_EQ(c.want_out, out->Contents());
    EXPECT_EQ(c.want_err, err->Contents());
  }
  // Derived handlers keep it off.
  auto out = std::make_shared<BufferWriter>();
  // One buffer serves as both streams, so a line sent to either would show up in the comparison.
  Handler h(out, out, Level::kInfo, /*colour=*/false);
  // The expected line has neither k=1 here nor g below: derived handlers drop what they are given
  // but keep the colour setting.
  h.WithAttrs({{"k", 1}}).Handle(Record{FixedTime(), Level::kWarn, "w", {}});
  h.WithGroup("g").Handle(Record{FixedTime(), Level::kWarn, "w", {}});
  EXPECT_EQ("--> w\n--> w\n", out->Contents());
}

TEST_F(HandlerTest, AttributesAndCounter) {
  struct Case {
    std::string name;
    std::vector<Attribute> attrs;
    std::string want;  // line after the colour sequence
  };
  const std::string reset = kReset;
  // Attributes are taken from left to right until an empty one or one with the key "attr". With
  // k=1, attr, j=x the line shows [3] and k=1 but not j. A value of the wrong type under "attr"
  // prints no counter and still ends the list, while an Attr under another key prints like an
  // ordinary value, as a={7}. An attribute counts as empty by its missing value, not by its text:
  // an empty key with an empty string prints as "=".
  const Case kCases[] = {
      {"plain attributes", {{"k", 1}, {"j", "x"}}, "==>" + reset + " msg: k=1 j=x\n"},
      {"counter", {{"attr", Attr{Counter(7)}}}, "[7]==>" + reset + " msg\n"},
      {"attr ends the list",
       {{"k", 1}, {"attr", Attr{Counter(3)}}, {"j", "x"}},
       "[3]==>" + reset + " msg: k=1\n"},
      {"empty attribute ends the list",
       {{"k", 1}, {}, {"attr", Attr{Counter(3)}}},
       "==>" + reset + " msg: k=1\n"},
      {"attr that is not an Attr", {{"attr", 5}, {"j", "x"}}, "==>" + reset + " msg\n"},
      {"Attr without a cell", {{"attr", Attr{}}}, "==>" + reset + " msg\n"},
      {"Attr under another key", {{"a", Attr{Counter(7)}}}, "==>" + reset + " msg: a={7}\n"},
      {"empty text value is not empty", {{"", ""}, {"k", 2.5}}, "==>" + reset + " msg: = k=2.5\n"},
      {"typed values",
       {{"d", 1500ms}, {"b", false}, {"e", base::Error::New("bad")}},
       "==>" + reset + " msg: d=1.5s b=false e=bad\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto out = std::make_shared<BufferWriter>();
    Handler h(out, out, Level::kInfo);
    h.Handle(Record{FixedTime(), Level::kInfo, "msg", c.attrs});
    // The rows leave out the leading colour because all of them log at info level, which is blue.
    EXPECT_EQ(kBlue + c.want, out->Contents());
  }
}

TEST_F(HandlerTest, VerboseDebugLineWithCounter) {
  Handler h(stdout_, stderr_, Level::kDebug);
  h.Handle(
      Record{FixedTime(), Level::kDebug, "ran 2 test atoms in 1s", {{"attr", Attr{Counter(3)}}}});
  // Fixes the order of the prefix parts: timestamp, colour, counter, arrow, reset. The counter
  // lies inside the coloured part and the timestamp outside it.
  EXPECT_EQ(std::string("12:03:04.567 ") + kBlue + "[3]-->" + kReset + " ran 2 test atoms in 1s\n",
            stdout_->Contents());
}

TEST_F(HandlerTest, CounterShowsTheCellItWasGiven) {
  // Command execution replaces the cell for every command; a line made with the old cell keeps
  // the old number.
  CommandCounter cell = Counter(1);
  Attr attr{cell};
  // Reassigns the local pointer to a new cell; attr still shares ownership of the first one, so
  // the first line below must show [1].
  cell = Counter(2);
  Handler h(stdout_, stderr_, Level::kInfo);
  h.Handle(Record{FixedTime(), Level::kInfo, "a", {{"attr", attr}}});
  h.Handle(Record{FixedTime(), Level::kInfo, "b", {{"attr", Attr{cell}}}});
  EXPECT_EQ(std::string(kBlue) + "[1]==>" + kReset + " a\n" + kBlue + "[2]==>" + kReset + " b\n",
            stdout_->Contents());
}

TEST_F(HandlerTest, DerivedHandlersAreEqual) {
  Handler base(stdout_, stderr_, Level::kDebug);
  const std::vector<Attribute> attrs = {{"k", 1}};
  const Handler with_attrs = base.WithAttrs(attrs);
  const Handler with_group = base.WithGroup("g");
  // Both derived handlers log the same error to the base handler's writers, so stderr_ must hold
  // two identical lines, timestamps included.
  for (const Handler* h : {&with_attrs, &with_group}) {
    EXPECT_EQ(Level::kDebug, h->level());
    h->Handle(Record{FixedTime(), Level::kError, "e", {}});
  }
  const std::string line = std::string("12:03:04.567 ") + kRed + "==>" + kReset + " e\n";
  EXPECT_EQ(line + line, stderr_->Contents());
  EXPECT_EQ("", stdout_->Contents());
}

TEST_F(HandlerTest, Enabled) {
  Handler quiet(stdout_, stderr_, Level::kInfo);
  Handler verbose(stdout_, stderr_, Level::kDebug);
  EXPECT_FALSE(quiet.Enabled(Level::kDebug));
  // Levels compare as numbers, so a value without a name of its own is refused as soon as it lies
  // below the threshold; the threshold itself is accepted.
  EXPECT_FALSE(quiet.Enabled(static_cast<Level>(-1)));
  EXPECT_TRUE(quiet.Enabled(Level::kInfo));
  EXPECT_TRUE(quiet.Enabled(Level::kError));
  EXPECT_TRUE(verbose.Enabled(Level::kDebug));
  EXPECT_FALSE(verbose.Enabled(static_cast<Level>(-5)));
}

}  // namespace
}  // namespace console
