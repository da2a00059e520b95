/*
 * Tests the timings JSON through its public functions. The first test fixes the exact text written
 * and reads it back, the second reads unusual but valid JSON, and the third runs a table of
 * malformed texts and compares whole error messages, including line and column. Changing the
 * wording or the position of an error therefore means changing the table.
 */
#include "timings/json.h"

#include <gtest/gtest.h>

#include <ostream>

namespace timings {

// Lets GoogleTest print a Record readably when a comparison fails. It has to stay in the namespace
// of Record, outside the unnamed one, for argument-dependent lookup to find it.
std::ostream& operator<<(std::ostream& os, const Record& r) {
  return os << "{suite=\"" << r.suite << "\" classname=\"" << r.test.classname << "\" file=\""
            << r.test.file << "\" name=\"" << r.test.test_name << "\" run_time=" << r.test.run_time
            << "}";
}

namespace {

TEST(TimingsJsonTest, EncodesOneRecordPerLineAndReadsItBack) {
  // The run times cover both number forms. 1e-05 is shorter than 0.00001, so it is written with an
  // exponent; 1500000 and 1.5e+06 are equally long, and a tie goes to the plain form. The names
  // cover quotes, a newline, a backslash, a control character and text beyond ASCII.
  const std::vector<Record> records = {
      {"unit", {"tests.test_a", "tests/test_a.py", "test_x", 0.1f}},
      {"unit", {"", "pkg/b", "TestY \"q\"\n", 1e-5f}},
      {"it", {"café ☕", "a\\b", "t\x01", 1.5e6f}},
      {"", {"", "", "", 0}},
  };
  const std::string text = EncodeRecords(records);
  EXPECT_EQ(text,
            "[\n"
            "{\"suite\":\"unit\",\"classname\":\"tests.test_a\",\"file\":\"tests/test_a.py\","
            "\"name\":\"test_x\",\"run_time\":0.1},\n"
            "{\"suite\":\"unit\",\"classname\":\"\",\"file\":\"pkg/b\",\"name\":\"TestY "
            "\\\"q\\\"\\n\",\"run_time\":1e-05},\n"
            "{\"suite\":\"it\",\"classname\":\"café ☕\",\"file\":\"a\\\\b\",\"name\":\"t\\u0001\","
            "\"run_time\":1500000},\n"
            "{\"suite\":\"\",\"classname\":\"\",\"file\":\"\",\"name\":\"\",\"run_time\":0}\n"
            "]\n");
  base::Result<std::vector<Record>> back = DecodeRecords(text, "timings.json");
  ASSERT_TRUE(back.ok()) << back.error().Message();
  // Run times are compared exactly, so this also shows that the shortest text gives back the same
  // float.
  EXPECT_EQ(*back, records);

  EXPECT_EQ(EncodeRecords({}), "[]\n");
  EXPECT_EQ(DecodeRecords("[]\n", "t")->size(), 0u);
  // Bytes that are not UTF-8 become U+FFFD, so that the file stays readable.
  EXPECT_EQ(*DecodeRecords(EncodeRecords({{"s", {"a\xff", "", "", 1}}}), "t"),
            (std::vector<Record>{{"s", {"a\xef\xbf\xbd", "", "", 1}}}));
}

TEST(TimingsJsonTest, ReadsAnyJsonOfTheShape) {
  const std::string text =
      " \r\n\t[ {\n \"run_time\" : 2.5E-1 , \"name\":\"t\\u00e9\\ud83d\\ude00\\/\",\n"
      "\"extra\":{\"a\":[1,-2.5e+3,true,false,null,\"x\\\"\",{}],\"b\":[]},\"file\":\"f\","
      "\"classname\":\"old\",\"classname\":\"c\"} , {} ,{\"suite\":\"s\",\"run_time\":1e-50}]  ";
  base::Result<std::vector<Record>> got = DecodeRecords(text, "t");
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(*got, (std::vector<Record>{{"", {"c", "f", "t\xc3\xa9\xf0\x9f\x98\x80/", 0.25f}},
                                       {"", {"", "", "", 0}},
                                       {"s", {"", "", "", 0}}}));
}

TEST(TimingsJsonTest, MalformedTextSaysWhereAndWhat) {
  struct Case {
    std::string text;
    std::string want;
  };
  // Columns count from 1. In the nesting case the first of the 300 brackets is at column 7 with
  // depth 0, so depth 257, the first one refused, is at column 264. The "1." case expects a number
  // and finds "a number" because the message describes only what the text starts with there.
  const Case kCases[] = {
      {"", "timings.json:1:1: expected '[', found the end of the text"},
      {"{\"a\":1}", "timings.json:1:1: expected '[', found an object"},
      {"[\n{\"name\":\"a\"}\n",
       "timings.json:3:1: expected ',' or ']' after a record, found the end "
       "of the text"},
      {"[{\"name\":\"a\"}] x", "timings.json:1:16: expected the end of the text, found 'x'"},
      {"[1]", "timings.json:1:2: expected a timing record (an object), found a number"},
      {"[{\"name\":1}]", "timings.json:1:10: expected a string for \"name\", found a number"},
      {"[{\"file\":null}]", "timings.json:1:10: expected a string for \"file\", found null"},
      {"[\n{\"run_time\":\"0.5\"}]",
       "timings.json:2:13: expected a number for \"run_time\", found a string"},
      {"[{\"run_time\":01}]", "timings.json:1:15: expected ',' or '}' in a record, found a number"},
      {"[{\"run_time\":1.}]",
       "timings.json:1:14: expected a number for \"run_time\", found a number"},
      {"[{\"run_time\":1e39}]",
       "timings.json:1:14: \"run_time\" is beyond the range of a 32-bit float"},
      {"[{name:\"a\"}]", "timings.json:1:3: expected a key, found 'n'"},
      {"[{\"name\" \"a\"}]", "timings.json:1:10: expected ':' after a key, found a string"},
      {"[{\"name\":\"a\" \"b\"}]",
       "timings.json:1:14: expected ',' or '}' in a record, found a string"},
      {"[{\"name\":\"a}]", "timings.json:1:10: a string without its closing quote"},
      {"[{\"name\":\"a\tb\"}]",
       "timings.json:1:12: a control character in a string must be escaped"},
      {"[{\"name\":\"a\\x\"}]", "timings.json:1:12: an invalid escape in a string"},
      {"[{\"name\":\"\\u12g4\"}]", "timings.json:1:11: an invalid \\u escape in a string"},
      {"[{\"name\":\"\\udc00\"}]", "timings.json:1:11: an unpaired surrogate in a string"},
      {"[{\"name\":\"\\ud800x\"}]", "timings.json:1:11: an unpaired surrogate in a string"},
      {"[{\"name\":\"\xc3\"}]", "timings.json:1:10: invalid UTF-8 in a string"},
      {"[{\"x\":tru}]", "timings.json:1:7: expected a value, found 't'"},
      {"[{\"x\":false,\"name\":true}]",
       "timings.json:1:20: expected a string for \"name\", found a boolean"},
      {"[{\"x\":[1 2]}]", "timings.json:1:10: expected ',' or ']', found a number"},
      {"[{\"x\":" + std::string(300, '[') + std::string(300, ']') + "}]",
       "timings.json:1:264: values nested too deeply"},
      {"[{\"name\":\"a\"},]", "timings.json:1:15: expected a timing record (an object), found ']'"},
      {"[\xff]", "timings.json:1:2: expected a timing record (an object), found byte 0xff"},
  };
  for (const Case& c : kCases) {
    // Adds the input to a failure's output, since the cases share the same assertions.
    SCOPED_TRACE(c.text);
    base::Result<std::vector<Record>> got = DecodeRecords(c.text, "timings.json");
    // Stops here on unexpected success, because there would be no error to read below.
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().Message(), c.want);
  }
}

}  // namespace
}  // namespace timings
