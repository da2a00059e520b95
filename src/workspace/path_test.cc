/*
 * Pins the text results of the path functions, mostly through tables of inputs and expected
 * outputs. No files are needed, since the paths are never looked up.
 */
#include "workspace/path.h"

#include <gtest/gtest.h>

namespace workspace {
namespace {

TEST(PathTest, CleanPath) {
  struct Case {
    const char* in;
    const char* want;
  };
  // The cases cover ".." that removes an element, stays at the front of a relative path or
  // vanishes at the root. In "a/b/../../.." the first two cancel b and a, and the third remains.
  // Names such as "..a" and "b.." merely contain dots and must survive.
  const Case kCases[] = {
      {"", "."},
      {".", "."},
      {"a/b/", "a/b"},
      {"a//b", "a/b"},
      {"./a/./b", "a/b"},
      {"a/../b", "b"},
      {"a/b/../../..", ".."},
      {"../../a", "../../a"},
      {"/..", "/"},
      {"/../a/..", "/"},
      {"//a///b", "/a/b"},
      {"a/..", "."},
      {"..a/b..", "..a/b.."},
      {"/a/b/../c/./d/", "/a/c/d"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(CleanPath(c.in), c.want);
  }
}

TEST(PathTest, JoinDirBase) {
  EXPECT_EQ(JoinPath("", ""), "");
  EXPECT_EQ(JoinPath("", "a/./b"), "a/b");
  EXPECT_EQ(JoinPath(".", "a"), "a");
  // Two of the three ".." cancel dir and sub; the third has nothing left to remove and stays.
  EXPECT_EQ(JoinPath("sub/dir", "../../../x"), "../x");
  EXPECT_EQ(JoinPath("", "/etc/passwd"), "/etc/passwd");
  EXPECT_EQ(JoinPath("sub", "/etc/passwd"), "sub/etc/passwd");
  EXPECT_EQ(JoinPath("/root", "."), "/root");

  EXPECT_EQ(DirPath("a/b"), "a");
  EXPECT_EQ(DirPath("a"), ".");
  EXPECT_EQ(DirPath("/a"), "/");
  EXPECT_EQ(DirPath("/"), "/");
  EXPECT_EQ(DirPath(""), ".");

  EXPECT_EQ(BasePath("a/b"), "b");
  EXPECT_EQ(BasePath("a/b//"), "b");
  EXPECT_EQ(BasePath("/"), "/");
  EXPECT_EQ(BasePath(""), ".");
}

TEST(PathTest, RelPath) {
  struct Case {
    const char* base;
    const char* target;
    const char* want;  // nullptr: error
  };
  // From "/repo/sub/dir" to "/repo/top.txt" the paths part after "/repo", so two elements of base
  // are climbed. "../a" to "b" fails because the name of the directory behind ".." is unknown.
  const Case kCases[] = {
      {"/repo", "/repo", "."},
      {"/repo", "/repo/sub/dir", "sub/dir"},
      {"/repo/sub/dir", "/repo/sub/dir/a.txt", "a.txt"},
      {"/repo/sub/dir", "/repo/top.txt", "../../top.txt"},
      {"/repo/sub", "/other/x", "../../other/x"},
      {"/", "/a", "a"},
      {"a/b", "a/c", "../c"},
      {".", "a", "a"},
      {"/repo", "a.txt", nullptr},
      {"repo", "/a.txt", nullptr},
      {"../a", "b", nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.base) + " -> " + c.target);
    auto got = RelPath(c.base, c.target);
    if (c.want == nullptr) {
      // ASSERT rather than EXPECT, since error() and *got below are each meant for one outcome; a
      // failure ends the whole test.
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().Message(),
                fmt::format("Rel: can't make {} relative to {}", c.target, c.base));
    } else {
      ASSERT_TRUE(got.ok()) << got.error().Message();
      EXPECT_EQ(*got, c.want);
    }
  }
}

}  // namespace
}  // namespace workspace
