/*
 * Runs the platform coverage decoder and compares the maps it builds, or the errors it returns,
 * with exact expected text. The two table-driven tests pass JSON to ParseContent, while the last
 * one writes files into a temporary tree and goes through Parse. Render flattens a result into
 * strings such as "t1 > a: 3=1", which read as test, source file, then line=count. Failures are
 * looked at both as message text and as the ParseError wrapped around the cause.
 */
#include "coverage/platform_json.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "coverage/test_util.h"
#include "workspace/test_util.h"

namespace coverage::platform {
namespace {

using ::testing::ElementsAre;
using testing::Render;

TEST(PlatformJsonTest, Content) {
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::string> want;
  };
  const Case kCases[] = {
      {"one spec file",
       R"({"src/a.js": {"spec/a.spec.js|run": [1, 2]}})",
       {"spec/a.spec.js > src/a.js: 1=1 2=1"}},
      {"names joined by !!",
       R"({"src/a.js": {"t1!!t2|run": [3]}})",
       {"t1 > src/a.js: 3=1", "t2 > src/a.js: 3=1"}},
      {"empty names between !! are dropped",
       R"({"a": {"!!t1!!!!t2!!|run": [3]}})",
       {"t1 > a: 3=1", "t2 > a: 3=1"}},
      {"file and title",
       R"({"src/a.js": {"spec/a.spec.js::adds two numbers|run": [5]}})",
       {"spec/a.spec.js > src/a.js: 5=1"}},
      {":: only before the first", R"({"a": {"f.js::x::y|run": [5]}})", {"f.js > a: 5=1"}},
      {"!! wins over ::",
       R"({"a": {"f.js::x!!g.js::y|run": [5]}})",
       {"f.js::x > a: 5=1", "g.js::y > a: 5=1"}},
      {"| inside the spec", R"({"a": {"x|y|run": [1]}})", {"x|y > a: 1=1"}},
      {"keys not ending in |run are ignored",
       R"({"a": {"t|skip": [1], "t|run|x": [2], "|run": [3], "run": [4], "t|Run": [5]}})",
       {}},
      {"files and tests add up",
       R"({"a": {"t1|run": [3, 1, 3], "t1::x|run": [4]}, "b": {"t1|run": [9], "t2|run": [1]}})",
       {"t1 > a: 1=1 3=1 4=1", "t1 > b: 9=1", "t2 > b: 1=1"}},
      {"no lines",
       R"({"a": {"t|run": [], "u|run": null}, "b": null, "c": {}})",
       {"t > a: ", "u > a: "}},
      {"negative and large line numbers",
       R"({"a": {"t|run": [-1, 9223372036854775807]}})",
       {"t > a: -1=1 9223372036854775807=1"}},
      {"null", "null", {}},
      {"empty object", " {} ", {}},
      {"content after the value is not read",
       "{\"a\": {\"t|run\": [1]}} {\"b\": oops",
       {"t > a: 1=1"}},
      {"escapes in names",
       R"({"src\/\u00e9.js": {"t\"1|run": [1]}})",
       {"t\"1 > src/\u00e9.js: 1=1"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    base::Result<TestCoverage> tests = ParseContent(c.content, "cov.json");
    // Fatal, because the dereference below needs a value; it ends the whole test, so later rows do
    // not run.
    ASSERT_TRUE(tests.ok()) << tests.error().Message();
    EXPECT_EQ(Render(*tests), c.want);
  }
}

TEST(PlatformJsonTest, Errors) {
  struct Case {
    std::string content;
    std::string want;
  };
  // 2.0 is refused although it is whole, because the parser reports it as a float, and
  // 9223372036854775808 because it is one above the int64_t maximum. The "t|skip" row shows that a
  // key whose lines are dropped still has its array checked. A syntax error's column can lie past
  // the text: "nul" has three bytes and fails at column 4.
  const Case kCases[] = {
      {R"({"a": {"t|run": [1.5]}})", R"(line numbers of "t|run" in "a" must be integers, got 1.5)"},
      {R"({"a": {"t|run": [1, 2.0]}})",
       R"(line numbers of "t|run" in "a" must be integers, got 2.0)"},
      {R"({"a": {"t|run": ["3"]}})",
       R"(line numbers of "t|run" in "a" must be integers, got a string)"},
      {R"({"a": {"t|skip": [null]}})",
       R"(line numbers of "t|skip" in "a" must be integers, got null)"},
      {R"({"a": {"t|run": [[1]]}})",
       R"(line numbers of "t|run" in "a" must be integers, got an array)"},
      {R"({"a": {"t|run": [9223372036854775808]}})",
       R"(line number 9223372036854775808 of "t|run" in "a" is out of range)"},
      {R"({"a": {"t|run": 3}})", R"(the lines of "t|run" in "a" must be an array, got a number)"},
      {R"({"a": {"t|run": {}}})", R"(the lines of "t|run" in "a" must be an array, got an object)"},
      {R"({"a": [1]})", R"(the test keys of "a" must be an object, got an array)"},
      {R"({"a": true})", R"(the test keys of "a" must be an object, got a boolean)"},
      {R"([{"a": {}}])", "expected an object of source files, got an array"},
      {R"("a")", "expected an object of source files, got a string"},
      {"{\"a\": {\"t|run\": [1,",
       "parse error at line 1, column 20: syntax error while parsing "
       "value - unexpected end of input; expected '[', '{', or a "
       "literal"},
      {"{\"a\" {}}",
       "parse error at line 1, column 6: syntax error while parsing object separator "
       "- unexpected '{'; expected ':'"},
      {"nul",
       "parse error at line 1, column 4: syntax error while parsing value - invalid "
       "literal; last read: 'nul'"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.content);
    // The path is only cleaned and stored in the error, not opened.
    base::Result<TestCoverage> tests = ParseContent(c.content, "out/./cov.json");
    ASSERT_FALSE(tests.ok());
    // An exact match, so the wrapper must not add the path or type to the message.
    EXPECT_EQ(tests.error().Message(), c.want);
    auto parse_error = base::As<ParseError>(tests.error());
    ASSERT_NE(parse_error, nullptr);
    EXPECT_EQ(parse_error->filename, "out/cov.json");
    EXPECT_EQ(parse_error->coverage_type, "tarnwick-coverage");
  }
}

