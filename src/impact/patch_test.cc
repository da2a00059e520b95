/*
 * Checks how a patch gathers files and edges from successive calls, what a reset copy keeps, and
 * when a patch counts as empty, using plain in-memory values.
 */
#include "impact/patch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace impact {
namespace {

using ::testing::UnorderedElementsAre;

std::vector<ChangeFile> Changes(const PatchImpactAnalysis& p) { return p.change_files.ToSlice(); }

TEST(PatchTest, PatchTestAtom) {
  PatchImpactAnalysis p;
  p.PatchTestAtom("t", {});
  EXPECT_TRUE(p.Empty());
  EXPECT_EQ(p.file_count, 0);

  // The second a.go/1 and the one under u merge into one change file, but a.go/3 stays separate
  // because equality includes the hash. Edges hold paths only, so t gets a.go once.
  p.PatchTestAtom("t", {{"a.go", "1"}, {"b.go", "2"}, {"a.go", "1"}, {"a.go", "3"}});
  p.PatchTestAtom("u", {{"a.go", "1"}});
  EXPECT_EQ(p.file_count, 5);  // every given entry counts
  EXPECT_THAT(Changes(p), UnorderedElementsAre(ChangeFile{"a.go", "1"}, ChangeFile{"b.go", "2"},
                                               ChangeFile{"a.go", "3"}));
  ASSERT_EQ(p.replace_edges.size(), 2u);
  EXPECT_EQ(p.replace_edges[0].test_atom, "t");
  EXPECT_THAT(p.replace_edges[0].files, UnorderedElementsAre("a.go", "b.go"));
  EXPECT_EQ(p.replace_edges[1], (ReplaceEdge{"u", {"a.go"}}));
  EXPECT_FALSE(p.Empty());
  // The threshold is inclusive: 5 >= 5 passes.
  EXPECT_TRUE(p.CanProgressivePatch(5));
  EXPECT_FALSE(p.CanProgressivePatch(6));
}

TEST(PatchTest, ResetKeepsKeyAndVersionOnly) {
  PatchImpactAnalysis p;
  p.key = "impact.json";
  p.version = 12;
  p.PatchTestAtom("t", {{"a.go", "1"}});
  p.remove_files = {"b.go"};
  PatchImpactAnalysis r = p.Reset();
  EXPECT_EQ(r.key, "impact.json");
  EXPECT_EQ(r.version, 12);
  EXPECT_TRUE(r.Empty());
  EXPECT_EQ(r.file_count, 0);
  EXPECT_FALSE(p.Empty());  // the original is untouched

  PatchImpactAnalysis only_removed;
  only_removed.remove_files = {"x"};
  EXPECT_FALSE(only_removed.Empty());
  PatchImpactAnalysis only_edges;
  // An edge without files still carries work, deleting the atom's edges. It is set directly
  // because PatchTestAtom returns early on an empty list.
  only_edges.replace_edges = {{"t", {}}};
  EXPECT_FALSE(only_edges.Empty());
}

}  // namespace
}  // namespace impact
