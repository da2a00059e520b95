/*
 * Checks the LCOV reader on content in memory and on files in a temporary tree, comparing rendered
 * coverage or the whole error message. The content tests fix how SF, DA and end_of_record lines
 * build records and how bad DA lines are reported. The file tests cover what depends on real
 * reads: the line length limit, lines that cross chunk boundaries, and open and read errors.
 */
#include "coverage/lcov.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "coverage/reader.h"
#include "coverage/test_util.h"
#include "workspace/test_util.h"

namespace coverage::lcov {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::Render;

TEST(LcovTest, Content) {
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::string> want;
  };
  const Case kCases[] = {
      {"records",
       "TN:\nSF:src/a.js\nFN:1,f\nFNDA:3,f\nDA:1,1\nDA:2,4,abc123\nLF:2\nLH:2\nend_of_record\n"
       "SF:src/b.js\nDA:7,1\nBRDA:7,0,0,1\nend_of_record\n",
       {"src/a.js: 1=1 2=4", "src/b.js: 7=1"}},
      {"later entry wins, zero not recorded",
       "SF:src/a.js\nDA:3,2\nDA:4,0\nDA:3,5\nend_of_record\n",
       {"src/a.js: 3=5"}},
      {"a later zero leaves the line", "SF:a\nDA:3,2\nDA:3,0\nend_of_record\n", {"a: 3=2"}},
      {"two records of one file add up",
       "SF:a\nDA:1,1\nDA:2,1\nend_of_record\nSF:b\nDA:1,1\nend_of_record\nSF:a\nDA:2,2\nDA:3,1\n"
       "end_of_record\n",
       {"a: 1=1 2=3 3=1", "b: 1=1"}},
      {"last record without end_of_record",
       "SF:a\nDA:1,1\nend_of_record\nSF:b\nDA:2,2",
       {"a: 1=1", "b: 2=2"}},
      {"lines out of order", "SF:a\nDA:9,1\nDA:2,2\nDA:5,3\n", {"a: 2=2 5=3 9=1"}},
      {"white space and blank lines",
       "\n  SF: src/a.js \n\t\n DA:1,2\t\n\n  end_of_record  \n",
       {" src/a.js: 1=2"}},
      {"unicode white space", "\u00a0SF:a\u3000\nDA:1,1\u2028\n", {"a: 1=1"}},
      {"signs", "SF:a\nDA:+4,+2\nDA:5,-1\nDA:-1,3\n", {"a: -1=3 4=2"}},
      {"a later SF replaces the name", "SF:a\nSF:b\nDA:1,1\nend_of_record\n", {"b: 1=1"}},
      {"a file without lines stays", "SF:a\nend_of_record\n", {"a: "}},
      {"lines without a file go under the empty path", "DA:1,1\nend_of_record\n", {": 1=1"}},
      {"a record of nothing is dropped", "SF:\nDA:1,0\nend_of_record\nend_of_record\n", {}},
      {"only test names", "TN:one\nTN:two\n", {}},
      {"empty", "", {}},
      {"lines without a colon and unknown types",
       "hello\nXX:1\nSF:a\nda:1,1\nDA:2,1\n",
       {"a: 2=1"}},
      {"CRLF", "SF:a\r\nDA:1,1\r\nend_of_record\r\nSF:b\r\nDA:2,1\r\n", {"a: 1=1", "b: 2=1"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    base::Result<Coverage> cov = ParseContent(c.content, "cov.info");
    ASSERT_TRUE(cov.ok()) << cov.error().Message();
    EXPECT_EQ(Render(*cov), c.want);
  }
}

TEST(LcovTest, BadLines) {
  struct Case {
    std::string content;
    std::string want;
  };
  // The quoted line is the trimmed one, but a space right after "DA:" survives trimming and makes
  // the number invalid. A third field passes as a checksum, a fourth does not. The fast path gives
  // up at 18 digits, so 9223372036854775808, one above the signed 64-bit maximum, reaches the
  // general parser and is refused instead of overflowing.
  const Case kCases[] = {
      {"SF:a\nDA:x,1\n",
       "unable to parse coverage profile: error parsing line 'DA:x,1': invalid line number in DA: "
       "parsing \"x\": invalid syntax"},
      {"SF:a\nDA:1,1,c,d\n",
       "unable to parse coverage profile: error parsing line 'DA:1,1,c,d': invalid DA line format"},
      {"DA:1\n",
       "unable to parse coverage profile: error parsing line 'DA:1': invalid DA line format"},
      {"  DA:1,two  \r\n",
       "unable to parse coverage profile: error parsing line 'DA:1,two': invalid execution count "
       "in DA: parsing \"two\": invalid syntax"},
      {"DA:,1\n",
       "unable to parse coverage profile: error parsing line 'DA:,1': invalid line number in DA: "
       "parsing \"\": invalid syntax"},
      {"DA: 1,1\n",
       "unable to parse coverage profile: error parsing line 'DA: 1,1': invalid line number in "
       "DA: parsing \" 1\": invalid syntax"},
      {"DA:1,-\n",
       "unable to parse coverage profile: error parsing line 'DA:1,-': invalid execution count in "
       "DA: parsing \"-\": invalid syntax"},
      {"DA:1,9223372036854775808\n",
       "unable to parse coverage profile: error parsing line 'DA:1,9223372036854775808': invalid "
       "execution count in DA: parsing \"9223372036854775808\": value out of range"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.content);
    // The untidy path shows that the error carries the cleaned form, out/cov.info, even when no
    // file is opened.
    base::Result<Coverage> cov = ParseContent(c.content, "./out//cov.info");
    ASSERT_FALSE(cov.ok());
    EXPECT_EQ(cov.error().Message(), c.want);
    auto parse_error = base::As<ParseError>(cov.error());
    ASSERT_NE(parse_error, nullptr);
    EXPECT_EQ(parse_error->filename, "out/cov.info");
    EXPECT_EQ(parse_error->coverage_type, "lcov");
  }
}

// Both ends of the signed 64-bit range are accepted. The minus sign turns the line away from the
// digits-only fast path to the general parser.
TEST(LcovTest, NumberLimits) {
  base::Result<Coverage> cov =
      ParseContent("SF:a\nDA:-9223372036854775808,9223372036854775807\n", "cov.info");
  ASSERT_TRUE(cov.ok()) << cov.error().Message();
  EXPECT_THAT(Render(*cov), ElementsAre("a: -9223372036854775808=9223372036854775807"));
}

TEST(LcovTest, LongLines) {
  // The longest line allowed is one byte short of 64 KiB, carriage return included.
  const std::string name(internal::LineReader::kMaxLine - 4, 'x');
  workspace::testing::TempTree tree;
  tree.Write("ok.info", "SF:" + name + "\nDA:1,1\n");
  tree.Write("long.info", "SF:a\nDA:1,1\nSF:" + name + "x\nDA:1,1\n");
  // The name is short enough here, but the carriage return brings the line to 65536 bytes, as the
  // limit is applied before trimming. The next file has no line feed, so the limit must hold for
  // an unfinished last line as well.
  tree.Write("long-crlf.info", "SF:" + name + "\r\n");
  tree.Write("long-last.info", "SF:" + name + "x");

  base::Result<Coverage> ok = ParseReport(tree.Path("ok.info"));
  ASSERT_TRUE(ok.ok()) << ok.error().Message();
  EXPECT_THAT(Render(*ok), ElementsAre(name + ": 1=1"));

  struct Case {
    const char* file;
    int line;
  };
  for (const Case& c :
       {Case{"long.info", 3}, Case{"long-crlf.info", 1}, Case{"long-last.info", 1}}) {
    SCOPED_TRACE(c.file);
    base::Result<Coverage> cov = ParseReport(tree.Path(c.file));
    ASSERT_FALSE(cov.ok());
    EXPECT_EQ(cov.error().Message(),
              fmt::format("unable to parse coverage profile: error reading lcov file: line {} is "
                          "too long (65536 bytes or more)",
                          c.line));
  }
}

TEST(LcovTest, ReadsAFileInChunks) {
  // Far more than one read: lines cross every chunk boundary, and the counts must all arrive.
  std::string content;
  std::vector<std::string> want;
  for (int f = 0; f < 40; ++f) {
    content += fmt::format("TN:\nSF:src/file{:02}.js\n", f);
    std::string lines;
    for (int l = 1; l <= 1000; ++l) {
      // Every seventh line has count 0 and must vanish, which leaves 858 of the 1000 lines in each
      // file. These lines end in CRLF, so a chunk may end between the two characters.
      content += fmt::format("DA:{},{}\r\n", l, l % 7);
      if (l % 7 != 0) lines += fmt::format("{}{}={}", lines.empty() ? "" : " ", l, l % 7);
    }
    content += "end_of_record\n";
    want.push_back(fmt::format("src/file{:02}.js: {}", f, lines));
  }
  workspace::testing::TempTree tree;
  tree.Write("big.info", content);
  base::Result<Coverage> cov = ParseReport(tree.Path("big.info"));
  ASSERT_TRUE(cov.ok()) << cov.error().Message();
  EXPECT_EQ(Render(*cov), want);
}

TEST(LcovTest, FileErrors) {
  workspace::testing::TempTree tree;
  tree.Mkdir("dir.info");
  // The . and .. parts tell two forms apart: the outer message repeats the path as given, while
  // the open error and the ParseError's filename have the cleaned one.
  const std::string missing = tree.path() + "/./none/../missing.info";

  base::Result<Coverage> cov = ParseReport(missing);
  ASSERT_FALSE(cov.ok());
  EXPECT_EQ(cov.error().Message(), "unable to parse coverage profile: could not open lcov file " +
                                       missing + ": open " + tree.Path("missing.info") +
                                       ": no such file or directory");
  EXPECT_TRUE(base::Is(cov.error(), base::kErrNotExist));
  auto parse_error = base::As<ParseError>(cov.error());
  ASSERT_NE(parse_error, nullptr);
  EXPECT_EQ(parse_error->filename, tree.Path("missing.info"));
  EXPECT_EQ(parse_error->coverage_type, "lcov");

  // A directory can be opened for reading, so the failure appears at the first read and is
  // reported as a read error, not as a failure to open.
  cov = ParseReport(tree.Path("dir.info"));
  ASSERT_FALSE(cov.ok());
  EXPECT_EQ(cov.error().Message(),
            "unable to parse coverage profile: error reading lcov file: read " +
                tree.Path("dir.info") + ": is a directory");
  EXPECT_NE(base::As<ParseError>(cov.error()), nullptr);
}

// Neither file yields a name or a counted line, so nothing is inserted. An SF line alone would be
// different: it leaves a file without lines in the coverage.
TEST(LcovTest, EmptyFileGivesEmptyCoverage) {
  workspace::testing::TempTree tree;
  tree.Write("empty.info", "");
  tree.Write("names.info", "TN:unit\n");
  for (const char* file : {"empty.info", "names.info"}) {
    SCOPED_TRACE(file);
    base::Result<Coverage> cov = ParseReport(tree.Path(file));
    ASSERT_TRUE(cov.ok()) << cov.error().Message();
    EXPECT_TRUE(cov->empty());
  }
}

}  // namespace
}  // namespace coverage::lcov
