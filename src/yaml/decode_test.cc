/*
 * Checks the YAML decoders mostly by way of the reader: a short text is loaded, the node under v
 * goes to a decoder, and the value or the full error message is compared. Table cases run in a
 * loop with SCOPED_TRACE, so a failure shows the YAML it came from. Errors() builds the expected
 * message, and Keys() flattens a mapping so that its order and winning values can be compared at
 * once. The last test calls MergeDecodeErrors directly on errors made by the decoders.
 */
#include "yaml/decode.h"

#include <gtest/gtest.h>

#include <string>

#include "yaml/reader.h"

namespace yaml {
namespace {

// The value under "v" of a one-document mapping.
Node Value(const std::string& text) {
  auto docs = LoadAll(text);
  // EXPECT is used because ASSERT returns without a value, which does not compile in a function
  // that returns a Node. The explicit check below ends the function instead.
  EXPECT_TRUE(docs.ok()) << docs.error().Message();
  if (!docs.ok() || docs->empty() || docs->front().Find("v") == nullptr) {
    ADD_FAILURE() << "no value v in " << text;
    return Node();
  }
  // Returned by value, since docs ends with this call.
  return *docs->front().Find("v");
}

// Spells out the format of DecodeError::Message() separately: a header, then each problem on its
// own line after two spaces. A change to the format there has to be repeated here.
std::string Errors(std::initializer_list<std::string> lines) {
  std::string text = "yaml: unmarshal errors:";
  for (const std::string& line : lines) text += "\n  " + line;
  return text;
}

TEST(DecodeTest, Text) {
  struct Case {
    std::string yaml;
    std::string text;  // or the error when error is set
    bool error = false;
  };
  const Case kCases[] = {
      {"v: unit", "unit"},
      {"v: 10", "10"},
      {"v: 0x1F", "0x1F"},
      {"v: true", "true"},
      {"v: 1.50", "1.50"},
      {"v: 'it''s'", "it's"},
      {"v: !custom x", "x"},
      {"v: |\n  a\n  b\n", "a\nb\n"},
      {"v:", ""},
      {"v: ~", ""},
      {"v: \"\"", ""},
      {"\nv: [a]", Errors({"line 2: cannot unmarshal !!seq into string"}), true},
      {"v: {a: b}", Errors({"line 1: cannot unmarshal !!map into string"}), true},
      {"v: !env {a: b}", Errors({"line 1: cannot unmarshal !env into string"}), true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.yaml);
    auto text = DecodeText(Value(c.yaml));
    if (c.error) {
      ASSERT_FALSE(text.ok());
      EXPECT_EQ(text.error().Message(), c.text);
      // The message alone would not show the type, and MergeDecodeErrors relies on the type to
      // combine problems.
      EXPECT_NE(base::As<DecodeError>(text.error()), nullptr);
    } else {
      ASSERT_TRUE(text.ok()) << text.error().Message();
      EXPECT_EQ(*text, c.text);
    }
  }
}

TEST(DecodeTest, Bool) {
  struct Case {
    std::string yaml;
    bool value;
    std::string error;
  };
  // The word yes appears in three forms: plain and tagged !!bool it is true, but in quotes it is a
  // text and fails. A bool tag does not help a word outside the lists, such as maybe.
  const Case kCases[] = {
      {"v: true", true, ""},
      {"v: True", true, ""},
      {"v: FALSE", false, ""},
      {"v: yes", true, ""},
      {"v: On", true, ""},
      {"v: n", false, ""},
      {"v: off", false, ""},
      {"v: !!bool yes", true, ""},
      {"v:", false, ""},
      {"v: ~", false, ""},
      {"v: \"true\"", false, Errors({"line 1: cannot unmarshal !!str `true` into bool"})},
      {"v: 'yes'", false, Errors({"line 1: cannot unmarshal !!str `yes` into bool"})},
      {"v: 1", false, Errors({"line 1: cannot unmarshal !!int `1` into bool"})},
      {"v: tru", false, Errors({"line 1: cannot unmarshal !!str `tru` into bool"})},
      {"v: !!bool maybe", false, Errors({"line 1: cannot unmarshal !!bool `maybe` into bool"})},
      {"v: [true]", false, Errors({"line 1: cannot unmarshal !!seq into bool"})},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.yaml);
    auto value = DecodeBool(Value(c.yaml));
    // An empty error text marks a case that must succeed; in the other cases value is not looked
    // at.
    if (!c.error.empty()) {
      ASSERT_FALSE(value.ok());
      EXPECT_EQ(value.error().Message(), c.error);
    } else {
      ASSERT_TRUE(value.ok()) << value.error().Message();
      EXPECT_EQ(*value, c.value);
    }
  }
}

TEST(DecodeTest, Int) {
  struct Case {
    std::string yaml;
    int64_t value;
    std::string error;
  };
  // The limits are tested on both sides: 2^63 - 1 and -2^63 pass, and one step beyond either
  // fails. 0x10000000000000000 is 2^64, which does not even fit the unsigned magnitude, so the
  // parse itself fails rather than the limit check. The sign counts towards the 7 bytes of an
  // excerpt, hence `-922337...`.
  const Case kCases[] = {
      {"v: 10", 10, ""},
      {"v: -3", -3, ""},
      {"v: +7", 7, ""},
      {"v: 007", 7, ""},
      {"v: 0o17", 15, ""},
      {"v: 0x1F", 31, ""},
      {"v:", 0, ""},
      {"v: !!int \"12\"", 12, ""},
      {"v: 9223372036854775807", INT64_MAX, ""},
      {"v: -9223372036854775808", INT64_MIN, ""},
      {"v: 0x7FFFFFFFFFFFFFFF", INT64_MAX, ""},
      {"v: 9223372036854775808", 0,
       Errors({"line 1: cannot unmarshal !!int `9223372...` into int"})},
      {"v: -9223372036854775809", 0,
       Errors({"line 1: cannot unmarshal !!int `-922337...` into int"})},
      {"v: 0x10000000000000000", 0,
       Errors({"line 1: cannot unmarshal !!int `0x10000...` into int"})},
      {"v: '10'", 0, Errors({"line 1: cannot unmarshal !!str `10` into int"})},
      {"v: 1.5", 0, Errors({"line 1: cannot unmarshal !!float `1.5` into int"})},
      {"v: ten", 0, Errors({"line 1: cannot unmarshal !!str `ten` into int"})},
      {"v: !!int abc", 0, Errors({"line 1: cannot unmarshal !!int `abc` into int"})},
      {"v: !!int -0x1", 0, Errors({"line 1: cannot unmarshal !!int `-0x1` into int"})},
      {"v: {}", 0, Errors({"line 1: cannot unmarshal !!map into int"})},
      // Long texts are cut at a character boundary.
      {"v: ééééééé", 0, Errors({"line 1: cannot unmarshal !!str `ééé...` into int"})},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.yaml);
    auto value = DecodeInt(Value(c.yaml));
    if (!c.error.empty()) {
      ASSERT_FALSE(value.ok());
      EXPECT_EQ(value.error().Message(), c.error);
    } else {
      ASSERT_TRUE(value.ok()) << value.error().Message();
      EXPECT_EQ(*value, c.value);
    }
  }
}

