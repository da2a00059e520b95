/*
 * Checks MatchPattern against a table of patterns and names, then Glob against a directory tree
 * held in memory. FakeTree turns a set of file paths into the two callbacks Glob needs, so nothing
 * on disk is touched. The expected paths are compared as ordered lists, and the fake lists its
 * names in reverse, so a missing sort would show up as a failure.
 */
#include "testsuite/glob.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace testsuite {
namespace {

TEST(MatchPatternTest, Table) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
    // When set, the pattern must be reported as malformed and match is not looked at.
    bool bad;
  };
  const Case cases[] = {
      {"abc", "abc", true, false},
      {"*", "abc", true, false},
      {"*", ".hidden", true, false},  // a star matches a leading dot
      {"?bc", ".bc", true, false},
      {"*c", "abc", true, false},
      {"a*", "a", true, false},
      {"a*", "ab/c", false, false},
      {"a*/b", "abc/b", true, false},
      {"a*/b", "a/c/b", false, false},
      {"a*b*c*d*e*/f", "axbxcxdxexxx/f", true, false},
      {"a*b*c*d*e*/f", "axbxcxdxe/xxx/f", false, false},
      {"a*b*c*d*e*/f", "axbxcxdxexxx/fff", false, false},
      {"a*b?c*x", "abxbbxdbxebxczzx", true, false},
      {"a*b?c*x", "abxbbxdbxebxczzy", false, false},
      {"ab[c]", "abc", true, false},
      {"ab[b-d]", "abc", true, false},
      {"ab[e-g]", "abc", false, false},
      {"ab[^c]", "abc", false, false},
      {"ab[^e-g]", "abc", true, false},
      {"a\\*b", "a*b", true, false},
      {"a\\*b", "ab", false, false},
      {"a?b", "a\u263Ab", true, false},  // ? is one character, not one byte
      {"a???b", "a\u263Ab", false, false},
      {"[a-\u03B6]*", "\u03B1", true, false},
      {"a?b", "a/b", false, false},
      {"a*b", "a/b", false, false},
      {"[\\]a]", "]", true, false},
      {"[x\\-]", "-", true, false},
      {"[\\-x]", "a", false, false},
      {"*x", "xxx", true, false},
      {"{a,b}", "a", false, false},  // no braces
      {"{a,b}", "{a,b}", true, false},
      {"[]a]", "]", false, true},
      {"[-]", "-", false, true},
      {"[x-]", "x", false, true},
      {"[-x]", "a", false, true},
      {"\\", "a", false, true},
      {"[a-b-c]", "a", false, true},
      {"[", "a", false, true},
      {"[^bc", "a", false, true},
      {"a[", "ab", false, true},
      {"a/b[", "x", false, true},  // malformed even where the name already differs
      {"*[", "x", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " vs " + c.name);
    auto got = MatchPattern(c.pattern, c.name);
    if (c.bad) {
      // An ASSERT ends the whole test, so rows after a failing one are not tried; going on would
      // ask a successful result for its error.
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error(), kErrBadPattern);
      EXPECT_EQ(got.error().Message(), "syntax error in pattern");
    } else {
      ASSERT_TRUE(got.ok()) << got.error().Message();
      EXPECT_EQ(*got, c.match);
    }
  }
}

// An in-memory tree: paths of files; their parents are directories.
GlobTree FakeTree(const std::set<std::string>& files) {
  // Shared because both callbacks outlive this function and use the same map.
  auto dirs = std::make_shared<std::map<std::string, std::set<std::string>>>();
  for (const std::string& f : files) {
    std::string path = f;
    // Enters each path's name in its parent, then climbs: "a/sub/z_test.go" puts z_test.go in
    // "a/sub", sub in "a" and a in ".". The sets absorb parents that several files share.
    while (true) {
      size_t slash = path.rfind('/');
      // The root must be called ".", the name Glob lists for a pattern without a directory part.
      std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
      (*dirs)[dir].insert(path.substr(slash == std::string::npos ? 0 : slash + 1));
      if (slash == std::string::npos) break;
      path = dir;
    }
  }
  GlobTree tree;
  tree.exists = [files, dirs](const std::string& p) { return files.count(p) || dirs->count(p); };
  tree.list = [dirs](const std::string& d) -> base::Result<std::vector<std::string>> {
    auto it = dirs->find(d);
    if (it == dirs->end()) return base::Error::New("not a directory");
    // Unsorted on purpose: Glob sorts.
    std::vector<std::string> names(it->second.rbegin(), it->second.rend());
    return names;
  };
  return tree;
}

TEST(GlobTest, MatchesPerDirectoryInLexicalOrder) {
  GlobTree tree = FakeTree({".tarnwick/test-suites.yml", ".tarnwick/other.yml", ".tarnwick/x.json",
                            "go.mod", "b/x_test.go", "a/x_test.go", "a/y_test.go",
                            "a/sub/z_test.go", ".hidden/k_test.go"});
  struct Case {
    const char* pattern;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {".tarnwick/*.yml", {".tarnwick/other.yml", ".tarnwick/test-suites.yml"}},
      {"go.mod", {"go.mod"}},
      {"go.sum", {}},
      {"*/x_test.go", {"a/x_test.go", "b/x_test.go"}},
      {"*/*_test.go", {".hidden/k_test.go", "a/x_test.go", "a/y_test.go", "b/x_test.go"}},
      {"a/*", {"a/sub", "a/x_test.go", "a/y_test.go"}},  // directories are dropped by the caller
      {"a/[xy]_test.go", {"a/x_test.go", "a/y_test.go"}},
      {"**/x_test.go", {"a/x_test.go", "b/x_test.go"}},  // ** is just a star: one level only
      {"**/z_test.go", {}},
      {"nope/*", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    auto got = Glob(tree, c.pattern);
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(*got, c.want);
  }
  // The pattern is checked before any directory is listed, so the error does not depend on what
  // "a" holds.
  auto bad = Glob(tree, "a/[");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), kErrBadPattern);
}

}  // namespace
}  // namespace testsuite
