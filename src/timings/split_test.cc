/*
 * Pins down how atoms are split over nodes: their byte-wise order without duplicates, their owners
 * by name hash or by weight, and the fingerprint. Helpers build atom names and timings with chosen
 * weights, and ExpectPartition checks a finished plan through its own query methods. A plan holds
 * views into the vector it was made from, so each test keeps that vector in a variable for as long
 * as it reads the plan.
 */
#include "timings/split.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace timings {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The numbers are not zero-padded, so with more than ten atoms the result is not in byte-wise
// order: "test_10.py" sorts before "test_2.py".
std::vector<std::string> Atoms(int n, const std::string& prefix = "tests/test_") {
  std::vector<std::string> atoms;
  for (int i = 0; i < n; ++i) atoms.push_back(prefix + std::to_string(i) + ".py");
  return atoms;
}

// Timings in which each atom weighs the given microseconds.
TestTimings Timings(const std::map<std::string, int64_t>& weights, int64_t default_time = 1) {
  // PlanSplit reads only the key and run_time of an entry. default_time is taken as given, not
  // derived from the weights as NewTestTimings does.
  std::map<std::string, TestInfo, std::less<>> infos;
  for (const auto& [atom, us] : weights) infos[atom] = TestInfo{"", atom, "", us};
  return TestTimings(std::move(infos), default_time);
}

// Every distinct atom is in exactly one node's share, and the shares hold nothing else.
void ExpectPartition(const SplitPlan& plan, std::vector<std::string> atoms) {
  std::sort(atoms.begin(), atoms.end());
  atoms.erase(std::unique(atoms.begin(), atoms.end()), atoms.end());
  std::vector<std::string> all;
  for (int node = 0; node < plan.nodes; ++node) {
    const std::vector<std::string> share = plan.Share(node);
    // Share goes through owner, CountOf reads counts and Owns searches atoms, so these checks hold
    // three ways of reading one plan against each other.
    EXPECT_EQ(static_cast<int64_t>(share.size()), plan.CountOf(node)) << "node " << node;
    for (const std::string& atom : share) EXPECT_TRUE(plan.Owns(node, atom)) << atom;
    all.insert(all.end(), share.begin(), share.end());
  }
  std::sort(all.begin(), all.end());
  // An atom in two shares would appear twice in all, and a lost one not at all; either breaks the
  // equality.
  EXPECT_EQ(all, atoms);
}

// The hash is part of what nodes built at different times must agree on.
TEST(SplitTest, NameHashIsFixed) {
  // A literal that no longer matches means that the hash changed, and with it the owners of atoms
  // split by name: nodes running old and new code together could run an atom twice or not at all.
  EXPECT_EQ(SplitNameHash(""), 0xefd01f60ba992926ULL);
  EXPECT_EQ(SplitNameHash("tests/test_0.py"), 0xdb10cdf4e2965cecULL);
  EXPECT_EQ(SplitNameHash("tests/test_0.py"), SplitNameHash(std::string("tests/test_0.py")));
  EXPECT_NE(SplitNameHash("tests/test_0.py"), SplitNameHash("tests/test_1.py"));
}

// The plan lists the atoms in byte-wise order, which it finds 8 bytes at a time.
TEST(SplitTest, AtomsInByteOrder) {
  using namespace std::string_literals;
  // "a" and "a\0" pad to the same 8-byte key, so only a compare of the whole names orders them;
  // the s suffix keeps the zero bytes in the string. "tests/pk" fills the first key of the paths,
  // which sends the sort on to byte 8. Bytes from 0x80 up must rank as unsigned, after 0x7f.
  // "\x80" is a literal of its own because its hex escape would swallow the letters a to f.
  const std::vector<std::vector<std::string>> cases = {
      {"b", "a", "", "a", "ab"},
      {"tests/pkg_1/test_b.py", "tests/pkg_1/test_a.py", "tests/pkg_10/x", "tests/pkg_1",
       "tests/pkg_", "tests/pkg_1/test_a.py"},
      {"a\0"s, "a", "a\0\0\0\0\0\0\0"s, "a\0\0\0\0\0\0\0\0"s, "a\0\0\0\0\0\0\0b"s, "a\x01"},
      {"\xff\xfe", "\x7f", "\xff", "Z",
       "\x80"
       "abcdefgh"},
      {"12345678", "1234567", "123456789", "12345678\xff", "12345670zzzzzzzz"},
  };
  for (const std::vector<std::string>& atoms : cases) {
    std::vector<std::string> want = atoms;
    std::sort(want.begin(), want.end());
    want.erase(std::unique(want.begin(), want.end()), want.end());
    SCOPED_TRACE(::testing::PrintToString(want));
    const SplitPlan plan = PlanSplit(atoms, 3);
    EXPECT_EQ(std::vector<std::string>(plan.atoms.begin(), plan.atoms.end()), want);
  }
}

