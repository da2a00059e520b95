/*
 * Checks the coverage model from single lines up to whole reports, mostly by comparing rendered
 * text such as "1=3 2=8" with the expected line=count pairs. Table cases cover building, adding
 * and subtracting lines, and later tests repeat the arithmetic through records, files and tests.
 * Several tests also look at the operands afterwards, because results must not share data with
 * their inputs. The last test covers how a parse error reads and how its cause is found.
 */
#include "coverage/coverage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "coverage/test_util.h"

namespace coverage {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::Lines;
using testing::Render;
using testing::Sorted;

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

TEST(LineDataTest, FromEntries) {
  struct Case {
    const char* name;
    std::vector<LineCount> entries;
    std::string want;
  };
  // The row with a later zero pins the order inside FromEntries: zeros go before the last entry is
  // chosen, so 3=2 survives.
  const Case kCases[] = {
      {"in order", {{1, 1}, {2, 3}, {7, 1}}, "1=1 2=3 7=1"},
      {"any order", {{7, 1}, {1, 1}, {2, 3}}, "1=1 2=3 7=1"},
      {"last entry of a line wins", {{3, 2}, {4, 1}, {3, 5}}, "3=5 4=1"},
      {"zero and negative dropped", {{1, 0}, {2, -4}, {3, 1}}, "3=1"},
      {"a later zero does not clear a line", {{3, 2}, {3, 0}}, "3=2"},
      {"nothing", {}, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Render(LineData::FromEntries(c.entries)), c.want);
  }
}

TEST(LineDataTest, InsertAndCount) {
  LineData data;
  data.Insert(5, 1);
  data.Insert(2, 3);
  data.Insert(9, 0);   // not recorded
  data.Insert(5, -1);  // not recorded, and leaves line 5 alone
  data.Insert(5, 7);   // replaces
  data.Insert(3, 1);
  EXPECT_EQ(Render(data), "2=3 3=1 5=7");
  EXPECT_EQ(data.Count(5), 7);
  EXPECT_EQ(data.Count(9), std::nullopt);
  EXPECT_EQ(data.Count(4), std::nullopt);
}

TEST(LineDataTest, AddAndSubtract) {
  struct Case {
    const char* name;
    LineData a;
    LineData b;
    std::string sum;
    std::string difference;
  };
  // "same lines" takes the in-place branch of Add, while "other adds lines" and "empty this" go
  // through the merge. In the last row kMax - 1 plus 5 would pass the limit by 4 and stays at
  // kMax; the difference is an ordinary kMax - 6.
  const Case kCases[] = {
      {"same lines", Lines({{1, 2}, {2, 3}}), Lines({{1, 1}, {2, 5}}), "1=3 2=8", "1=1 2=0"},
      {"other adds lines", Lines({{2, 3}}), Lines({{1, 1}, {2, 1}, {4, 2}}), "1=1 2=4 4=2", "2=2"},
      {"other lacks lines", Lines({{1, 4}, {5, 4}}), Lines({{5, 1}}), "1=4 5=5", "1=4 5=3"},
      {"empty other", Lines({{1, 4}}), LineData(), "1=4", "1=4"},
      {"empty this", LineData(), Lines({{1, 4}}), "1=4", ""},
      {"saturates", Lines({{1, kMax - 1}}), Lines({{1, 5}}), fmt::format("1={}", kMax),
       fmt::format("1={}", kMax - 6)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Both operations change their object, so each works on its own copy of the case's left side.
    LineData sum = c.a;
    EXPECT_EQ(Render(sum.Add(c.b)), c.sum);
    LineData difference = c.a;
    EXPECT_EQ(Render(difference.Subtract(c.b)), c.difference);
  }
}

TEST(LineDataTest, AnyCovered) {
  EXPECT_FALSE(LineData().AnyCovered());
  LineData data = Lines({{1, 2}});
  EXPECT_TRUE(data.AnyCovered());
  data.Subtract(Lines({{1, 2}}));
  EXPECT_EQ(Render(data), "1=0");  // the line stays, with nothing covered
  EXPECT_FALSE(data.AnyCovered());
}

TEST(RecordTest, EmptyAndCovered) {
  EXPECT_TRUE(Record().Empty());
  EXPECT_FALSE((Record{"a.go", {}}).Empty());
  EXPECT_FALSE((Record{"a.go", {}}).Covered());
  // Empty needs both parts missing, while Covered looks at the lines alone, so a record without a
  // source file can be covered.
  EXPECT_FALSE((Record{"", Lines({{1, 1}})}).Empty());
  EXPECT_TRUE((Record{"", Lines({{1, 1}})}).Covered());
}

TEST(CoverageTest, InsertAddsToAPresentFile) {
  Coverage cov;
  cov.Insert({"a.js", Lines({{1, 1}, {2, 1}})});
  cov.Insert({"b.js", Lines({{9, 1}})});
  cov.Insert({"a.js", Lines({{2, 4}, {3, 1}})});
  EXPECT_THAT(Render(cov), ElementsAre("a.js: 1=1 2=5 3=1", "b.js: 9=1"));
  ASSERT_NE(cov.ForFile("a.js"), nullptr);
  EXPECT_EQ(cov.ForFile("a.js")->source_file, "a.js");
  EXPECT_EQ(cov.ForFile("c.js"), nullptr);
}

TEST(CoverageTest, AddAndSubtract) {
  Coverage a;
  a.Insert({"a.js", Lines({{1, 2}, {2, 2}})});
  a.Insert({"b.js", Lines({{1, 1}})});
  Coverage b;
  b.Insert({"a.js", Lines({{1, 5}, {3, 1}})});
  b.Insert({"c.js", Lines({{4, 4}})});

  Coverage sum = a;
  sum.Add(b);
  EXPECT_THAT(Render(sum), ElementsAre("a.js: 1=7 2=2 3=1", "b.js: 1=1", "c.js: 4=4"));
  // The sum owns its records: changing it leaves the operands as they were.
  sum.Add(sum);
  EXPECT_THAT(Render(sum), ElementsAre("a.js: 1=14 2=4 3=2", "b.js: 1=2", "c.js: 4=8"));
  EXPECT_THAT(Render(b), ElementsAre("a.js: 1=5 3=1", "c.js: 4=4"));

  Coverage difference = a;
  difference.Subtract(b);
  // Files only b has are not added; lines only b has are not added.
  EXPECT_THAT(Render(difference), ElementsAre("a.js: 1=0 2=2", "b.js: 1=1"));
  EXPECT_THAT(Render(a), ElementsAre("a.js: 1=2 2=2", "b.js: 1=1"));
}

TEST(CoverageTest, FileQueries) {
  Coverage cov;
  cov.Insert({"covered.js", Lines({{1, 1}})});
  cov.Insert({"", Lines({{1, 1}})});  // lines without a source file
  cov.Insert({"no-lines.js", LineData()});
  cov.Insert({"spent.js", Lines({{1, 1}})});
  cov.Insert({"half.js", Lines({{1, 3}, {2, 3}})});
  cov.Insert({"grown.js", Lines({{1, 5}})});
  cov.Insert({"other-line.js", Lines({{4, 1}})});
  EXPECT_THAT(Sorted(cov.GetFilesWithStatementCoverage()),
              ElementsAre("covered.js", "grown.js", "half.js", "other-line.js", "spent.js"));
  // With nothing to subtract, both queries must name the same files.
  EXPECT_EQ(Sorted(cov.GetCoveredFiles(Coverage())), Sorted(cov.GetFilesWithStatementCoverage()));

  Coverage baseline;
  baseline.Insert({"spent.js", Lines({{1, 1}})});         // equal on every line
  baseline.Insert({"half.js", Lines({{1, 3}, {2, 9}})});  // equal or more on every line
  baseline.Insert({"grown.js", Lines({{1, 4}})});         // less
  baseline.Insert({"other-line.js", Lines({{3, 9}})});    // other lines only
  baseline.Insert({"", Lines({{1, 1}})});
  baseline.Insert({"baseline-only.js", Lines({{1, 1}})});
  const auto before = Render(cov);
  const auto baseline_before = Render(baseline);
  EXPECT_THAT(Sorted(cov.GetCoveredFiles(baseline)),
              ElementsAre("covered.js", "grown.js", "other-line.js"));
  EXPECT_EQ(Render(cov), before);
  EXPECT_EQ(Render(baseline), baseline_before);
}

TEST(TestCoverageTest, InsertCopiesTheRecord) {
  TestCoverage tests;
  Record record{"src/a.js", Lines({{1, 1}, {2, 1}})};
  tests.Insert("t1", record);
  tests.Insert("t2", record);
  // The second insert under t1 doubles its counts while t2 stays at 1, so tests do not share
  // records.
  tests.Insert("t1", record);
  tests.Insert("t1", {"src/b.js", Lines({{5, 1}})});
  record.line_data.Insert(3, 1);
  EXPECT_THAT(Render(tests), ElementsAre("t1 > src/a.js: 1=2 2=2", "t1 > src/b.js: 5=1",
                                         "t2 > src/a.js: 1=1 2=1"));
  EXPECT_NE(tests.ForTest("t2"), nullptr);
  EXPECT_EQ(tests.ForTest("t3"), nullptr);
}

TEST(ParseErrorTest, ReadsAsItsCause) {
  // The sentinel sits two levels below err, and another layer is wrapped round it further down, so
  // Is and As must search the chain rather than the top error. The file name stays out of the
  // message and is read from the field.
  const base::Error cause = base::Errorf("unable to parse: {}", kErrFileEmpty);
  const base::Error err = base::MakeError<ParseError>("out/cov.json", "tarnwick-coverage", cause);
  EXPECT_EQ(err.Message(), "unable to parse: file is empty");
  EXPECT_TRUE(base::Is(err, kErrFileEmpty));
  auto parse_error = base::As<ParseError>(base::Errorf("analysis: {}", err));
  ASSERT_NE(parse_error, nullptr);
  EXPECT_EQ(parse_error->filename, "out/cov.json");
  EXPECT_EQ(parse_error->coverage_type, "tarnwick-coverage");
  EXPECT_EQ(parse_error->err(), cause);
}

}  // namespace
}  // namespace coverage
