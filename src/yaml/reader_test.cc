/*
 * Loads YAML text through LoadAll or DocumentReader and compares the resulting node trees, tags,
 * positions and errors with expected values. Tests about whole texts go through two helpers,
 * LoadOne for one good document and LoadFailure for a LoadError, while tests about streaming, end
 * of stream and moving drive Next() by hand. Many tests are tables of cases whose loops add a
 * SCOPED_TRACE, so a failure names the text that caused it. The limits on aliases and nesting are
 * tested with generated text on both sides of the cap.
 */
#include "yaml/reader.h"

#include <gtest/gtest.h>

#include <string>

namespace yaml {
namespace {

// Uses EXPECT and ADD_FAILURE because gtest's fatal ASSERT macros cannot be used in a function
// that returns a value. On failure the caller still gets a default Node, so a test that goes on to
// read it must cope with an empty result.
Node LoadOne(const std::string& text) {
  auto docs = LoadAll(text);
  EXPECT_TRUE(docs.ok()) << docs.error().Message();
  if (!docs.ok() || docs->size() != 1) {
    ADD_FAILURE() << "expected one document";
    return Node();
  }
  return docs->front();
}

// Gives nullptr when the text loads or when the error is of another type, so callers assert on the
// pointer before reading it. The shared pointer keeps the error alive after the local docs is
// gone.
std::shared_ptr<const LoadError> LoadFailure(const std::string& text) {
  auto docs = LoadAll(text);
  EXPECT_FALSE(docs.ok());
  if (docs.ok()) return nullptr;
  auto le = base::As<LoadError>(docs.error());
  EXPECT_NE(le, nullptr) << docs.error().Message();
  return le;
}

TEST(ReaderTest, SuiteDocumentTreeWithPositions) {
  Node doc = LoadOne(
      "name: unit\n"
      "run:\n"
      "  command: make test\n"
      "  environment: {A: \"1\"}\n"
      "options:\n"
      "  full-test-run-paths:\n"
      "    - go.mod\n"
      "    - 'go.sum'\n");
  ASSERT_TRUE(doc.IsMapping());
  EXPECT_EQ(doc.style(), Style::kBlock);
  EXPECT_EQ(doc.line(), 1);
  EXPECT_EQ(doc.column(), 1);
  ASSERT_EQ(doc.entries().size(), 3u);
  EXPECT_EQ(doc.entries()[0].key.value(), "name");
  EXPECT_EQ(doc.entries()[1].key.value(), "run");
  EXPECT_EQ(doc.entries()[2].key.value(), "options");

  const Node* name = doc.Find("name");
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->value(), "unit");
  EXPECT_EQ(name->tag(), "!!str");
  EXPECT_EQ(name->line(), 1);
  // Columns are 1-based: "name" takes 1 to 4, the colon 5, the space 6, so the value starts at 7.
  EXPECT_EQ(name->column(), 7);

  const Node* run = doc.Find("run");
  ASSERT_NE(run, nullptr);
  ASSERT_TRUE(run->IsMapping());
  EXPECT_EQ(run->line(), 3);
  EXPECT_EQ(run->column(), 3);
  const Node* env = run->Find("environment");
  ASSERT_NE(env, nullptr);
  EXPECT_EQ(env->style(), Style::kFlow);
  const Node* a = env->Find("A");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->value(), "1");
  EXPECT_EQ(a->style(), Style::kDoubleQuoted);
  EXPECT_EQ(a->line(), 4);
  // A quoted scalar starts at its opening quote: two spaces, "environment:" up to column 14, a
  // space, then "{A: " in 16 to 19 puts the quote at 20.
  EXPECT_EQ(a->column(), 20);

  const Node* paths = doc.Find("options")->Find("full-test-run-paths");
  ASSERT_NE(paths, nullptr);
  ASSERT_TRUE(paths->IsSequence());
  EXPECT_EQ(paths->tag(), "!!seq");
  ASSERT_EQ(paths->items().size(), 2u);
  EXPECT_EQ(paths->items()[0].value(), "go.mod");
  EXPECT_EQ(paths->items()[1].value(), "go.sum");
  EXPECT_EQ(paths->items()[1].style(), Style::kSingleQuoted);
  EXPECT_EQ(paths->items()[1].line(), 8);
  EXPECT_EQ(paths->items()[1].column(), 7);

  EXPECT_EQ(doc.Find("missing"), nullptr);
}