TEST(SplitTest, ByNameIsAPartitionIndependentOfOrderAndDuplicates) {
  struct Case {
    std::string name;
    std::vector<std::string> atoms;
    int nodes;
  };
  std::vector<std::string> shuffled = Atoms(500);
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
  std::vector<std::string> doubled = Atoms(500);
  doubled.insert(doubled.end(), shuffled.begin(), shuffled.begin() + 100);
  const std::vector<Case> cases = {
      {"in order", Atoms(500), 4},
      {"shuffled", shuffled, 4},
      {"with duplicates", doubled, 4},
      {"one node", Atoms(500), 1},
      {"more nodes than atoms", Atoms(3), 10},
      {"no atoms", {}, 4},
  };
  const std::vector<std::string> in_order = Atoms(500);
  const SplitPlan reference = PlanSplit(in_order, 4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SplitPlan plan = PlanSplit(c.atoms, c.nodes);
    EXPECT_FALSE(plan.by_weight);
    EXPECT_THAT(plan.expected, IsEmpty());
    ExpectPartition(plan, c.atoms);
    for (size_t i = 0; i < plan.atoms.size(); ++i) {
      EXPECT_EQ(plan.owner[i], SplitOwnerByName(plan.atoms[i], c.nodes)) << plan.atoms[i];
    }
    // The cases with 4 nodes and some atoms hold the same 500 distinct ones, so owners compare
    // index by index. "no atoms" also uses 4 nodes and must be left out.
    if (c.nodes == 4 && !c.atoms.empty()) {
      EXPECT_EQ(plan.owner, reference.owner);
      EXPECT_EQ(plan.fingerprint, reference.fingerprint);
    }
  }
  // Names that differ only in their last character still spread over the nodes.
  for (int node = 0; node < 4; ++node) EXPECT_GT(reference.CountOf(node), 90) << node;
}

TEST(SplitTest, ByWeightLongestFirstOntoTheLeastLoadedNode) {
  const TestTimings weights = Timings({{"a", 5}, {"b", 4}, {"c", 3}, {"d", 3}, {"e", 0}});
  // a→0, b→1, c→1 (4 < 5), d→0 (5 < 7: c before d by name), e (weighs 1)→1.
  const std::vector<std::string> atoms = {"e", "d", "c", "b", "a", "c"};
  const SplitPlan plan = PlanSplit(atoms, 2, &weights);
  EXPECT_TRUE(plan.by_weight);
  EXPECT_THAT(plan.Share(0), ElementsAre("a", "d"));
  EXPECT_THAT(plan.Share(1), ElementsAre("b", "c", "e"));
  EXPECT_THAT(plan.expected, ElementsAre(8, 8));

  // Equal loads go to the lower node; nodes beyond the atoms own nothing.
  const TestTimings sevens = Timings({}, 7);
  const std::vector<std::string> two = {"b", "a"};
  const SplitPlan wide = PlanSplit(two, 5, &sevens);
  EXPECT_THAT(wide.owner, ElementsAre(0, 1));
  EXPECT_THAT(wide.expected, ElementsAre(7, 7, 0, 0, 0));
  EXPECT_THAT(wide.Share(4), IsEmpty());
  EXPECT_FALSE(wide.Owns(0, "b"));
  EXPECT_FALSE(wide.Owns(0, "z"));
}

