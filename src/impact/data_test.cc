#include "impact/data.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "impact/patch.h"

namespace impact {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::UnorderedElementsAre;

using Files = std::map<std::string, File>;
using Edges = std::map<std::string, std::vector<std::string>>;

TEST(SelectionDataTest, IsRerun) {
  struct Case {
    int64_t version;
    int64_t pipeline;
    bool want;
  };
  const Case kCases[] = {
      {0, 0, false},  // local data: never a rerun
      {5, 5, true},  {5, 6, false}, {0, 5, false}, {-1, -1, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.version << " " << c.pipeline);
    SelectionData data;
    data.version = c.version;
    EXPECT_EQ(data.IsRerun(c.pipeline), c.want);
  }
}

TEST(SelectionDataTest, FilterSuccessfulKeepsWhatDidNotSucceed) {
  SelectionData data;
  data.test_atoms = {{"ok", {"success"}},
                     {"bad", {"failure"}},
                     {"skip", {"skipped"}},
                     {"upper", {"Success"}},
                     {"blank", {""}}};
  EXPECT_TRUE(data.AtomSucceeded("ok"));
  EXPECT_FALSE(data.AtomSucceeded("upper"));
  EXPECT_FALSE(data.AtomSucceeded("new"));
  EXPECT_THAT(data.FilterSuccessful({"new", "ok", "bad", "skip", "upper", "blank", "ok", "new"}),
              ElementsAre("new", "bad", "skip", "upper", "blank", "new"));
  EXPECT_THAT(SelectionData{}.FilterSuccessful({"b", "a"}), ElementsAre("b", "a"));
}

TEST(SelectionDataTest, MergeTakesTheOthersEntriesAndVersion) {
  SelectionData mine;
  mine.version = 3;
  mine.files = {{"go.mod", {"", "h1"}}, {"go.sum", {"", "h2"}}};
  mine.test_atoms = {{"a", {"success"}}, {"b", {"failure"}}};
  SelectionData other;
  other.version = 7;
  other.files = {{"go.mod", {"", "h3"}}};
  other.test_atoms = {{"b", {"success"}}, {"c", {"failure"}}};
  const SelectionData before = mine;

  SelectionData merged = mine.Merge(other);
  EXPECT_EQ(merged.version, 7);
  EXPECT_EQ(merged.files, (Files{{"go.mod", {"", "h3"}}, {"go.sum", {"", "h2"}}}));
  EXPECT_EQ(merged.test_atoms, (std::map<std::string, TestAtom>{
                                   {"a", {"success"}}, {"b", {"success"}}, {"c", {"failure"}}}));
  EXPECT_EQ(mine, before);

  // The other's version wins even when it is 0.
  EXPECT_EQ(mine.Merge(SelectionData{}).version, 0);
  EXPECT_EQ(mine.Merge(SelectionData{}).test_atoms, mine.test_atoms);
}

PatchImpactAnalysis MakePatch(std::vector<ChangeFile> changes, std::vector<std::string> removes,
                              std::vector<ReplaceEdge> edges) {
  PatchImpactAnalysis p;
  p.key = "k";
  p.version = 9;
  for (ChangeFile& f : changes) p.change_files.Add(std::move(f));
  p.remove_files = std::move(removes);
  p.replace_edges = std::move(edges);
  return p;
}

TEST(DataTest, Apply) {
  struct Case {
    const char* name;
    Files files;
    Edges edges;
    PatchImpactAnalysis patch;
    Files want_files;
    Edges want_edges;
  };
  const Files kABE = {{"1", {"a.go", "ha"}}, {"2", {"b.go", "hb"}}, {"5", {"e.go", "he"}}};
  const Case kCases[] = {
      {"a hash change keeps the identifier",
       kABE,
       {{"t", {"1", "2"}}},
       MakePatch({{"b.go", "hb2"}}, {}, {}),
       {{"1", {"a.go", "ha"}}, {"2", {"b.go", "hb2"}}, {"5", {"e.go", "he"}}},
       {{"t", {"1", "2"}}}},
      {"a new file gets the lowest free identifier",
       kABE,
       {},
       MakePatch({{"n.go", "hn"}}, {}, {{"t", {"n.go", "a.go"}}}),
       {{"1", {"a.go", "ha"}}, {"2", {"b.go", "hb"}}, {"3", {"n.go", "hn"}}, {"5", {"e.go", "he"}}},
       {{"t", {"3", "1"}}}},
      {"no files yet: numbering starts at 1",
       {},
       {},
       MakePatch({{"n.go", "hn"}}, {}, {{"t", {"n.go"}}}),
       {{"1", {"n.go", "hn"}}},
       {{"t", {"1"}}}},
      {"removed files lose their records",
       kABE,
       {{"t", {"1"}}, {"u", {"2"}}},
       MakePatch({}, {"b.go", "gone.go"}, {{"u", {}}}),
       {{"1", {"a.go", "ha"}}, {"5", {"e.go", "he"}}},
       {{"t", {"1"}}}},
      // Freeing 2 would hand it to the next new file, which t would then seem to cover.
      {"a removed file keeps its record while an edge still names it",
       kABE,
       {{"t", {"1", "2"}}, {"u", {"2"}}},
       MakePatch({}, {"b.go", "gone.go"}, {{"u", {}}}),
       kABE,
       {{"t", {"1", "2"}}}},
      {"an empty replace edge removes the atom",
       kABE,
       {{"t", {"1"}}, {"u", {"5"}}},
       MakePatch({}, {}, {{"t", {}}, {"missing", {}}}),
       kABE,
       {{"u", {"5"}}}},
      {"paths without an identifier are stored as paths; a removed path that a new edge names "
       "keeps its identifier and record",
       kABE,
       {},
       MakePatch({}, {"e.go"}, {{"t", {"a.go", "x/unknown.go", "e.go"}}}),
       kABE,
       {{"t", {"1", "x/unknown.go", "5"}}}},
      {"replace edges apply in order",
       kABE,
       {},
       MakePatch({}, {}, {{"t", {"a.go"}}, {"t", {"b.go"}}, {"u", {"a.go"}}, {"u", {}}}),
       kABE,
       {{"t", {"2"}}}},
      {"identifiers that are not numbers are ignored when numbering and matching",
       {{"x", {"a.go", "old"}}, {"2", {"b.go", "hb"}}},
       {},
       MakePatch({{"a.go", "new"}}, {}, {{"t", {"a.go"}}}),
       {{"x", {"a.go", "old"}}, {"2", {"b.go", "hb"}}, {"1", {"a.go", "new"}}},
       {{"t", {"1"}}}},
      {"a huge identifier leaves the low numbers free",
       {{"9000000000000000000", {"a.go", "ha"}}},
       {},
       MakePatch({{"n.go", "hn"}}, {}, {}),
       {{"9000000000000000000", {"a.go", "ha"}}, {"1", {"n.go", "hn"}}},
       {}},
      // Records of the older form are keyed by their path and have no "path". Apply must not
      // leave two records for one path (the index would find the stale one): they are folded
      // into the current form first.
      {"a change to an old record updates one numbered record",
       {{".tarnwick/test-suites.yml", {"", "h0"}}, {"2", {"b.go", "hb"}}},
       {},
       MakePatch({{".tarnwick/test-suites.yml", "h1"}}, {}, {}),
       {{"1", {".tarnwick/test-suites.yml", "h1"}}, {"2", {"b.go", "hb"}}},
       {}},
      {"old records are numbered and the edges that name them follow",
       {{"a.go", {"", "ha"}}, {"z.go", {"", "hz"}}, {"2", {"b.go", "hb"}}},
       {{"t", {"a.go", "2", "z.go"}}, {"u", {"z.go"}}},
       MakePatch({}, {}, {{"v", {"b.go"}}}),
       {{"1", {"a.go", "ha"}}, {"2", {"b.go", "hb"}}, {"3", {"z.go", "hz"}}},
       {{"t", {"1", "2", "3"}}, {"u", {"3"}}, {"v", {"2"}}}},
      {"an old record with a numbered twin (left by an earlier apply) gives way to it",
       {{".tarnwick/test-suites.yml", {"", "h0"}}, {"4", {".tarnwick/test-suites.yml", "h1"}}},
       {{"t", {".tarnwick/test-suites.yml", "4"}}, {"u", {".tarnwick/test-suites.yml"}}},
       MakePatch({}, {}, {{"v", {".tarnwick/test-suites.yml"}}}),
       {{"4", {".tarnwick/test-suites.yml", "h1"}}},
       {{"t", {"4"}}, {"u", {"4"}}, {"v", {"4"}}}},
      {"an old record whose key is a number keeps it",
       {{"7", {"", "h7"}}},
       {{"t", {"7"}}},
       MakePatch({{"7", "h8"}}, {}, {}),
       {{"7", {"7", "h8"}}},
       {{"t", {"7"}}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Data data;
    data.version = 4;
    data.files = c.files;
    data.edges = c.edges;
    data.file_path_index = {{"kept.go", "77"}};
    data.Apply(c.patch);
    EXPECT_EQ(data.files, c.want_files);
    EXPECT_EQ(data.edges, c.want_edges);
    EXPECT_EQ(data.version, 4);
    EXPECT_EQ(data.file_path_index, (std::map<std::string, std::string>{{"kept.go", "77"}}));
  }
}

// gen.go was missing when the flush started (so it is on the removal list), and an atom's analysis
// created it again: the atom must keep naming gen.go, and no later file may take its number.
TEST(DataTest, AFileRemovedAndRecordedAgainInOneFlushKeepsItsIdentifier) {
  Data data;
  data.files = {{"1", {"a.go", "ha"}}, {"2", {"gen.go", "hg"}}};
  data.edges = {{"t", {"2"}}, {"u", {"1"}}};
  data.Apply(MakePatch({{"gen.go", "hg2"}}, {"gen.go"}, {{"t", {}}, {"t", {"gen.go"}}}));
  EXPECT_EQ(data.files, (Files{{"1", {"a.go", "ha"}}, {"2", {"gen.go", "hg2"}}}));
  EXPECT_EQ(data.edges, (Edges{{"t", {"2"}}, {"u", {"1"}}}));

  data.Apply(MakePatch({{"new.go", "hn"}}, {}, {{"v", {"new.go"}}}));
  EXPECT_EQ(data.files.at("2"), (File{"gen.go", "hg2"}));
  EXPECT_EQ(data.files.at("3"), (File{"new.go", "hn"}));
  EXPECT_EQ(data.edges.at("v"), std::vector<std::string>{"3"});
}

TEST(DataTest, ApplyNumbersSeveralNewFilesFromTheGaps) {
  Data data;
  data.files = {{"1", {"a.go", "ha"}}, {"2", {"b.go", "hb"}}, {"5", {"e.go", "he"}}};
  data.Apply(MakePatch({{"n1.go", "1"}, {"n2.go", "2"}, {"n3.go", "3"}, {"a.go", "ha2"}}, {}, {}));
  std::vector<std::string> ids;
  for (const auto& [id, file] : data.files) ids.push_back(id + "=" + file.path);
  // Which new file gets which number is open; the numbers are the three lowest free ones.
  EXPECT_THAT(ids, testing::IsSupersetOf({"1=a.go", "2=b.go", "5=e.go"}));
  std::vector<std::string> new_ids;
  std::vector<std::string> new_paths;
  for (const auto& [id, file] : data.files) {
    if (file.path.starts_with("n")) {
      new_ids.push_back(id);
      new_paths.push_back(file.path);
    }
  }
  EXPECT_THAT(new_ids, UnorderedElementsAre("3", "4", "6"));
  EXPECT_THAT(new_paths, UnorderedElementsAre("n1.go", "n2.go", "n3.go"));
  EXPECT_EQ(data.files.at("1").hash, "ha2");
}

}  // namespace
}  // namespace impact