TEST(DecodeTest, TextList) {
  // The number stays the text "10", and a null item gives an empty string just as '' does, so the
  // list keeps all four entries.
  auto list = DecodeTextList(Value("v:\n  - go.mod\n  - 10\n  - ''\n  - ~\n"));
  ASSERT_TRUE(list.ok()) << list.error().Message();
  EXPECT_EQ(*list, (std::vector<std::string>{"go.mod", "10", "", ""}));

  auto empty = DecodeTextList(Value("v: []"));
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  auto null = DecodeTextList(Value("v:"));
  ASSERT_TRUE(null.ok());
  EXPECT_TRUE(null->empty());

  // A single scalar is not taken as a list of one.
  auto scalar = DecodeTextList(Value("v: go.mod"));
  ASSERT_FALSE(scalar.ok());
  EXPECT_EQ(scalar.error().Message(),
            Errors({"line 1: cannot unmarshal !!str `go.mod` into []string"}));

  // Every bad item is reported.
  auto bad = DecodeTextList(Value("v:\n  - a\n  - [b]\n  - c\n  - {d: e}\n"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(), Errors({"line 3: cannot unmarshal !!seq into string",
                                           "line 5: cannot unmarshal !!map into string"}));
}

TEST(DecodeTest, TextMap) {
  // A key with no value maps to "". The result is a std::map, so the order B, A in the text does
  // not matter.
  auto env = DecodeTextMap(Value("v:\n  B: 2\n  A: x y\n  C:\n"));
  ASSERT_TRUE(env.ok()) << env.error().Message();
  EXPECT_EQ(*env, (std::map<std::string, std::string>{{"A", "x y"}, {"B", "2"}, {"C", ""}}));

  auto null = DecodeTextMap(Value("v: ~"));
  ASSERT_TRUE(null.ok());
  EXPECT_TRUE(null->empty());

  struct Case {
    std::string yaml;
    std::string error;
  };
  // These cases mix errors from two places. A wrong kind of node, a key that is not a scalar and a
  // repeated key come from DecodeMapping, while bad values are found afterwards, one by one. The
  // good B between two bad values adds no line.
  const Case kCases[] = {
      {"v: [a]", Errors({"line 1: cannot unmarshal !!seq into map[string]string"})},
      {"v: A=1", Errors({"line 1: cannot unmarshal !!str `A=1` into map[string]string"})},
      {"v:\n  A: [1]\n  B: 2\n  C: {x: y}\n",
       Errors({"line 2: cannot unmarshal !!seq into string",
               "line 4: cannot unmarshal !!map into string"})},
      {"v:\n  ? [k]\n  : 1\n", Errors({"line 2: cannot unmarshal !!seq into string"})},
      {"v:\n  A: 1\n  B: 2\n  A: 3\n",
       Errors({"line 4: mapping key \"A\" already defined at line 2"})},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.yaml);
    auto m = DecodeTextMap(Value(c.yaml));
    ASSERT_FALSE(m.ok());
    EXPECT_EQ(m.error().Message(), c.error);
  }
}

