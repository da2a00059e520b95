#include "base/arena.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace base {
namespace {

TEST(ArenaTest, CopiesStayWhereTheyAreWhateverComesAfter) {
  Arena arena;
  std::vector<std::string> texts;
  std::vector<std::string_view> copies;
  // Small texts fill blocks; long ones get blocks of their own in between.
  for (int i = 0; i < 5000; ++i) {
    texts.push_back(i % 1000 == 7 ? std::string(40000, static_cast<char>('a' + i % 26))
                                  : "text " + std::to_string(i));
    copies.push_back(arena.Copy(texts.back()));
    EXPECT_NE(copies.back().data(), texts.back().data());
  }
  for (size_t i = 0; i < texts.size(); ++i) ASSERT_EQ(copies[i], texts[i]) << i;
  EXPECT_TRUE(arena.Copy("").empty());
}

}  // namespace
}  // namespace base
