/*
 * Exercises base::Set and its JSON conversions, mostly on sets of strings. Members come out in no
 * fixed order, so contents are compared through ToSlice with unordered matchers, or through
 * Equals. Pair and PairHash supply a member type with its own hash, and the pair's JSON hooks
 * carry sets of it through nlohmann. Reading is checked both through SetFromJson, which returns
 * errors, and through get_to, which throws.
 */
#include "base/set_json.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace base {
namespace {

using ::testing::UnorderedElementsAre;
using ::testing::UnorderedElementsAreArray;
using Strings = Set<std::string>;

TEST(SetTest, AddRemoveContains) {
  Strings s;
  EXPECT_TRUE(s.Empty());
  s.Add("a");
  // The second "a" here and the second "b" below are duplicates, so five insertions leave three
  // members.
  s.Add("a");
  s.AddAll(std::vector<std::string>{"b", "c", "b"});
  EXPECT_EQ(s.Size(), 3u);
  EXPECT_TRUE(s.Contains("a"));
  EXPECT_FALSE(s.Contains("d"));

  s.Remove("a");
  // Removing an absent member does nothing; the same holds for the "x" given to RemoveAll below.
  s.Remove("missing");
  EXPECT_FALSE(s.Contains("a"));
  s.RemoveAll(Strings{"b", "x"});
  EXPECT_THAT(s.ToSlice(), UnorderedElementsAre("c"));

  std::vector<std::string> seen(s.begin(), s.end());
  EXPECT_THAT(seen, UnorderedElementsAre("c"));
}

TEST(SetTest, CopyIsIndependent) {
  Strings s{"a", "b"};
  Strings c = s.Copy();
  // One addition and one removal, so that storage shared with s would show either way.
  c.Add("c");
  c.Remove("a");
  EXPECT_THAT(s.ToSlice(), UnorderedElementsAre("a", "b"));
  EXPECT_THAT(c.ToSlice(), UnorderedElementsAre("b", "c"));
}

TEST(SetTest, Equals) {
  EXPECT_TRUE(Strings({"a", "b"}).Equals(Strings{"b", "a"}));
  EXPECT_TRUE(Strings().Equals(Strings()));
  EXPECT_FALSE(Strings({"a", "b"}).Equals(Strings{"a"}));
  // Equal sizes with different members, which comparing sizes alone would take for equal.
  EXPECT_FALSE(Strings({"a"}).Equals(Strings{"b"}));
  EXPECT_TRUE(Strings({"a"}) == Strings({"a"}));
}

TEST(SetTest, AlgebraReturnsNewSetsAndKeepsOperands) {
  struct Case {
    const char* name;
    Strings a, b, union_, intersection, difference;
  };
  const Case kCases[] = {
      {"overlap", {"a", "b", "c"}, {"b", "c", "d"}, {"a", "b", "c", "d"}, {"b", "c"}, {"a"}},
      {"disjoint", {"a"}, {"b"}, {"a", "b"}, {}, {"a"}},
      {"subset", {"a"}, {"a", "b"}, {"a", "b"}, {"a"}, {}},
      {"superset", {"a", "b"}, {"a"}, {"a", "b"}, {"a"}, {"b"}},
      {"empty left", {}, {"a"}, {"a"}, {}, {}},
      {"empty right", {"a"}, {}, {"a"}, {}, {"a"}},
      {"same", {"a", "b"}, {"a", "b"}, {"a", "b"}, {"a", "b"}, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Strings a = c.a;
    Strings b = c.b;
    EXPECT_THAT(a.Union(b).ToSlice(), UnorderedElementsAreArray(c.union_.ToSlice()));
    EXPECT_THAT(a.Intersection(b).ToSlice(), UnorderedElementsAreArray(c.intersection.ToSlice()));
    // Intersection loops over the smaller set, or over the receiver when sizes are equal. Swapping
    // the operands of the "overlap" case therefore loops over b instead of a, and must still give
    // {"b", "c"}.
    EXPECT_THAT(b.Intersection(a).ToSlice(), UnorderedElementsAreArray(c.intersection.ToSlice()));
    EXPECT_THAT(a.Difference(b).ToSlice(), UnorderedElementsAreArray(c.difference.ToSlice()));
    // The operands are compared with the table's own copies, which no call has touched.
    EXPECT_TRUE(a.Equals(c.a));
    EXPECT_TRUE(b.Equals(c.b));
  }
}

// A member type with its own hash, like the pairs of changed files.
struct Pair {
  std::string from, to;
  // The set decides with this whether two pairs in one bucket are duplicates, so it must agree
  // with PairHash: equal pairs hash alike.
  bool operator==(const Pair&) const = default;
};
struct PairHash {
  // Multiplying only the first hash makes field order count, so ("a", "b") and ("b", "a") normally
  // hash differently. A collision costs time but not correctness.
  size_t operator()(const Pair& p) const {
    return std::hash<std::string>()(p.from) * 31 + std::hash<std::string>()(p.to);
  }
};
// These hooks must stay in the namespace of Pair, where argument-dependent lookup finds them when
// a set's members are converted.
void to_json(nlohmann::json& j, const Pair& p) { j = {{"from", p.from}, {"to", p.to}}; }
void from_json(const nlohmann::json& j, Pair& p) {
  // at() throws a nlohmann exception for a missing key, so an incomplete object is an error, not a
  // Pair with an empty field.
  j.at("from").get_to(p.from);
  j.at("to").get_to(p.to);
}

TEST(SetTest, CustomHash) {
  Set<Pair, PairHash> s{{"a", "b"}, {"a", "b"}, {"b", "a"}};
  EXPECT_EQ(s.Size(), 2u);
  EXPECT_TRUE(s.Contains({"b", "a"}));
  EXPECT_FALSE(s.Contains({"a", "a"}));
}

TEST(SetTest, ToJson) {
  EXPECT_EQ(nlohmann::json(Strings()).dump(), "null");
  nlohmann::json j = Strings{"x", "y"};
  ASSERT_TRUE(j.is_array());
  EXPECT_THAT(j.get<std::vector<std::string>>(), UnorderedElementsAre("x", "y"));

  // A single member makes the dumped text predictable; with two, the array order would be
  // unspecified.
  nlohmann::json pairs = Set<Pair, PairHash>{{"a", "b"}};
  EXPECT_EQ(pairs.dump(), R"([{"from":"a","to":"b"}])");
}

TEST(SetTest, FromJson) {
  auto s = SetFromJson<std::string>(nlohmann::json::parse(R"(["a", "b", "a"])"));
  ASSERT_TRUE(s.ok()) << s.error().Message();
  EXPECT_THAT(s->ToSlice(), UnorderedElementsAre("a", "b"));

  // Null returns from from_json at once, while [] is converted to a vector with nothing to add.
  for (const char* empty : {"null", "[]"}) {
    SCOPED_TRACE(empty);
    auto e = SetFromJson<std::string>(nlohmann::json::parse(empty));
    ASSERT_TRUE(e.ok()) << e.error().Message();
    EXPECT_TRUE(e->Empty());
  }

  auto pairs = SetFromJson<Pair, PairHash>(nlohmann::json::parse(R"([{"from":"a","to":"b"}])"));
  ASSERT_TRUE(pairs.ok()) << pairs.error().Message();
  EXPECT_EQ(pairs->Size(), 1u);
  EXPECT_TRUE(pairs->Contains({"a", "b"}));
}

TEST(SetTest, FromJsonInsideAConversionAddsToExistingMembers) {
  // Through nlohmann's own conversions, as a field of a larger record.
  auto record = nlohmann::json::parse(R"({"atoms": ["p", "q"]})");
  Strings atoms{"r"};
  // get_to hands the existing set to from_json, so "r" survives.
  record.at("atoms").get_to(atoms);
  EXPECT_THAT(atoms.ToSlice(), UnorderedElementsAre("p", "q", "r"));

  // A bad member fails the conversion before anything is added.
  Strings kept{"keep"};
  EXPECT_THROW(nlohmann::json::parse(R"(["a", 1])").get_to(kept), nlohmann::json::exception);
  EXPECT_THAT(kept.ToSlice(), UnorderedElementsAre("keep"));
}

TEST(SetTest, FromJsonErrors) {
  struct Case {
    const char* json;
    const char* message;
  };
  // nlohmann puts a bracketed tag before these reasons, so the exact match also checks that
  // JsonErrorText strips it. The last case fails on a member, not on the outer value.
  const Case kCases[] = {
      {R"({"a": 1})", "cannot read set from JSON: type must be array, but is object"},
      {R"("a")", "cannot read set from JSON: type must be array, but is string"},
      {"true", "cannot read set from JSON: type must be array, but is boolean"},
      {R"(["a", 1])", "cannot read set from JSON: type must be string, but is number"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.json);
    auto s = SetFromJson<std::string>(nlohmann::json::parse(c.json));
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().Message(), c.message);
  }
}

TEST(SetTest, JsonRoundTrip) {
  for (const Strings& original : {Strings(), Strings{"a"}, Strings{"a", "b", "c"}}) {
    // The empty set travels as the text "null" and must come back empty.
    auto back = SetFromJson<std::string>(nlohmann::json::parse(nlohmann::json(original).dump()));
    ASSERT_TRUE(back.ok()) << back.error().Message();
    EXPECT_TRUE(back->Equals(original));
  }
}

}  // namespace
}  // namespace base