TEST(PlatformJsonTest, Files) {
  workspace::testing::TempTree tree;
  tree.Write("empty.json", "");
  // All four characters that SkipSpace accepts, so the input runs out before the parser starts.
  tree.Write("blank.json", " \n\t\r\n");
  // Opening a directory for reading succeeds and only the read fails, which tests an error after
  // Open.
  tree.Mkdir("dir.json");
  // Large enough for many reads, so that tokens cross the chunk boundaries.
  std::string big = "{";
  std::vector<std::string> want;
  for (int f = 0; f < 30; ++f) {
    big += fmt::format("{}\"src/file{:02}.js\": {{\"spec/f{:02}.spec.js|run\": [", f ? ", " : "", f,
                       f);
    std::string lines;
    for (int l = 1; l <= 3000; ++l) {
      // Elements after the first take eight bytes, so a source file has about 24 KB and all 30
      // about 720 KB, nearly three times ChunkInput's buffer.
      big += fmt::format("{}{}", l > 1 ? ", " : "", 100000 + l);
      lines += fmt::format("{}{}=1", l > 1 ? " " : "", 100000 + l);
    }
    big += "]}";
    want.push_back(fmt::format("spec/f{:02}.spec.js > src/file{:02}.js: {}", f, f, lines));
  }
  big += "}";
  tree.Write("big.json", big);

  base::Result<TestCoverage> tests = Parse(tree.Path("big.json"));
  ASSERT_TRUE(tests.ok()) << tests.error().Message();
  EXPECT_EQ(Render(*tests), want);

  for (const char* file : {"empty.json", "blank.json"}) {
    SCOPED_TRACE(file);
    tests = Parse(tree.Path(file));
    ASSERT_FALSE(tests.ok());
    EXPECT_EQ(tests.error().Message(), "file is empty");
    // The sentinel must stay visible through the ParseError, so that callers can tell an empty
    // report from a malformed one.
    EXPECT_TRUE(base::Is(tests.error(), kErrFileEmpty));
    auto parse_error = base::As<ParseError>(tests.error());
    ASSERT_NE(parse_error, nullptr);
    EXPECT_EQ(parse_error->filename, tree.Path(file));
    EXPECT_EQ(parse_error->coverage_type, "tarnwick-coverage");
  }
  EXPECT_TRUE(base::Is(ParseContent("", "x.json").error(), kErrFileEmpty));

  // The expected message holds only if "missing/.." is removed as text before the open.
  tests = Parse(tree.path() + "//missing/../missing.json");
  ASSERT_FALSE(tests.ok());
  EXPECT_EQ(tests.error().Message(),
            "open " + tree.Path("missing.json") + ": no such file or directory");
  EXPECT_TRUE(base::Is(tests.error(), base::kErrNotExist));
  ASSERT_NE(base::As<ParseError>(tests.error()), nullptr);
  EXPECT_EQ(base::As<ParseError>(tests.error())->filename, tree.Path("missing.json"));

  // The read fails while ChunkInput is being constructed, leaving it without bytes. Decode has to
  // check the read error before it reports an empty file, or this would come out as kErrFileEmpty.
  tests = Parse(tree.Path("dir.json"));
  ASSERT_FALSE(tests.ok());
  EXPECT_EQ(tests.error().Message(), "read " + tree.Path("dir.json") + ": is a directory");
  EXPECT_NE(base::As<ParseError>(tests.error()), nullptr);
}

}  // namespace
}  // namespace coverage::platform
