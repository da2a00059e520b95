/*
 * Runs the patch functions against in-memory fakes for hashing and stat, so each outcome
 * (unchanged, changed, missing, unreadable) is chosen by path name. The tests compare change
 * files, replaced edges, removals, file_count and exact error text. The last one also applies the
 * finished patches to stored data, to check that analysis and removal can reach a patch in either
 * order.
 */
#include "store/patch_builder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "workspace/errors.h"

namespace store {
namespace {

using impact::ChangeFile;
using impact::Data;
using impact::File;
using impact::PatchImpactAnalysis;
using impact::ReplaceEdge;

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using ::testing::UnorderedElementsAreArray;

// Stands in for a missing file in both the hash and stat fakes, which is why expected hash errors
// also read "failed to Stat gone.go: file does not exist in project directory".
base::Error Missing(const std::string& path) {
  return base::MakeError<workspace::FileError>("Stat", path, workspace::kErrFileNotExist);
}

// Hashes from a table; paths not in it are missing, "!"-prefixed hashes are other errors.
HashFunc FakeHash(std::map<std::string, std::string> hashes) {
  // The table is moved into the lambda, so the returned function owns its data and can outlive the
  // argument.
  return [hashes = std::move(hashes)](const std::string& path) -> base::Result<std::string> {
    auto it = hashes.find(path);
    if (it == hashes.end()) return Missing(path);
    // Drops the marker, so "!permission denied" fails with "permission denied", an error that does
    // not match kErrFileNotExist.
    if (it->second.starts_with("!")) return base::Error::New(it->second.substr(1));
    return it->second;
  };
}

std::vector<std::string> Texts(const std::vector<base::Error>& errs) {
  std::vector<std::string> out;
  for (const base::Error& e : errs) out.push_back(e.Message());
  return out;
}

std::vector<ChangeFile> Changes(const PatchImpactAnalysis& p) { return p.change_files.ToSlice(); }

TEST(PatchBuilderTest, ApplyAnalysisResult) {
  // Kept as a named object so that the returned error can be compared with it directly, not just
  // by its text.
  const base::Error kFailed = base::Error::New("analysis command failed");
  struct Case {
    const char* name;
    testsuite::AnalysisResult result;
    std::vector<std::string> errs;
    std::vector<ChangeFile> changes;
    std::vector<std::string> edge;  // the atom's new files; empty: no replace edge
    // Counts the impactors that were recorded, not those the result listed: three impactors with
    // one failure give 2.
    int64_t file_count;
  };
  const Case kCases[] = {
      {"one of three impactors cannot be hashed",
       {"t", {"a.go", "gone.go", "b.go"}, nullptr},
       {"error analyzing t: failed to Stat gone.go: file does not exist in project directory"},
       {{"a.go", "ha"}, {"b.go", "hb"}},
       {"a.go", "b.go"},
       2},
      {"hash errors other than missing files",
       {"t", {"a.go", "locked.go"}, nullptr},
       {"error analyzing t: permission denied"},
       {{"a.go", "ha"}},
       {"a.go"},
       1},
      {"no impactor can be hashed: stored edges stay",
       {"t", {"x.go", "y.go"}, nullptr},
       {"error analyzing t: failed to Stat x.go: file does not exist in project directory",
        "error analyzing t: failed to Stat y.go: file does not exist in project directory"},
       {},
       {},
       0},
      {"no impactors", {"t", {}, nullptr}, {}, {}, {}, 0},
      {"the result's own error, nothing else",
       {"", {"a.go"}, kFailed},
       {"analysis command failed"},
       {},
       {},
       0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    PatchImpactAnalysis p;
    std::vector<base::Error> errs = ApplyAnalysisResult(
        p, c.result,
        FakeHash({{"a.go", "ha"}, {"b.go", "hb"}, {"locked.go", "!permission denied"}}));
    // Errors must come in impactor order, while change files and edge files are compared without
    // regard to order.
    EXPECT_THAT(Texts(errs), testing::ElementsAreArray(c.errs));
    EXPECT_THAT(Changes(p), UnorderedElementsAreArray(c.changes));
    // Checks that there is no entry at all, since an entry with an empty list would replace the
    // atom's stored edges with nothing.
    if (c.edge.empty()) {
      EXPECT_THAT(p.replace_edges, IsEmpty());
    } else {
      // An ASSERT, because the next lines index element 0.
      ASSERT_EQ(p.replace_edges.size(), 1u);
      EXPECT_EQ(p.replace_edges[0].test_atom, c.result.atom);
      EXPECT_THAT(p.replace_edges[0].files, UnorderedElementsAreArray(c.edge));
    }
    EXPECT_EQ(p.file_count, c.file_count);
    if (c.result.err) {
      ASSERT_EQ(errs.size(), 1u);
      // The result's own error comes back as it is, without the "error analyzing" prefix.
      EXPECT_EQ(errs[0], kFailed);
    } else {
      for (const base::Error& e : errs) {
        // Picks out the errors built by Missing; their cause must still be found after the
        // wrapping that adds the prefix.
        if (e.Message().find("Stat") != std::string::npos) {
          EXPECT_TRUE(base::Is(e, workspace::kErrFileNotExist));
        }
      }
    }
  }
}

// Stored data: go.mod (1) and rules/a.txt (2) with their hashes; go.sum's index entry points
// at a record that is gone.
Data StoredData() {
  Data data;
  data.files = {{"1", {"go.mod", "m1"}}, {"2", {"rules/a.txt", "a1"}}};
  // go.sum leads to identifier 9, which files does not hold, so its stored hash reads as "" and
  // the current s2 counts as a change.
  data.file_path_index = {{"go.mod", "1"}, {"rules/a.txt", "2"}, {"go.sum", "9"}};
  return data;
}

TEST(PatchBuilderTest, FullTestRunPathsAndIncludeRulesAgainstStoredHashes) {
  // go.mod and rules/a.txt hash to their stored values and so must add nothing; the other entries
  // are new, lack a record or fail.
  const HashFunc hash = FakeHash({{"go.mod", "m1"},
                                  {"go.sum", "s2"},
                                  {"Makefile", "k1"},
                                  {"rules/a.txt", "a1"},
                                  {"rules/b.txt", "b1"},
                                  {"locked", "!permission denied"}});
  struct Case {
    const char* name;
    std::vector<std::string> full_test_run_paths;
    std::vector<std::vector<std::string>> includes;  // one list per rule
    std::vector<ChangeFile> changes;
    std::string err;
  };
  const Case kCases[] = {
      {"unchanged full-test-run paths add nothing", {"go.mod"}, {}, {}, ""},
      {"changed, unknown, and indexed without a record",
       {"go.mod", "Makefile", "go.sum"},
       {},
       {{"Makefile", "k1"}, {"go.sum", "s2"}},
       ""},
      {"failures are collected, the rest still processed",
       {"missing.txt", "Makefile", "locked"},
       {},
       {{"Makefile", "k1"}},
       "error analysing full test run file missing.txt: failed to Stat missing.txt: file does "
       "not exist in project directory\n"
       "error analysing full test run file locked: permission denied"},
      {"include rules",
       {},
       {{"rules/a.txt", "rules/b.txt"}, {"gone.txt"}, {"rules/b.txt"}},
       {{"rules/b.txt", "b1"}},
       "error analysing 'test-selection-rules' include rule gone.txt: failed to Stat gone.txt: "
       "file does not exist in project directory"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    testsuite::Testsuite suite;
    suite.options.full_test_run_paths = c.full_test_run_paths;
    for (const auto& include : c.includes) {
      // Only the include list matters to ApplyTestSelectionRules; the other two values are
      // fillers.
      suite.options.test_selection_rules.push_back({"atom", include, false});
    }
    PatchImpactAnalysis p;
    // Both functions run on the same patch in every case, yet each case fills only one of the two
    // lists, so the other call must add neither entries nor errors.
    const base::Error full = ApplyFullTestRunPaths(p, suite, StoredData(), hash);
    const base::Error rules = ApplyTestSelectionRules(p, suite, StoredData(), hash);
    // A call without failures contributes no text to the join, so the expected string is that of
    // the failing call, with several failures separated by newlines.
    EXPECT_EQ(base::Join({full, rules}).Message(), c.err);
    // rules/b.txt is included by two rules but must appear once.
    EXPECT_THAT(Changes(p), UnorderedElementsAreArray(c.changes));
    // Bookkeeping entries write no edges and do not count as analysed files.
    EXPECT_THAT(p.replace_edges, IsEmpty());
    EXPECT_EQ(p.file_count, 0);
  }
}

TEST(PatchBuilderTest, ApplyRemovedFiles) {
  Data data;
  // The path index stays empty because ApplyRemovedFiles walks the records and edges by
  // identifier.
  data.files = {
      {"1", {"a.go", "ha"}}, {"2", {"b.go", "hb"}}, {"3", {"c.go", "hc"}}, {"4", {"d.go", "hd"}}};
  data.edges = {{"A", {"1", "2"}},  // b.go is gone
                {"B", {"1"}},       // all there
                {"C", {"3", "9"}},  // 9 has no record
                {"D", {"2", "4"}},  // nothing left
                {"E", {}}};
  // Gives one path to each outcome: b.go and d.go are missing through two different kinds of
  // error, c.go cannot be checked, and a.go exists.
  const StatFunc stat = [](const std::string& path) -> base::Result<workspace::FileInfo> {
    if (path == "b.go") return Missing(path);
    if (path == "d.go") return base::ErrnoError("stat d.go", ENOENT);  // also missing
    if (path == "c.go") return base::Error::New("permission denied");
    return workspace::FileInfo{};
  };
  PatchImpactAnalysis p;
  // A removal made beforehand, to show that new ones are added after it.
  p.remove_files = {"earlier.go"};
  const base::Error err = ApplyRemovedFiles(p, data, stat);
  EXPECT_EQ(err.Message(), "error checking file c.go exists: permission denied");
  // After the earlier entry, removals follow the order of data.files: b.go under 2, then d.go
  // under 4.
  EXPECT_THAT(p.remove_files, ElementsAre("earlier.go", "b.go", "d.go"));
  // A loses identifier 2 and keeps a.go. C loses only 9, since c.go could not be checked and
  // therefore stays. D loses both and gets an empty list. B and E lose nothing and have no entry.
  EXPECT_THAT(p.replace_edges, ElementsAre(ReplaceEdge{"A", {"a.go"}}, ReplaceEdge{"C", {"c.go"}},
                                           ReplaceEdge{"D", {}}));
  EXPECT_TRUE(p.change_files.Empty());
  EXPECT_EQ(p.file_count, 0);

  // With every file present C is still rewritten, because identifier 9 has no record; edge cleanup
  // does not depend on a removal.
  PatchImpactAnalysis none;
  EXPECT_TRUE(ApplyRemovedFiles(none, data, [](const std::string&) {
                return base::Result<workspace::FileInfo>(workspace::FileInfo{});
              }).ok());
  EXPECT_THAT(none.replace_edges, ElementsAre(ReplaceEdge{"C", {"c.go"}}));
  EXPECT_THAT(none.remove_files, IsEmpty());
}

// A path is never both recorded and removed by one patch: the remote service applies patches
// itself, and "remove gen.go" next to "gen.go has hash h" means nothing certain there.
TEST(PatchBuilderTest, AFileRecordedAgainIsNoLongerRemoved) {
  Data data;
  data.files = {{"1", {"a.go", "ha"}}, {"2", {"gen.go", "hg"}}, {"3", {"old.go", "ho"}}};
  // old.go is in no edge list, so it can only show up as a removal, while gen.go is shared by A
  // and B.
  data.edges = {{"A", {"2"}}, {"B", {"1", "2"}}};
  const StatFunc stat = [](const std::string& path) -> base::Result<workspace::FileInfo> {
    if (path == "gen.go" || path == "old.go") return Missing(path);
    return workspace::FileInfo{};
  };
  PatchImpactAnalysis p;
  // First order: removal runs while the patch is empty, so gen.go is listed as gone before the
  // analysis records it.
  ASSERT_TRUE(ApplyRemovedFiles(p, data, stat).ok());
  ASSERT_THAT(p.remove_files, ElementsAre("gen.go", "old.go"));

  // A's analysis generated gen.go again.
  EXPECT_THAT(ApplyAnalysisResult(p, {"A", {"gen.go"}, nullptr}, FakeHash({{"gen.go", "hg2"}})),
              IsEmpty());
  // Recording gen.go through PatchTestAtom took it off the removal list and left old.go there.
  EXPECT_THAT(p.remove_files, ElementsAre("old.go"));
  EXPECT_THAT(Changes(p), ElementsAre(ChangeFile{"gen.go", "hg2"}));
  // A now has two entries, the empty one from the removal and the later one from its analysis; the
  // later one has to win when the patch is applied.
  EXPECT_THAT(p.replace_edges, ElementsAre(ReplaceEdge{"A", {}}, ReplaceEdge{"B", {"a.go"}},
                                           ReplaceEdge{"A", {"gen.go"}}));

  // The other order: a path already recorded by this patch is not put on the removal list.
  PatchImpactAnalysis q;
  q.PatchTestAtom("A", {{"gen.go", "hg2"}});
  ASSERT_TRUE(ApplyRemovedFiles(q, data, stat).ok());
  // stat still reports gen.go as missing, but its change file keeps it off the list.
  EXPECT_THAT(q.remove_files, ElementsAre("old.go"));
  EXPECT_THAT(Changes(q), ElementsAre(ChangeFile{"gen.go", "hg2"}));

  // Applied, either patch leaves gen.go under its identifier and A naming it.
  for (const PatchImpactAnalysis* patch : {&p, &q}) {
    // Each patch is applied to its own copy, so the second does not start from the first one's
    // outcome.
    Data applied = data;
    applied.Apply(*patch);
    // gen.go keeps identifier 2 and takes the new hash hg2, while old.go's record 3 is gone.
    EXPECT_EQ(applied.files,
              (std::map<std::string, File>{{"1", {"a.go", "ha"}}, {"2", {"gen.go", "hg2"}}}));
    // The patch names files by path, and applying it turns gen.go back into identifier 2.
    EXPECT_EQ(applied.edges.at("A"), std::vector<std::string>{"2"});
  }
}

}  // namespace
}  // namespace store