// Checks which tag a scalar resolves to, and that value() keeps the spelling of the source: "0x1F"
// stays text and is not converted to a number.
TEST(ReaderTest, ScalarTags) {
  struct Case {
    std::string yaml;
    std::string tag;
    std::string value;
  };
  // The table pairs near misses with matches: "NULL" is null but "nULL" a string, "1.5" a float
  // but "1e" a string. Quoted and block scalars are strings whatever they contain, as is a plain
  // scalar after a lone "!". An explicit tag wins without the content being checked, so "!!int
  // abc" loads. In the last case the %TAG handle "!e!" is replaced by its prefix, and "!e!t"
  // becomes the full tag.
  const Case kCases[] = {
      {"hello", "!!str", "hello"},
      {"---", "!!null", ""},
      {"~", "!!null", "~"},
      {"null", "!!null", "null"},
      {"NULL", "!!null", "NULL"},
      {"nULL", "!!str", "nULL"},
      {"true", "!!bool", "true"},
      {"False", "!!bool", "False"},
      {"yes", "!!str", "yes"},  // YAML 1.1 only: a text under the core schema
      {"10", "!!int", "10"},
      {"-10", "!!int", "-10"},
      {"+7", "!!int", "+7"},
      {"0o17", "!!int", "0o17"},
      {"0x1F", "!!int", "0x1F"},
      {"0x", "!!str", "0x"},
      {"1_000", "!!str", "1_000"},
      {"1.5", "!!float", "1.5"},
      {"-.5e3", "!!float", "-.5e3"},
      {"1e", "!!str", "1e"},
      {".inf", "!!float", ".inf"},
      {"-.Inf", "!!float", "-.Inf"},
      {".NaN", "!!float", ".NaN"},
      {"5m", "!!str", "5m"},
      {"<<", "!!merge", "<<"},
      {"'10'", "!!str", "10"},
      {"\"true\"", "!!str", "true"},
      {"''", "!!str", ""},
      {"|\n  10\n", "!!str", "10\n"},
      {">-\n  a\n  b\n", "!!str", "a b"},
      {"!!str 10", "!!str", "10"},
      {"!!int abc", "!!int", "abc"},
      {"! 12", "!!str", "12"},
      {"!custom x", "!custom", "x"},
      {"!<tag:example.com,2000:t> x", "tag:example.com,2000:t", "x"},
      {"%TAG !e! tag:example.com,2000:\n--- !e!t x", "tag:example.com,2000:t", "x"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.yaml);
    Node n = LoadOne(c.yaml);
    EXPECT_TRUE(n.IsScalar());
    EXPECT_EQ(n.tag(), c.tag);
    EXPECT_EQ(n.value(), c.value);
  }
}

// An explicit tag changes what tag() reports but not the kind of node: "!list [x]" is still a
// sequence. A lone "!" leaves a mapping with the default "!!map".
TEST(ReaderTest, CollectionTags) {
  Node doc = LoadOne("a: !!seq [x]\nb: !list [x]\nc: ! {k: v}\nd: !!map {}\n");
  EXPECT_EQ(doc.Find("a")->tag(), "!!seq");
  EXPECT_EQ(doc.Find("b")->tag(), "!list");
  EXPECT_TRUE(doc.Find("b")->IsSequence());
  EXPECT_EQ(doc.Find("c")->tag(), "!!map");
  EXPECT_TRUE(doc.Find("d")->IsMapping());
  EXPECT_TRUE(doc.Find("d")->entries().empty());
}

TEST(ReaderTest, DocumentsOneAtATime) {
  // The first document is handed out before the syntax error of the second is seen.
  DocumentReader reader("name: a\n---\nname: b\n---\nname: [\n");
  auto first = reader.Next();
  ASSERT_TRUE(first.ok()) << first.error().Message();
  ASSERT_TRUE(first->has_value());
  EXPECT_EQ((*first)->Find("name")->value(), "a");
  auto second = reader.Next();
  ASSERT_TRUE(second.ok()) << second.error().Message();
  EXPECT_EQ((*second)->Find("name")->value(), "b");
  EXPECT_EQ((*second)->line(), 3);
  auto third = reader.Next();
  ASSERT_FALSE(third.ok());
  EXPECT_EQ(third.error().Message(), "yaml: line 6: did not find expected node content");
  // The error sticks.
  auto again = reader.Next();
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), third.error());
}