// Lists the fields as "key=value" in their stored order. The values must be scalars for the text
// to mean anything.
std::vector<std::string> Keys(const Mapping& m) {
  std::vector<std::string> keys;
  for (const Field& f : m.fields) keys.push_back(f.key + "=" + f.value.value());
  return keys;
}

TEST(DecodeTest, MappingWithMergeKeys) {
  // Both anchored mappings hold a timeout, and base shares command with "one" and shell with
  // "many", so each precedence rule has a key to decide.
  auto docs = LoadAll(
      "base: &base {shell: bash, command: x, timeout: 5}\n"
      "more: &more {timeout: 9, extra: e}\n"
      "one:\n"
      "  command: y\n"
      "  <<: *base\n"
      "many:\n"
      "  <<: [*more, *base]\n"
      "  shell: sh\n"
      "quoted:\n"
      "  '<<': literal\n"
      "  ~: null key\n");
  ASSERT_TRUE(docs.ok()) << docs.error().Message();
  // A reference into docs, which has to stay alive for the rest of the test.
  const Node& doc = docs->front();

  auto one = DecodeMapping(*doc.Find("one"));
  ASSERT_TRUE(one.ok()) << one.error().Message();
  // Written keys win over merged ones; merged fields stand where the merge key stands.
  EXPECT_EQ(Keys(*one), (std::vector<std::string>{"command=y", "shell=bash", "timeout=5"}));
  ASSERT_NE(one->Find("shell"), nullptr);
  // A merged field keeps its original node, so its line is 1, where base is written, not the line
  // of the merge key.
  EXPECT_EQ(one->Find("shell")->line(), 1);
  EXPECT_EQ(one->Find("absent"), nullptr);

  // The merge key comes first here, yet shell from base is dropped because shell: sh is written
  // further down. From more come timeout and extra, and base adds only command.
  auto many = DecodeMapping(*doc.Find("many"));
  ASSERT_TRUE(many.ok()) << many.error().Message();
  // The first merged mapping wins over later ones.
  EXPECT_EQ(Keys(*many),
            (std::vector<std::string>{"timeout=9", "extra=e", "command=x", "shell=sh"}));

  // Quoting turns << into an ordinary key, and the null key ~ decodes to "", which Keys shows as
  // "=null key".
  auto quoted = DecodeMapping(*doc.Find("quoted"));
  ASSERT_TRUE(quoted.ok()) << quoted.error().Message();
  EXPECT_EQ(Keys(*quoted), (std::vector<std::string>{"<<=literal", "=null key"}));

  auto null = DecodeMapping(Node::Null());
  ASSERT_TRUE(null.ok());
  EXPECT_TRUE(null->fields.empty());
}

