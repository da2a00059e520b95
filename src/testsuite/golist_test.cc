/*
 * Pins what decoding a package listing yields and what its failures say. Two table-driven tests
 * run ParseContent on literal strings, one comparing the whole resulting map and the other the
 * exact error message. The remaining tests write or omit files in a temporary tree and call Parse,
 * covering input longer than one read and errors from the file system. The messages are compared
 * verbatim, so rewording one in the parser means changing it here too.
 */
#include "testsuite/golist.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/error.h"
#include "workspace/errors.h"
#include "workspace/test_util.h"

namespace testsuite::golist {
namespace {

TEST(GoListTest, ParsesAStreamOfPackages) {
  struct Case {
    const char* name;
    std::string content;
    // A list that a row leaves out stays empty, and the whole map is compared, so a row that names
    // only tests also asserts that no sources were found.
    FileMap want;
  };
  // Some rows carry more than one rule. "both.txt" stands in EmbedFiles and TestEmbedFiles but is
  // expected under tests alone, and IgnoredGoFiles must contribute nothing. In the cleaning row,
  // "/r/./x/" joined with "../y/t_test.go" gives "/r/y/t_test.go". The rows with a stray closer
  // expect success: packages before it are kept, and "q" after it is not read.
  const Case kCases[] = {
      {"concatenated objects as go list prints them, extra keys ignored",
       "{\n\t\"Dir\": \"/r/pkg/a\",\n\t\"ImportPath\": \"m/pkg/a\",\n\t\"Name\": \"a\",\n"
       "\t\"GoFiles\": [\"a.go\"],\n\t\"TestGoFiles\": [\"a_test.go\", \"b_test.go\"],\n"
       "\t\"XTestGoFiles\": [\"x_test.go\"],\n\t\"Deps\": {\"nested\": [1, 2]}\n}\n"
       "{\n\t\"Dir\": \"/r/pkg/b\",\n\t\"ImportPath\": \"m/pkg/b\"\n}\n",
       {{"m/pkg/a",
         {.tests = {"/r/pkg/a/a_test.go", "/r/pkg/a/b_test.go", "/r/pkg/a/x_test.go"},
          .sources = {"/r/pkg/a/a.go"}}},
        {"m/pkg/b", {}}}},
      {"every list of a package's files, tests first, each file once",
       R"({"Dir":"/r/p","ImportPath":"p","GoFiles":["a.go"],"CgoFiles":["c.go"],)"
       R"("CFiles":["c.c"],"CXXFiles":["c.cc"],"MFiles":["c.m"],"HFiles":["c.h"],)"
       R"("FFiles":["c.f"],"SFiles":["c.s"],"SwigFiles":["c.swig"],"SwigCXXFiles":["c.swigcxx"],)"
       R"("SysoFiles":["c.syso"],"EmbedFiles":["data/a.txt","both.txt"],)"
       R"("TestGoFiles":["a_test.go"],"XTestGoFiles":["x_test.go"],)"
       R"("TestEmbedFiles":["testdata/in.txt","both.txt"],"XTestEmbedFiles":["testdata/x.txt"],)"
       R"("IgnoredGoFiles":["skip.go"]})",
       {{"p",
         {.tests = {"/r/p/a_test.go", "/r/p/x_test.go", "/r/p/testdata/in.txt", "/r/p/both.txt",
                    "/r/p/testdata/x.txt"},
          .sources = {"/r/p/a.go", "/r/p/c.go", "/r/p/c.c", "/r/p/c.cc", "/r/p/c.m", "/r/p/c.h",
                      "/r/p/c.f", "/r/p/c.s", "/r/p/c.swig", "/r/p/c.swigcxx", "/r/p/c.syso",
                      "/r/p/data/a.txt"}}}}},
      {"no white space between objects",
       R"({"Dir":"d","ImportPath":"p","TestGoFiles":["t_test.go"]}{"ImportPath":"q"})",
       {{"p", {.tests = {"d/t_test.go"}}}, {"q", {}}}},
      {"joined names are cleaned",
       R"({"Dir":"/r/./x/","ImportPath":"p","TestGoFiles":["../y/t_test.go","z//u_test.go"]})",
       {{"p", {.tests = {"/r/y/t_test.go", "/r/x/z/u_test.go"}}}}},
      {"a later package with the same import path replaces the earlier one",
       R"({"Dir":"a","ImportPath":"p","TestGoFiles":["1_test.go"]})"
       R"({"Dir":"b","ImportPath":"p","XTestGoFiles":["2_test.go"]})",
       {{"p", {.tests = {"b/2_test.go"}}}}},
      {"null members are empty",
       R"({"Dir":null,"ImportPath":"p","TestGoFiles":null,"XTestGoFiles":["x_test.go"],)"
       R"("GoFiles":null})",
       {{"p", {.tests = {"x_test.go"}}}}},
      {"empty input", "", {}},
      {"only white space", " \n\t\r\n", {}},
      {"a stray closing brace ends the listing",
       R"({"ImportPath":"p"} } {"ImportPath":"q"})",
       {{"p", {}}}},
      {"a stray closing bracket ends the listing", R"(]{"ImportPath":"q"})", {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    base::Result<FileMap> got = ParseContent(c.content);
    // Stops the test before *got is read from a failed result; the rows after the failing one are
    // then not run.
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(GoListTest, DecodingFailures) {
  struct Case {
    const char* name;
    std::string content;
    std::string err;
  };
  // Packages are counted from 1. Well-formed JSON of the wrong type is reported by package alone,
  // while a syntax error adds a byte position, also counted from 1. In the cut object, 18 bytes of
  // the first package and 14 of the second make 32, so the missing value is at byte 33. In the
  // last row, 18 bytes and a newline put the 'i' at byte 20. A null inside a list is an error,
  // although a null in place of the list is accepted as empty.
  const Case kCases[] = {
      {"a JSON array of packages", R"([{"ImportPath":"p"}])",
       "unable to decode go list package 1: a package is an array, not an object"},
      {"a number", "42",
       "unable to decode go list package 1: a package is a number, not an object"},
      {"the second package is a string", R"({"ImportPath":"p"} "q")",
       "unable to decode go list package 2: a package is a string, not an object"},
      {"a member of the wrong type", R"({"Dir":1})",
       "unable to decode go list package 1: \"Dir\" is a number, not a string"},
      {"import path of the wrong type", R"({"ImportPath":["p"]})",
       "unable to decode go list package 1: \"ImportPath\" is an array, not a string"},
      {"file list of the wrong type", R"({"TestGoFiles":"a_test.go"})",
       "unable to decode go list package 1: \"TestGoFiles\" is a string, not a list of file "
       "names"},
      {"a file name of the wrong type", R"({"XTestGoFiles":["a_test.go", {}]})",
       "unable to decode go list package 1: \"XTestGoFiles\" holds an object, not a file name"},
      {"a source list of the wrong type", R"({"GoFiles":{"a.go":1}})",
       "unable to decode go list package 1: \"GoFiles\" is an object, not a list of file names"},
      {"an embedded file name of the wrong type", R"({"EmbedFiles":[null]})",
       "unable to decode go list package 1: \"EmbedFiles\" holds null, not a file name"},
      {"a cut object", R"({"ImportPath":"p"}{"ImportPath":)",
       "unable to decode go list package 2 at byte 33: syntax error while parsing value - "
       "unexpected end of input; expected '[', '{', or a literal"},
      {"not JSON", "{\"ImportPath\":\"p\"}\nimport cycle not allowed",
       "unable to decode go list package 2 at byte 20: syntax error while parsing value - "
       "invalid literal; last read: 'i'"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    base::Result<FileMap> got = ParseContent(c.content);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().Message(), c.err);
  }
}

TEST(GoListTest, ReadsTheFile) {
  workspace::testing::TempTree tree;
  // Larger than one read, so that a package spans two reads.
  std::string content;
  FileMap want;
  for (int i = 0; i < 2000; ++i) {
    const std::string p = "m/pkg" + std::to_string(i);
    // For i = 7 the Dir is "/r/m/pkg7", so the expected test file is "/r/m/pkg7/a_test.go". Each
    // package has its own import path, so none replaces another and a lost one shows in the
    // comparison.
    content += R"({"Dir":"/r/)" + p + R"(","ImportPath":")" + p +
               R"(","TestGoFiles":["a_test.go"]})" + "\n";
    want[p] = {.tests = {"/r/" + p + "/a_test.go"}};
  }
  // Guards the premise of the test: if the generated entries were made shorter or fewer, the input
  // might fit one read and the boundary would go untested.
  ASSERT_GT(content.size(), 64u * 1024u);
  tree.Write("list.json", content);
  base::Result<FileMap> got = Parse(tree.Path("list.json"));
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(*got, want);

  // The position of a decoding error counts from the start of the file, across reads.
  tree.Write("broken.json", content + "{x");
  got = Parse(tree.Path("broken.json"));
  ASSERT_FALSE(got.ok());
  // The 2000 good packages make the broken one number 2001. Its '{' is byte size + 1 and the
  // offending 'x' is size + 2; a position counted from the start of the latest read would not
  // match.
  EXPECT_EQ(got.error().Message(),
            "unable to decode go list package 2001 at byte " + std::to_string(content.size() + 2) +
                ": syntax error while parsing object key - invalid literal; last read: '{x'; "
                "expected string literal");

  tree.Write("array.json", R"([{"ImportPath":"p"}])");
  got = Parse(tree.Path("array.json"));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(),
            "unable to decode go list package 1: a package is an array, not an object");
}

TEST(GoListTest, OpenFailureIsReturnedUnchanged) {
  workspace::testing::TempTree tree;
  const std::string path = tree.Path("missing.json");
  base::Result<FileMap> got = Parse(path);
  ASSERT_FALSE(got.ok());
  // The message begins with "open", with no prefix about go list, and the checks below need the
  // error's kind and path to remain reachable for callers that test for a missing file.
  EXPECT_EQ(got.error().Message(), "open " + path + ": no such file or directory");
  EXPECT_TRUE(base::Is(got.error(), base::kErrNotExist));
  auto pe = base::As<workspace::PathError>(got.error());
  ASSERT_TRUE(pe);
  EXPECT_EQ(pe->path(), path);

  // A directory can be opened for reading, and only the read fails. That is why this error carries
  // the "unable to read go list output" prefix, unlike the open failure above.
  tree.Mkdir("dir.json");
  got = Parse(tree.Path("dir.json"));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(),
            "unable to read go list output: read " + tree.Path("dir.json") + ": is a directory");
}

}  // namespace
}  // namespace testsuite::golist