TEST(ReaderTest, EndOfStream) {
  struct Case {
    std::string yaml;
    size_t documents;
  };
  // A bare "---" opens a document even with nothing after it, while blank lines and comments do
  // not, and "..." closes one without opening another. The text with three documents covers both
  // markers.
  const Case kCases[] = {
      {"", 0},      {"# only a comment\n", 0},           {"\n\n", 0},
      {"---\n", 1}, {"--- ~\n--- x\n...\n--- [a]\n", 3}, {"a: 1\n...\n", 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.yaml);
    DocumentReader reader(c.yaml);
    for (size_t i = 0; i < c.documents; ++i) {
      auto doc = reader.Next();
      ASSERT_TRUE(doc.ok()) << doc.error().Message();
      ASSERT_TRUE(doc->has_value());
    }
    for (int i = 0; i < 2; ++i) {  // stays at the end
      auto end = reader.Next();
      ASSERT_TRUE(end.ok()) << end.error().Message();
      EXPECT_FALSE(end->has_value());
    }
  }
}

TEST(ReaderTest, EmptyDocumentIsNull) {
  auto docs = LoadAll("---\n---\nname: x\n");
  ASSERT_TRUE(docs.ok());
  ASSERT_EQ(docs->size(), 2u);
  EXPECT_TRUE((*docs)[0].IsNull());
  EXPECT_TRUE((*docs)[1].IsMapping());
}

// Each case pins the exact message together with the line and column. The message carries just the
// line, so the column is checked through the accessor.
TEST(ReaderTest, LoadErrorsCarryProblemAndPosition) {
  struct Case {
    std::string yaml;
    std::string message;
    int line;
    int column;
  };
  // Positions point at the offending character: in "a: b: c" that is the second colon, column 5.
  // Input that stops too early is reported at column 1 of the next line, even for "[" with no line
  // break after it. Columns count characters, not bytes: in the invalid UTF-8 case the two-byte
  // character before the bad octet takes column 4 alone, so the octet is at 5 and not 6.
  const Case kCases[] = {
      {"a:\n  b: 1\n   c: 2\n", "yaml: line 3: mapping values are not allowed in this context", 3,
       5},
      {",[", "yaml: line 1: did not find expected node content", 1, 1},
      {"[", "yaml: line 2: did not find expected node content", 2, 1},
      {"{", "yaml: line 2: did not find expected node content", 2, 1},
      {"a: b: c", "yaml: line 1: mapping values are not allowed in this context", 1, 5},
      {"a: 1\n\tb: 2\n", "yaml: line 2: found a tab character that violates indentation", 2, 1},
      {"a: \"x\n", "yaml: line 2: found unexpected end of stream", 2, 1},
      {"name: unit\nrun: [a\n", "yaml: line 3: did not find expected ',' or ']'", 3, 1},
      {"- a\nb: c\n", "yaml: line 2: did not find expected '-' indicator", 2, 1},
      {"%YAML 1.1\n%YAML 1.1\n---\na", "yaml: line 2: found duplicate %YAML directive", 2, 1},
      {"a: b\n\x01", "yaml: line 2: control characters are not allowed", 2, 1},
      {"a: \xc3\xa9\xff", "yaml: line 1: invalid leading UTF-8 octet", 1, 5},
      {"a: *b", "yaml: line 1: unknown anchor 'b' referenced", 1, 4},
      {"x: 1\ny: &a [1, *a]", "yaml: line 2: anchor 'a' value contains itself", 2, 11},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.yaml);
    auto le = LoadFailure(c.yaml);
    ASSERT_NE(le, nullptr);
    EXPECT_EQ(base::Error(le).Message(), c.message);
    EXPECT_EQ(le->line(), c.line);
    EXPECT_EQ(le->column(), c.column);
  }
}

TEST(ReaderTest, AliasesAreCopiesOfTheirAnchor) {
  Node doc = LoadOne(
      "base: &b\n"
      "  shell: bash\n"
      "  command: x\n"
      "word: &w hello\n"
      "copy: *b\n"
      "list: [*w, *w]\n"
      "redefined: &w bye\n"
      "later: *w\n");
  const Node* copy = doc.Find("copy");
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(Equivalent(*copy, *doc.Find("base")));
  EXPECT_EQ(copy->Find("shell")->value(), "bash");
  // A copy keeps the positions of what it copies.
  EXPECT_EQ(copy->line(), 1);
  EXPECT_EQ(copy->Find("shell")->line(), 2);
  ASSERT_EQ(doc.Find("list")->items().size(), 2u);
  EXPECT_EQ(doc.Find("list")->items()[1].value(), "hello");
  // An alias takes the latest definition before it: "list" was read while &w was "hello", and
  // "later" comes after &w became "bye".
  EXPECT_EQ(doc.Find("later")->value(), "bye");
}