TEST(DecodeTest, MappingErrors) {
  struct Case {
    std::string yaml;
    std::string error;
  };
  // One mapping that is not a mapping, like b in [{a: 1}, b], rejects the whole merge value with a
  // single problem. The repeated a inside the merged {a: 1, a: 2} is found by the recursive call.
  // Keys that are collections are each reported, with their own lines.
  const Case kCases[] = {
      {"v: [a]", Errors({"line 1: cannot unmarshal !!seq into suite"})},
      {"v: hello world, again", Errors({"line 1: cannot unmarshal !!str `hello w...` into suite"})},
      {"v:\n  name: a\n  run: b\n  name: c\n  name: d\n",
       Errors({"line 4: mapping key \"name\" already defined at line 2",
               "line 5: mapping key \"name\" already defined at line 2"})},
      {"v:\n  <<: x\n",
       Errors({"line 2: map merge requires map or sequence of maps as the value"})},
      {"v:\n  <<: [{a: 1}, b]\n",
       Errors({"line 2: map merge requires map or sequence of maps as the value"})},
      {"v:\n  <<: {a: 1, a: 2}\n", Errors({"line 2: mapping key \"a\" already defined at line 2"})},
      {"v:\n  [a]: 1\n  {b: c}: 2\n", Errors({"line 2: cannot unmarshal !!seq into string",
                                              "line 3: cannot unmarshal !!map into string"})},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.yaml);
    // The name "suite" shows up only where v itself is not a mapping; the other problems have
    // their own wording.
    auto m = DecodeMapping(Value(c.yaml), "suite");
    ASSERT_FALSE(m.ok());
    EXPECT_EQ(m.error().Message(), c.error);
  }
}

TEST(DecodeTest, MergeDecodeErrors) {
  EXPECT_TRUE(MergeDecodeErrors({nullptr, nullptr}).ok());

  Node seq = Value("\nv: [a]");
  base::Error a = DecodeText(seq).error();
  base::Error b = DecodeInt(Value("v: x")).error();
  base::Error merged = MergeDecodeErrors({a, nullptr, b});
  EXPECT_EQ(merged.Message(), Errors({"line 2: cannot unmarshal !!seq into string",
                                      "line 1: cannot unmarshal !!str `x` into int"}));
  auto d = base::As<DecodeError>(merged);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->problems().size(), 2u);

  base::Error other = base::Error::New("invalid duration: five");
  // Although other is passed first, it ends up behind the DecodeError, and base::Is must still
  // find it inside the join.
  base::Error mixed = MergeDecodeErrors({other, a});
  EXPECT_EQ(mixed.Message(),
            Errors({"line 2: cannot unmarshal !!seq into string"}) + "\ninvalid duration: five");
  EXPECT_TRUE(base::Is(mixed, other));

  // A single error comes back unchanged, with no header or join around it.
  EXPECT_EQ(MergeDecodeErrors({other}), other);
}

}  // namespace
}  // namespace yaml
