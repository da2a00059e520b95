/*
 * Runs tables of inputs through the allocator of numeric identifiers and the parser of their text
 * form. The allocator must fill unused numbers from 1 upward before it passes the largest in use.
 */
#include "impact/id_manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace impact {
namespace {

using ::testing::ElementsAreArray;

TEST(IDManagerTest, HandsOutGapsFirstThenNewNumbers) {
  struct Case {
    const char* name;
    std::vector<int64_t> used;
    std::vector<std::string> next;
  };
  const Case kCases[] = {
      {"gaps below the largest", {1, 2, 5}, {"3", "4", "6", "7"}},
      {"none in use", {}, {"1", "2"}},
      {"unsorted with duplicates", {3, 1, 3}, {"2", "4", "5"}},
      {"numbers below 1 take no part", {0, -4, 2}, {"1", "3"}},
      {"no gaps", {1, 2, 3}, {"4"}},
      // A damaged file with one huge identifier costs one range, not billions of entries.
      {"huge identifier", {INT64_MAX}, {"1", "2", "3"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Next() advances the allocator, so each row gets a fresh one: from {1, 2, 5} four calls give
    // 3, 4, 6 and 7.
    IDManager ids(c.used);
    std::vector<std::string> got;
    for (size_t i = 0; i < c.next.size(); ++i) got.push_back(ids.Next());
    EXPECT_THAT(got, ElementsAreArray(c.next));
  }
}

TEST(IDManagerTest, ParseFileID) {
  struct Case {
    const char* id;
    bool ok;
    int64_t want;
  };
  const Case kCases[] = {
      {"12", true, 12},
      {"007", true, 7},
      {"9223372036854775807", true, INT64_MAX},
      {"9223372036854775808", false, 0},
      {"", false, 0},
      {"-1", false, 0},
      {"+1", false, 0},
      {"1a", false, 0},
      {" 1", false, 0},
      {"src/a.go", false, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.id);
    // No row expects -99, so a parse that reports success without writing the number fails the
    // comparison below.
    int64_t got = -99;
    EXPECT_EQ(ParseFileID(c.id, &got), c.ok);
    if (c.ok) {
      EXPECT_EQ(got, c.want);
    }
  }
}

}  // namespace
}  // namespace impact