// The split weighs atoms as the runner orders them.
TEST(SplitTest, WeightIsTimeFor) {
  for (int64_t default_time : {0, 1, 2, 20}) {
    const TestTimings timings = Timings({{"zero", 0}, {"slow", 500}}, default_time);
    for (const char* atom : {"zero", "slow", "unknown"}) {
      SCOPED_TRACE(std::string(atom) + " default " + std::to_string(default_time));
      const auto it = timings.timings().find(atom);
      // SplitWeight and TimeFor are written separately and must agree. With a default of 20,
      // "zero" and "unknown" weigh 20; with a default of 0 or 1 they weigh 1.
      const int64_t run_time = it == timings.timings().end() ? default_time : it->second.run_time;
      EXPECT_EQ(SplitWeight(run_time, default_time), timings.TimeFor(atom));
    }
  }
  // A default of 20 weighs atoms without a timing 20: "unknown" then outweighs "b".
  const TestTimings timings = Timings({{"a", 30}, {"b", 10}, {"c", 25}}, 20);
  const std::vector<std::string> atoms = {"a", "b", "c", "unknown"};
  // a (30)→0, c (25)→1, unknown (20)→1 as 25 < 30, b (10)→0 as 30 < 45. If "unknown" weighed 1,
  // "b" would go to node 1 instead.
  const SplitPlan plan = PlanSplit(atoms, 2, &timings);
  EXPECT_THAT(plan.Share(0), ElementsAre("a", "b"));
  EXPECT_THAT(plan.Share(1), ElementsAre("c", "unknown"));
  EXPECT_THAT(plan.expected, ElementsAre(40, 45));
}

TEST(SplitTest, ByWeightBalancesSkewedTimes) {
  // 200 atoms whose times fall off steeply: a few take most of the time.
  const std::vector<std::string> atoms = Atoms(200);
  std::map<std::string, int64_t> weights;
  // Falls from 60,000,000 at i = 0 to 304,000 at i = 199. No weight is 0, so none is replaced by
  // the default and the sums below can match exactly.
  for (int i = 0; i < 200; ++i) weights[atoms[i]] = 60'000'000 / (i + 1) + 1000 * (i % 13);
  const TestTimings timings = Timings(weights);
  std::vector<std::string> shuffled = atoms;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(3));

  const SplitPlan plan = PlanSplit(atoms, 4, &timings);
  ExpectPartition(plan, atoms);
  const int64_t total = std::accumulate(plan.expected.begin(), plan.expected.end(), int64_t{0});
  int64_t sum = 0;
  for (const auto& [atom, w] : weights) sum += w;
  EXPECT_EQ(total, sum);
  // The heaviest atom, 60 s, is below a quarter of the total (about 88 s), so no single atom
  // forces a node over the bound.
  const int64_t largest = *std::max_element(plan.expected.begin(), plan.expected.end());
  // 88,614,465 µs of 353,861,765 µs in all: 1.0017 × a quarter (by name: 1.52 ×).
  EXPECT_LE(static_cast<double>(largest), 1.10 * static_cast<double>(total) / 4)
      << largest << " of " << total;

  // The same atoms in another order (and duplicated) give the same plan.
  shuffled.push_back(atoms[5]);
  // The copy of atoms[5] has to be added before planning: a push_back may move the strings that a
  // plan's views point to.
  const SplitPlan again = PlanSplit(shuffled, 4, &timings);
  EXPECT_EQ(again.owner, plan.owner);
  EXPECT_EQ(again.fingerprint, plan.fingerprint);
}

TEST(SplitTest, FingerprintFollowsThePlan) {
  const std::vector<std::string> atoms = Atoms(50);
  const SplitPlan base = PlanSplit(atoms, 4);
  EXPECT_EQ(FormatFingerprint(base.fingerprint).size(), 8u);
  EXPECT_EQ(FormatFingerprint(0x3fa2c1d0), "3fa2c1d0");
  EXPECT_EQ(FormatFingerprint(0x1f), "0000001f");

  std::vector<std::string> extra = atoms;
  extra.push_back("tests/new.py");
  std::vector<std::string> renamed = atoms;
  renamed[0] = "tests/test_0.pyc";
  // Balancing gives the same atoms other owners than the hash does.
  const TestTimings unit;
  // All weights are 1, so atoms go in name order and equal loads to the lowest node: the atom at
  // index i lands on node i % 4.
  const SplitPlan weighted = PlanSplit(atoms, 4, &unit);
  // "other owners" depends on this: the fingerprint covers the node count, atoms and owners but
  // not by_weight, so equal owners would give an equal fingerprint.
  ASSERT_NE(weighted.owner, base.owner);
  struct Case {
    std::string name;
    SplitPlan plan;
    bool same;
  };
  const std::vector<Case> cases = {
      {"same atoms", PlanSplit(atoms, 4), true},
      {"another atom", PlanSplit(extra, 4), false},
      {"a renamed atom", PlanSplit(renamed, 4), false},
      {"another node count", PlanSplit(atoms, 5), false},
      {"other owners", weighted, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.plan.fingerprint == base.fingerprint, c.same);
  }
}

}  // namespace
}  // namespace timings
