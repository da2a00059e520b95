/*
 * Compares what Emit writes with exact expected text, and reads much of that text back through
 * LoadAll to check that the same tree returns. Trees come from the Node builders or, in the
 * round-trip test, from parsed documents; they are compared with Equivalent because styles and
 * positions do not survive a trip through text. The last test leaves Emit aside and checks that
 * changing a copied node does not reach the node it was copied from.
 */
#include "yaml/emit.h"

#include <gtest/gtest.h>

#include <string>

#include "yaml/decode.h"
#include "yaml/reader.h"

namespace yaml {
namespace {

// The tag of a built node decides how it is written, not its looks: Text("2") is quoted because a
// plain 2 would resolve to !!int, while Int(10) is plain. B stays ahead of A because entries keep
// insertion order.
TEST(EmitTest, PrintsBuiltTreeInOrder) {
  Node run = Node::Mapping();
  run.Add("command", Node::Text("bin/run-tests << outputs.junit >> << test.atoms >>"))
      .Add("environment", Node::Mapping().Add("B", Node::Text("2")).Add("A", Node::Text("x")))
      .Add("shell", Node::Text("bash -eo pipefail"));
  Node rule = Node::Mapping();
  rule.Add("test-atom", Node::Text("a_test")).Add("include", Node::Bool(true));
  Node options = Node::Mapping();
  options.Add("timeout", Node::Text("10m0s"))
      .Add("test-impact-analysis", Node::Bool(false))
      .Add("full-test-run-paths", Node::Sequence().Append(Node::Text("go.mod")))
      .Add("test-selection-rules", Node::Sequence().Append(rule))
      .Add("impact-key", Node::Text("default"))
      .Add("max-auto-rerun", Node::Int(10))
      .Add("auto-rerun-duration", Node::Text(""))
      .Add("empty-list", Node::Sequence())
      .Add("nothing", Node::Null());
  Node suite = Node::Mapping();
  suite.Add("name", Node::Text("unit")).Add("run", run).Add("options", options);

  auto text = Emit(suite);
  ASSERT_TRUE(text.ok()) << text.error().Message();
  EXPECT_EQ(*text,
            "name: unit\n"
            "run:\n"
            "    command: bin/run-tests << outputs.junit >> << test.atoms >>\n"
            "    environment:\n"
            "        B: \"2\"\n"
            "        A: x\n"
            "    shell: bash -eo pipefail\n"
            "options:\n"
            "    timeout: 10m0s\n"
            "    test-impact-analysis: false\n"
            "    full-test-run-paths:\n"
            "    - go.mod\n"
            "    test-selection-rules:\n"
            "    -   test-atom: a_test\n"
            "        include: true\n"
            "    impact-key: default\n"
            "    max-auto-rerun: 10\n"
            "    auto-rerun-duration: \"\"\n"
            "    empty-list: []\n"
            "    nothing: null\n");
}

// Texts are quoted exactly when plain text would read back as something else.
TEST(EmitTest, QuotesTextsOnlyWhenNeeded) {
  struct Case {
    std::string text;
    std::string emitted;  // the value as written after "k: "
  };
  // Two kinds of quotes are expected. Texts that would resolve to another tag, such as "10" or
  // "~", and texts with control characters get double quotes; texts that would break the syntax,
  // such as "a: b" or "*a", get single quotes, with an inner quote doubled.
  const Case kCases[] = {
      {"plain words", "plain words"},
      {"5m", "5m"},
      {"go.mod", "go.mod"},
      {"<< test.atoms >>", "<< test.atoms >>"},
      {"a:b", "a:b"},
      {"https://x.example/a#b", "https://x.example/a#b"},
      {"true", "\"true\""},
      {"False", "\"False\""},
      {"yes", "\"yes\""},
      {"off", "\"off\""},
      {"10", "\"10\""},
      {"-1", "\"-1\""},
      {"0x1F", "\"0x1F\""},
      {"1.5", "\"1.5\""},
      {".inf", "\".inf\""},
      {"", "\"\""},
      {"~", "\"~\""},
      {"null", "\"null\""},
      {"<<", "\"<<\""},
      {"a: b", "'a: b'"},
      {"x #y", "'x #y'"},
      {"#x", "'#x'"},
      {"- x", "'- x'"},
      {"[x]", "'[x]'"},
      {"*a", "'*a'"},
      {"&a", "'&a'"},
      {"!x", "'!x'"},
      {"%x", "'%x'"},
      {"@x", "'@x'"},
      {"'q'", "'''q'''"},
      {" lead", "' lead'"},
      {"trail ", "'trail '"},
      {"tab\there", "\"tab\\there\""},
      {"bell\a", "\"bell\\a\""},
      {"é ü", "é ü"},
      {std::string(60, 'a') + " " + std::string(60, 'b'),  // long lines are never folded
       std::string(60, 'a') + " " + std::string(60, 'b')},
      {"line 1\nline 2\n", "|\n    line 1\n    line 2"},
      {"line 1\nline 2", "|-\n    line 1\n    line 2"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    auto text = Emit(Node::Mapping().Add("k", Node::Text(c.text)));
    ASSERT_TRUE(text.ok()) << text.error().Message();
    EXPECT_EQ(*text, "k: " + c.emitted + "\n");
    auto docs = LoadAll(*text);
    ASSERT_TRUE(docs.ok()) << docs.error().Message();
    const Node* v = docs->front().Find("k");
    ASSERT_NE(v, nullptr);
    // The tag check catches a missing quote that the value alone would not: a plain 10 also has
    // the value "10", but the tag !!int.
    EXPECT_EQ(v->tag(), "!!str");
    EXPECT_EQ(v->value(), c.text);
  }
}

TEST(EmitTest, TypedScalarsAndTags) {
  Node seq = Node::Sequence();
  // A tag is written only where the plain text does not already imply it: "1.5" resolves to
  // !!float and needs none, but "abc" would resolve to !!str, so its !!int must be spelled out. In
  // "!a%b{c}" the characters %, { and } become %25, %7B and %7D, and the reader decodes them
  // again.
  seq.Append(Node::Int(-42))
      .Append(Node::Bool(false))
      .Append(Node::Null())
      .Append(Node::Scalar("~", std::string(kNullTag)))
      .Append(Node::Scalar("1.5", std::string(kFloatTag)))
      .Append(Node::Scalar("abc", std::string(kIntTag)))
      .Append(Node::Scalar("x", "!custom"))
      .Append(Node::Scalar("x", "tag:example.com,2000:t"))
      .Append(Node::Scalar("x", "!a%b{c}"))
      .Append(Node::Sequence("!list").Append(Node::Text("a")))
      .Append(Node::Mapping("!obj"))
      .Append(Node::Scalar("plain", ""));
  auto text = Emit(seq);
  ASSERT_TRUE(text.ok()) << text.error().Message();
  EXPECT_EQ(*text,
            "- -42\n"
            "- false\n"
            "- null\n"
            "- null\n"
            "- 1.5\n"
            "- !!int abc\n"
            "- !custom x\n"
            "- !<tag:example.com,2000:t> x\n"
            "- !a%25b%7Bc%7D x\n"
            "- !list\n"
            "    - a\n"
            "- !obj {}\n"
            "- plain\n");
  auto back = LoadAll(*text);
  ASSERT_TRUE(back.ok()) << back.error().Message();
  // The tagless scalar reads back as a text, which the built node did not say.
  Node expected = seq;
  EXPECT_EQ(back->front().items().size(), seq.items().size());
  // The bound i + 1 stops before the last item, whose built tag is empty while the one read back
  // is !!str; Equivalent would call the two different.
  for (size_t i = 0; i + 1 < seq.items().size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(Equivalent(back->front().items()[i], seq.items()[i]));
  }
}

// The samples cover merge keys, aliases, collections as keys, explicit tags and multi-line texts.
// Aliases are already expanded when Emit sees the tree, so the second parse meets plain copies
// instead of anchors.
TEST(EmitTest, ParsedDocumentsRoundTrip) {
  const std::string kDocs[] = {
      "name: unit\n"
      "discover: ls tests/*.sh\n"
      "run: bin/run-tests << outputs.junit >> << test.atoms >>\n"
      "outputs:\n  junit: build/junit.xml\n"
      "options:\n  timeout: 5m\n  max-auto-rerun: 2\n"
      "  test-selection-rules:\n    - test-atom: a\n      include: [src/*.go, '10']\n",
      "run:\n  command: |\n    set -e\n    make test\n  environment: {A: '1', B: \"\"}\n",
      "base: &b {shell: bash}\none: {<<: *b, command: x}\nlist: [*b, *b]\n",
      "? [complex, key]\n: value\n? {a: b}\n: [1, 2.5, true, ~, '~', \"\\t\\u00e9\"]\n",
      "- - - deep\n    - [x, [y, [z]]]\n",
      "!top {k: !!str 10, !k2 v: !!binary aGk=, '': ''}\n",
      "just a scalar\n",
      "---\n",
      "\"  spaced  \"\n",
      "k: \"multi\\n\\n  indented\\n\"\n",
  };
  for (const std::string& doc : kDocs) {
    SCOPED_TRACE(doc);
    auto first = LoadAll(doc);
    ASSERT_TRUE(first.ok()) << first.error().Message();
    ASSERT_EQ(first->size(), 1u);
    auto text = Emit(first->front());
    ASSERT_TRUE(text.ok()) << text.error().Message();
    auto second = LoadAll(*text);
    ASSERT_TRUE(second.ok()) << second.error().Message() << "\n" << *text;
    ASSERT_EQ(second->size(), 1u) << *text;
    EXPECT_TRUE(Equivalent(first->front(), second->front())) << *text;
  }
}

TEST(EmitTest, Errors) {
  struct Case {
    std::string name;
    Node node;
    std::string error;
  };
  Node deep = Node::Sequence();
  // One sequence to start with and kMaxDepth wraps around it give kMaxDepth + 1 levels, the
  // smallest depth that must fail.
  for (int i = 0; i < kMaxDepth; ++i) deep = Node::Sequence().Append(deep);
  // 0xff can never occur in UTF-8, and 0xc3 opens a two-byte character that the tag then cuts
  // short. The message repeats the tag as given, bad byte included.
  const Case kCases[] = {
      {"bad text", Node::Mapping().Add("k", Node::Text("a\xff")),
       "yaml: cannot write a !!str node whose text or tag is not valid UTF-8"},
      {"bad tag", Node::Scalar("x", "!t\xc3"),
       "yaml: cannot write a !t\xc3 node whose text or tag is not valid UTF-8"},
      {"too deep", deep, "yaml: cannot write a document nested deeper than 1000"},
      {"comma in local tag", Node::Scalar("x", "!a,b"), "yaml: cannot write the tag !a,b"},
      {"bracket in yaml tag", Node::Sequence("!!s[q]"), "yaml: cannot write the tag !!s[q]"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto text = Emit(c.node);
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error().Message(), c.error);
  }
}

TEST(EmitTest, CopiesShareUntilChanged) {
  Node a = Node::Sequence();
  a.Append(Node::Text("x"));
  Node b = a;
  // a and b share one vector here, so Append must give b its own copy first; otherwise a would
  // grow to two items as well.
  b.Append(Node::Text("y"));
  EXPECT_EQ(a.items().size(), 1u);
  EXPECT_EQ(b.items().size(), 2u);
  Node m = Node::Mapping().Add("k", Node::Text("v"));
  Node n = m;
  n.Add("k2", Node::Null());
  EXPECT_EQ(m.entries().size(), 1u);
  EXPECT_EQ(n.entries().size(), 2u);
}

}  // namespace
}  // namespace yaml