TEST(ReaderTest, AnchorsDoNotCrossDocuments) {
  DocumentReader reader("a: &x 1\n---\nb: *x\n");
  ASSERT_TRUE(reader.Next().ok());
  auto second = reader.Next();
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().Message(), "yaml: line 3: unknown anchor 'x' referenced");
}

// Builds one mapping with the keys l0 to l(levels-1), where each value after the first is a
// sequence of width aliases to the previous key. With width 10 the node counts are 2 for l0, then
// 1 + 10*2 = 21 for l1 and 1 + 10*21 = 211 for l2.
std::string AliasBomb(int levels, int width) {
  std::string text = "l0: &l0 [x]\n";
  for (int i = 1; i < levels; ++i) {
    text += "l" + std::to_string(i) + ": &l" + std::to_string(i) + " [";
    for (int j = 0; j < width; ++j) text += (j ? ", *l" : "*l") + std::to_string(i - 1);
    text += "]\n";
  }
  return text;
}

TEST(ReaderTest, AliasExpansionIsCapped) {
  // Nine levels of ten aliases each would expand to a billion nodes.
  auto le = LoadFailure(AliasBomb(10, 10));
  ASSERT_NE(le, nullptr);
  EXPECT_EQ(le->problem(), "document contains excessive aliasing");
  EXPECT_GT(le->line(), 1);

  // Large scalars aliased many times hit the byte cap long before the node cap.
  std::string big = "a: &a " + std::string(1 << 20, 'x') + "\nb: [";
  // Twenty aliases to a 1 MiB scalar would add 20 MiB against the 16 MiB cap, but just twenty
  // nodes. The comma left before "]" is legal in a flow sequence.
  for (int i = 0; i < 20; ++i) big += "*a, ";
  big += "]\n";
  le = LoadFailure(big);
  ASSERT_NE(le, nullptr);
  EXPECT_EQ(le->problem(), "document contains excessive aliasing");

  // Ordinary reuse is fine.
  auto docs = LoadAll(AliasBomb(3, 10));
  ASSERT_TRUE(docs.ok()) << docs.error().Message();
  EXPECT_EQ((*docs)[0].Find("l2")->items().size(), 10u);
  EXPECT_EQ((*docs)[0].Find("l2")->items()[9].items().size(), 10u);
}

std::string Nested(int depth, char open, char close) {
  return std::string(depth, open) + std::string(depth, close);
}

TEST(ReaderTest, DepthIsCapped) {
  // Exactly kMaxDepth nested sequences must still load; the cases below start one level deeper.
  auto ok = LoadAll(Nested(kMaxDepth, '[', ']'));
  ASSERT_TRUE(ok.ok()) << ok.error().Message();

  struct Case {
    std::string yaml;
    int column;
  };
  // With brackets alone, the error column is that of the first bracket beyond the limit, 1001,
  // even when 200,000 are given. In the alias case "a" itself fits: the root mapping plus 999
  // sequences make 1000 levels. Under "b" the same node sits one sequence deeper, at 1001, so the
  // error points at the alias in column 5.
  const Case kCases[] = {
      {Nested(kMaxDepth + 1, '[', ']'), kMaxDepth + 1},
      {Nested(200000, '[', ']'), kMaxDepth + 1},
      {std::string(kMaxDepth + 1, '{') + "a" + std::string(kMaxDepth + 1, '}'), kMaxDepth + 1},
      // An alias may not carry a nested node below the limit either.
      {"a: &a " + Nested(kMaxDepth - 1, '[', ']') + "\nb: [*a]\n", 5},
  };
  for (const Case& c : kCases) {
    // Cut to 20 characters, since the longest case is 400,000 characters of brackets.
    SCOPED_TRACE(c.yaml.substr(0, 20));
    auto le = LoadFailure(c.yaml);
    ASSERT_NE(le, nullptr);
    EXPECT_EQ(base::Error(le).Message(),
              "yaml: line " + std::to_string(le->line()) + ": exceeded max depth of 1000");
    EXPECT_EQ(le->column(), c.column);
  }
}

TEST(ReaderTest, ReaderIsMovable) {
  DocumentReader a("x\n---\ny\n");
  ASSERT_EQ((*a.Next())->value(), "x");
  // One document is read before the move, so the new reader must take over the position in the
  // stream and not just the text: it continues with "y".
  DocumentReader b = std::move(a);
  auto doc = b.Next();
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ((*doc)->value(), "y");
}

}  // namespace
}  // namespace yaml
