/*
 * Runs templates through the real parser and checks what Analyze and Evaluate make of the blocks,
 * so a change to the scanning or parsing rules can fail these tests too. MustParse turns text into
 * blocks for both groups of tests. The substitution cases run from a table, while a separate test
 * watches the calls made to a Lookup.
 */
#include "replacer/evaluator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "replacer/analyzer.h"
#include "replacer/parser.h"

namespace replacer {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// Reports a parse failure without ending the test, since ASSERT macros need a void function, and
// returns empty Blocks so the caller can go on.
Blocks MustParse(const std::string& text) {
  auto blocks = Parse(text);
  EXPECT_TRUE(blocks.ok()) << blocks.error().Message();
  return blocks.ok() ? *blocks : Blocks{};
}

TEST(AnalyzerTest, ListsEachVariableOnce) {
  EXPECT_THAT(Analyze(MustParse("go test << test.atoms >>")), ElementsAre("test.atoms"));
  // Five tags but three names: "a" and "b" repeat, and the lone ">>" is text.
  EXPECT_THAT(Analyze(MustParse("<< a >> <<b>> << a >> >> <<outputs.junit>><<b>>")),
              UnorderedElementsAre("a", "b", "outputs.junit"));
  EXPECT_THAT(Analyze(MustParse("echo \\<< x >> a >> b < c")), IsEmpty());
  // Two backslashes leave one as text and the tag real.
  EXPECT_THAT(Analyze(MustParse("echo \\\\<< x >>")), ElementsAre("x"));
  EXPECT_THAT(Analyze(MustParse("run << >>")), ElementsAre(""));
  EXPECT_THAT(Analyze({}), IsEmpty());
}

TEST(EvaluatorTest, Substitutes) {
  struct Case {
    std::string text;
    Variables vars;
    std::string want;
  };
  const Variables kAtoms = {{"test.atoms", "a b"}, {"outputs.junit", "/t/j-1.xml"}};
  const Case kCases[] = {
      {"go test << test.atoms >>", kAtoms, "go test a b"},
      {"go test <<test.atoms>> --junit=<<  outputs.junit\t>>", kAtoms,
       "go test a b --junit=/t/j-1.xml"},
      // Missing variables and the empty tag become empty text.
      {"go test << test.atoms >> |", {}, "go test  |"},
      {"run << >>.", kAtoms, "run ."},
      // Escapes: one backslash escapes the tag, two keep a backslash before a real tag.
      {"echo \\<< x >>", {{"x", "1"}}, "echo << x >>"},
      {"echo \\\\<< x >>", {{"x", "1"}}, "echo \\1"},
      {"p \\\\\\<< x >>", {{"x", "1"}}, "p \\\\1"},
      // Lone angle brackets, ">>" outside a tag and other backslashes stay as written.
      {"a > b < c >> d \\ e \\>> f", {}, "a > b < c >> d \\ e \\>> f"},
      // The unescaping also covers substituted values.
      {"echo << x >>", {{"x", "a\\<<b\\\\<<c"}}, "echo a<<b\\<<c"},
      {"echo \\\\<< x >>", {{"x", "<<y"}}, "echo <<y"},
      {"é << x >> ü", {{"x", "日本"}}, "é 日本 ü"},
      {"\xFF<<x>>\xFE", {{"x", "\xC0"}}, "\xFF\xC0\xFE"},
      {"", kAtoms, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Evaluate(c.vars, MustParse(c.text)), c.want);
  }
}

// A name that recurs is looked up anew, in template order, and the unset one leaves its two
// neighbouring spaces side by side.
TEST(EvaluatorTest, LookupIsAskedPerTag) {
  std::vector<std::string> asked;
  Lookup lookup = [&asked](std::string_view name) -> std::optional<std::string_view> {
    asked.emplace_back(name);
    if (name == "test.atoms") return "pkg/a pkg/b";
    return std::nullopt;
  };
  EXPECT_EQ(Evaluate(lookup, MustParse("x << test.atoms >> << unknown >> << test.atoms >>")),
            "x pkg/a pkg/b  pkg/a pkg/b");
  EXPECT_THAT(asked, ElementsAre("test.atoms", "unknown", "test.atoms"));
}

}  // namespace
}  // namespace replacer
