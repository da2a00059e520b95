/*
 * Checks the Go profile reader on three kinds of input: go.mod content through ModulePath, profile
 * content through ParseProfile, and whole reports through ParseReport on a temporary directory
 * tree. Expected coverage is text, one string per file such as "a.go: 1=1 2=1", which Render makes
 * from a result. Content tests expect the bare reader messages; report tests expect them behind a
 * prefix that names the failed step. One report test changes the process's current directory and
 * puts it back before it checks its results.
 */
#include "coverage/goprofile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "coverage/test_util.h"
#include "workspace/test_util.h"

namespace coverage::goprofile {
namespace {

using ::testing::ElementsAre;
using testing::Render;

// A file is local when this path and a slash come before its name, so example.com/module/c.go,
// which merely shares the leading letters, is skipped, and so is a file named exactly
// example.com/mod.
constexpr std::string_view kModule = "example.com/mod";

TEST(GoProfileTest, Blocks) {
  struct Case {
    const char* name;
    std::string profile;
    // One string per file, lines in rising order. A file whose blocks all have count 0 still
    // appears, as "b.go: " with nothing after it, so uncovered files stay in the result.
    std::vector<std::string> want;
  };
  const Case kCases[] = {
      {"a block covers its lines",
       "mode: count\nexample.com/mod/pkg/a.go:10.2,12.16 2 3\n",
       {"pkg/a.go: 10=3 11=3 12=3"}},
      {"count 0 records nothing",
       "mode: set\nexample.com/mod/a.go:1.1,2.2 1 1\nexample.com/mod/a.go:4.1,5.2 1 0\n"
       "example.com/mod/b.go:1.1,3.1 1 0\n",
       {"a.go: 1=1 2=1", "b.go: "}},
      {"other modules are skipped",
       "mode: atomic\nexample.com/mod/a.go:1.1,1.9 1 1\nexample.com/other/b.go:1.1,2.1 1 1\n"
       "example.com/module/c.go:1.1,2.1 1 1\nexample.com/mod:1.1,2.1 1 1\n",
       {"a.go: 1=1"}},
      {"a later block wins per line",
       "mode: count\nexample.com/mod/a.go:10.1,12.5 2 3\nexample.com/mod/a.go:12.6,14.2 2 5\n",
       {"a.go: 10=3 11=3 12=5 13=5 14=5"}},
      {"blocks are taken in the order of their start",
       "mode: count\nexample.com/mod/a.go:12.6,14.2 2 5\nexample.com/mod/a.go:10.1,12.5 2 3\n",
       {"a.go: 10=3 11=3 12=5 13=5 14=5"}},
      {"a nested block replaces part of an outer one",
       "mode: count\nexample.com/mod/a.go:1.1,9.1 3 2\nexample.com/mod/a.go:3.1,4.1 1 7\n",
       {"a.go: 1=2 2=2 3=7 4=7 5=2 6=2 7=2 8=2 9=2"}},
      {"a block with count 0 does not clear an earlier block's line",
       "mode: count\nexample.com/mod/a.go:10.1,12.5 2 3\nexample.com/mod/a.go:12.6,13.2 1 0\n",
       {"a.go: 10=3 11=3 12=3"}},
      {"equal blocks are summed",
       "mode: count\nexample.com/mod/a.go:1.1,1.9 1 2\nexample.com/mod/b.go:1.1,1.9 1 1\n"
       "example.com/mod/a.go:1.1,1.9 1 3\nexample.com/mod/b.go:1.1,1.9 1 0\n",
       {"a.go: 1=5", "b.go: 1=1"}},
      {"equal blocks are or-ed in set mode",
       "mode: set\nexample.com/mod/a.go:1.1,1.9 1 1\nexample.com/mod/a.go:1.1,1.9 1 1\n"
       "example.com/mod/a.go:2.1,2.9 1 0\nexample.com/mod/a.go:2.1,2.9 1 1\n",
       {"a.go: 1=1 2=1"}},
      {"a block ending before it starts has no lines",
       "mode: set\nexample.com/mod/a.go:5.1,4.1 1 1\n",
       {"a.go: "}},
      {"file names with colons and spaces",
       "mode: set\nexample.com/mod/dir name/a:b.go:1.1,1.2 1 1\n",
       {"dir name/a:b.go: 1=1"}},
      {"blank lines and CRLF",
       "mode: set\r\n\r\nexample.com/mod/a.go:1.1,1.2 1 1\r\n\r\n",
       {"a.go: 1=1"}},
      {"only a mode line", "mode: set\n", {}},
      {"nothing", "", {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    base::Result<Coverage> cov = ParseProfile(c.profile, kModule);
    ASSERT_TRUE(cov.ok()) << cov.error().Message();
    EXPECT_EQ(Render(*cov), c.want);
  }
}

TEST(GoProfileTest, Errors) {
  struct Case {
    std::string profile;
    std::string want;
  };
  const std::string kWant =
      ": want \"<file>:<line>.<column>,<line>.<column> <statements> <count>\"";
  const Case kCases[] = {
      {"example.com/mod/a.go:1.1,1.2 1 1\n", "bad mode line: example.com/mod/a.go:1.1,1.2 1 1"},
      {"mode: \n", "bad mode line: mode: "},
      {"mode: sometimes\n", "bad mode line: mode: sometimes"},
      {"\nmode: set\n", "bad mode line: "},
      {"mode: set\nexample.com/mod/a.go 1 1\n",
       "line 2: bad block line \"example.com/mod/a.go 1 1\"" + kWant},
      {"mode: set\na.go:1.1,1.2 1\n", "line 2: bad block line \"a.go:1.1,1.2 1\"" + kWant},
      {"mode: set\na.go:1.1;1.2 1 1\n", "line 2: bad block line \"a.go:1.1;1.2 1 1\"" + kWant},
      {"mode: set\na.go:1,1.2 1 1\n", "line 2: bad block line \"a.go:1,1.2 1 1\"" + kWant},
      {"mode: set\na.go:1.1,1.2 1 -1\n", "line 2: bad block line \"a.go:1.1,1.2 1 -1\"" + kWant},
      {"mode: set\na.go:1.1,1.2 1 1 \n", "line 2: bad block line \"a.go:1.1,1.2 1 1 \"" + kWant},
      {"mode: set\n:1.1,1.2 1 1\n", "line 2: bad block line \":1.1,1.2 1 1\"" + kWant},
      {"mode: set\nmode: set\n", "line 2: bad block line \"mode: set\"" + kWant},
      {"mode: set\na.go:2147483648.1,1.2 1 1\n",
       "line 2: bad block line \"a.go:2147483648.1,1.2 1 1\": start line 2147483648 out of range"},
      {"mode: count\n\na.go:1.1,1.2 1 99999999999999999999\n",
       "line 3: bad block line \"a.go:1.1,1.2 1 99999999999999999999\": count "
       "99999999999999999999 out of range"},
      {"mode: count\nexample.com/mod/a.go:1.1,1.2 1 1\nexample.com/mod/a.go:1.1,1.2 2 1\n",
       "example.com/mod/a.go: block 1.1,1.2 has 1 statements in one place and 2 in another"},
      {"mode: count\nexample.com/mod/a.go:1.1,2000000000.2 1 1\n",
       "line 2: bad block line \"example.com/mod/a.go:1.1,2000000000.2 1 1\": its blocks span "
       "more lines than a profile of this size can"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.profile);
    base::Result<Coverage> cov = ParseProfile(c.profile, kModule);
    ASSERT_FALSE(cov.ok());
    EXPECT_EQ(cov.error().Message(), c.want);
  }
}

// Each count is the largest signed 64-bit value, so adding the two equal blocks would overflow.
// The sum must stop at that maximum instead of wrapping to a negative number.
TEST(GoProfileTest, CountsStaySaturated) {
  base::Result<Coverage> cov = ParseProfile(
      "mode: count\nexample.com/mod/a.go:1.1,1.2 1 9223372036854775807\n"
      "example.com/mod/a.go:1.1,1.2 1 9223372036854775807\n",
      kModule);
  ASSERT_TRUE(cov.ok()) << cov.error().Message();
  EXPECT_THAT(Render(*cov), ElementsAre("a.go: 1=9223372036854775807"));
}

TEST(ModulePathTest, Reads) {
  struct Case {
    const char* name;
    std::string gomod;
    std::string want;
  };
  // A path without quotes ends at a // even with no space before it, so example.com/mod//c gives
  // example.com/mod. Double quotes allow spaces and escapes, and the parenthesised form holds the
  // path on a line of its own. A last line without a line feed is still read.
  const Case kCases[] = {
      {"plain", "module example.com/mod\n\ngo 1.19\n", "example.com/mod"},
      {"comments and other statements",
       "// the service\ngo 1.19 // pinned\nmodule example.com/mod // ours\nrequire (\n"
       "\tgolang.org/x/text v0.3.0 // indirect\n)\nreplace a => ../a\n",
       "example.com/mod"},
      {"quoted", "module \"example.com/my mod\"\n", "example.com/my mod"},
      {"quoted with escapes", "module \"example.com/a\\\"b\"\n", "example.com/a\"b"},
      {"raw", "module `example.com/mod`\n", "example.com/mod"},
      {"block", "module (\n  example.com/mod\n)\n", "example.com/mod"},
      {"CRLF, no final line feed", "go 1.19\r\nmodule example.com/mod", "example.com/mod"},
      {"comment right after the path", "module example.com/mod//c\n", "example.com/mod"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    base::Result<std::string> module = ModulePath(c.gomod);
    ASSERT_TRUE(module.ok()) << module.error().Message();
    EXPECT_EQ(*module, c.want);
  }
}

TEST(ModulePathTest, Errors) {
  struct Case {
    std::string gomod;
    std::string want;
  };
  const Case kCases[] = {
      {"go 1.19\n", "no module statement"},
      {"", "no module statement"},
      {"// module example.com/mod\n", "no module statement"},
      {"module\n", "line 1: usage: module module/path"},
      {"module a b\n", "line 1: usage: module module/path"},
      {"module a\nmodule b\n", "line 2: repeated module statement"},
      {"module \"\"\n", "line 1: empty module path"},
      {"go 1.19\nmodule \"a\n", "line 2: unterminated quoted string"},
      {"module `a\n", "line 1: unterminated quoted string"},
      {"module \"a\\x\"\n", "line 1: invalid escape \\x in quoted string"},
      {"require (\n a v1\n", "line 1: block is not closed"},
      {"module (a)\n", "line 1: unexpected parenthesis"},
      {"require (\n a (\n)\n", "line 2: unexpected parenthesis in block"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.gomod);
    base::Result<std::string> module = ModulePath(c.gomod);
    ASSERT_FALSE(module.ok());
    EXPECT_EQ(module.error().Message(), c.want);
  }
}

TEST(GoProfileReportTest, FindsGoModUpwards) {
  workspace::testing::TempTree tree;
  tree.Write("go.mod", "module example.com/mod\n");
  tree.Write("cover.out", "mode: set\nexample.com/mod/pkg/a.go:3.1,4.2 1 1\n");
  tree.Mkdir("pkg/deep");
  // The starts are the module root, a directory two levels below it, and a path whose . and ..
  // parts lead to pkg. File paths in the result stay relative to the root, not to the start.
  for (const std::string& start :
       {tree.path(), tree.Path("pkg/deep"), tree.Path("pkg/./deep/..")}) {
    SCOPED_TRACE(start);
    base::Result<Coverage> cov = ParseReport(tree.Path("cover.out"), start);
    ASSERT_TRUE(cov.ok()) << cov.error().Message();
    EXPECT_THAT(Render(*cov), ElementsAre("pkg/a.go: 3=1 4=1"));
  }

  // From the current directory, and with a relative start.
  char* saved = getcwd(nullptr, 0);
  // From pkg/deep, ../../cover.out is the profile in the tree's root, and the start .. means pkg,
  // whose parent holds go.mod.
  ASSERT_EQ(chdir(tree.Path("pkg/deep").c_str()), 0);
  base::Result<Coverage> from_cwd = ParseReport("../../cover.out");
  base::Result<Coverage> relative = ParseReport(tree.Path("cover.out"), "..");
  // The current directory belongs to the whole process. It is restored before the results are
  // checked, so that a failed ASSERT further down cannot leave later tests running in pkg/deep.
  ASSERT_EQ(chdir(saved), 0);
  free(saved);
  ASSERT_TRUE(from_cwd.ok()) << from_cwd.error().Message();
  EXPECT_THAT(Render(*from_cwd), ElementsAre("pkg/a.go: 3=1 4=1"));
  ASSERT_TRUE(relative.ok()) << relative.error().Message();
  EXPECT_THAT(Render(*relative), ElementsAre("pkg/a.go: 3=1 4=1"));
}

TEST(GoProfileReportTest, Errors) {
  workspace::testing::TempTree tree;
  tree.Write("none/cover.out", "mode: set\n");
  tree.Write("nomodule/go.mod", "go 1.19\n");
  tree.Write("nomodule/cover.out", "mode: set\n");
  // A directory called go.mod is found by the search and then fails on read, hence "unable to
  // read" and not "unable to open". No cover.out is written beside it, yet the go.mod error is
  // expected: the module name is settled before the profile is opened.
  tree.Mkdir("gomoddir/go.mod");
  tree.Write("bad/go.mod", "module example.com/mod\n");
  tree.Write("bad/cover.out", "mode: set\nexample.com/mod/a.go:1.1,1.2 1\n");
  tree.Write("ok/go.mod", "module example.com/mod\n");

  struct Case {
    std::string dir;
    std::string profile;
    std::string want;
  };
  const Case kCases[] = {
      {"none", "cover.out", "unable to locate go.mod: failed finding go.mod"},
      {"nomodule", "cover.out",
       "unable to determine local module name: unable to parse go.mod: no module statement"},
      {"gomoddir", "cover.out",
       "unable to determine local module name: unable to read go.mod: read " +
           tree.Path("gomoddir/go.mod") + ": is a directory"},
      {"bad", "cover.out",
       "unable to parse Go coverage profile: line 2: bad block line \"example.com/mod/a.go:1.1,1.2 "
       "1\": want \"<file>:<line>.<column>,<line>.<column> <statements> <count>\""},
      {"ok", "missing.out",
       "unable to parse Go coverage profile: open " + tree.Path("ok/missing.out") +
           ": no such file or directory"},
  };
  // The search must not find a go.mod above the temporary directory.
  if (::access("/go.mod", F_OK) == 0) GTEST_SKIP() << "/go.mod exists";
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.dir);
    const std::string path = tree.Path(c.dir + "/" + c.profile);
    base::Result<Coverage> cov = ParseReport(path, tree.Path(c.dir));
    ASSERT_FALSE(cov.ok());
    EXPECT_EQ(cov.error().Message(), c.want);
    auto parse_error = base::As<ParseError>(cov.error());
    ASSERT_NE(parse_error, nullptr);
    EXPECT_EQ(parse_error->filename, path);
    EXPECT_EQ(parse_error->coverage_type, "go-coverage");
  }
  // Wrapping must keep the cause reachable: the not-found condition from opening the profile is
  // still recognised beneath the ParseError and its prefix.
  base::Result<Coverage> missing = ParseReport(tree.Path("ok/missing.out"), tree.Path("ok"));
  EXPECT_TRUE(base::Is(missing.error(), base::kErrNotExist));
}

}  // namespace
}  // namespace coverage::goprofile
