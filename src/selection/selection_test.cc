/*
 * Runs the selectors against a temporary workspace with real files and hand-built impact data, and
 * compares whole decision maps, hashes included. A test records files under identifiers, with
 * their true hash to make them unchanged or a made-up one to make them changed, and then builds a
 * checker and a selector over that data. Where reasons matter to users, the captured log is
 * checked as well. The last test puts fixed answers in place of real selectors.
 */
#include "selection/selection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "console/writer.h"
#include "workspace/test_util.h"

namespace selection {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

Decision D(Reason reason, std::string file = "", std::string previous = "",
           std::string current = "") {
  return {std::move(file), reason, std::move(previous), std::move(current)};
}

// A workspace and impact data over it. Files are recorded with their current hash unless told.
class SelectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* f :
         {"src/a.py", "src/b.py", "tests/test_a.py", "tests/test_b.py", "tests/test_only.py",
          "tests/new_test.py", "package.json", "pkg/s/s.go", "pkg/s/new.go", "pkg/s/s_test.go"}) {
      // Each file's content holds its own path, so the contents all differ and a mixed-up file
      // shows in the compared hashes. Paths not listed here, such as src/gone.py, are missing from
      // the workspace.
      tree_.Write(f, std::string("content of ") + f);
    }
    auto fs = workspace::NewFS(tree_.path(), tree_.path());
    ASSERT_TRUE(fs.ok()) << fs.error().Message();
    fs_ = std::move(fs).value();
  }

  std::string HashOf(const std::string& path) {
    base::Result<std::string> h = fs_->Working().HashFileContents(path);
    EXPECT_TRUE(h.ok()) << path;
    return h.ok() ? *h : "";
  }
  // Records path under id with hash (default: its current hash).
  void Record(const std::string& id, const std::string& path, std::optional<std::string> hash = {}) {
    data_.files[id] = {path, hash ? *hash : HashOf(path)};
    data_.file_path_index[path] = id;
  }

  // Verbose, because the reasons for single atoms are logged at debug level.
  console::Logger Logger() { return console::NewLogger(out_, out_, /*verbose=*/true); }

  workspace::testing::TempTree tree_;
  std::unique_ptr<workspace::FS> fs_;
  impact::Data data_;
  impact::SelectionData state_;
  std::shared_ptr<console::BufferWriter> out_ = std::make_shared<console::BufferWriter>();
};

// Covers the reasons this selector gives, and the atoms that must stay unselected:
// tests/test_b.py, pkg/x and pkg/t.
TEST_F(SelectionTest, ImpactDataSelectorDecidesPerAtom) {
  Record("1", "src/a.py", "old");
  Record("2", "src/b.py");
  Record("3", "tests/test_b.py");
  Record("4", "tests/test_only.py");
  Record("5", "src/gone.py", "x");
  Record("6", "pkg/s/s_test.go");
  Record("7", "pkg/s/s.go");
  data_.edges = {
      {"tests/test_a.py", {"2", "1"}},   // a modified source file
      {"tests/test_b.py", {"2", "3"}},   // unchanged
      {"tests/test_only.py", {"4"}},     // only itself
      {"gone", {"5"}},                   // a recorded file that is gone
      {"ghost", {"99"}},                 // an identifier without a record
      {"failed", {"2"}},                 // unchanged, but failed last time
      {"pkg/x", {"2", "3"}},             // its test file plus a source file
      {"pkg/y", {"3"}},                  // exactly its test files
      {"pkg/z", {"2"}},                  // its test file is new
      {"pkg/s", {"2", "6", "7"}},        // its package has a new source file
      {"pkg/t", {"2", "6", "7"}},        // its package's sources are all known
  };
  // This atom links only to src/b.py, which is unchanged, so nothing but the stored result can
  // select it.
  state_.test_atoms["failed"] = {"failure"};
  state_.test_atoms["tests/test_b.py"] = {"success"};
  const std::vector<std::string> atoms = {"tests/test_a.py", "tests/test_b.py", "tests/test_only.py",
                                          "gone", "ghost", "failed", "new", "pkg/x", "pkg/y",
                                          "pkg/z", "pkg/s", "pkg/t"};
  // pkg/x is absent because its edges lead to {src/b.py, tests/test_b.py} while its test files are
  // only {tests/test_b.py}: the data does name a source, and the finder gives no others to check.
  // pkg/t is absent because its one source is recorded and unchanged. For pkg/s the known
  // pkg/s/s.go is passed before pkg/s/new.go turns up as new.
  const Decisions want = {
      {"tests/test_a.py", D(Reason::kModifiedFile, "src/a.py", "old", HashOf("src/a.py"))},
      {"tests/test_only.py", D(Reason::kNoSourceFileMappings, "tests/test_only.py")},
      {"gone", D(Reason::kRemovedFile, "src/gone.py", "x")},
      {"ghost", D(Reason::kRemovedFile)},
      {"failed", D(Reason::kPreviousFailure)},
      {"new", D(Reason::kNewTest)},
      {"pkg/y", D(Reason::kNoSourceFileMappings)},
      {"pkg/z", D(Reason::kNewFile, "tests/new_test.py", "", HashOf("tests/new_test.py"))},
      {"pkg/s", D(Reason::kNewFile, "pkg/s/new.go", "", HashOf("pkg/s/new.go"))},
  };
  // Hashing up front must not change a decision. It also meets the missing src/gone.py, whose
  // error has to wait until the atom gone is checked and then count as a removed file.
  for (bool hash_first : {false, true}) {
    SCOPED_TRACE(hash_first ? "files hashed first" : "files hashed as checked");
    std::vector<std::vector<std::string>> asked;
    FileChecker checker(data_, fs_->Working());
    if (hash_first) checker.HashRecordedFiles();
    ImpactDataSelector selector(
        Logger(), state_, &checker, [&](const std::vector<std::string>& atoms) {
          asked.push_back(atoms);
          // pkg/y's data names only its tests: that decides, whatever its sources.
          return testsuite::FileMap{
              {"pkg/x", {.tests = {"tests/test_b.py"}}},
              {"pkg/y", {.tests = {"tests/test_b.py"}, .sources = {"pkg/s/new.go"}}},
              {"pkg/z", {.tests = {"tests/new_test.py"}}},
              {"pkg/s", {.tests = {"pkg/s/s_test.go"}, .sources = {"pkg/s/s.go", "pkg/s/new.go"}}},
              {"pkg/t", {.tests = {"pkg/s/s_test.go"}, .sources = {"pkg/s/s.go"}}}};
        });
    base::Result<Decisions> got = selector.Select(base::Context::Background(), atoms);
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(*got, want);
    // One call for every non-file atom whose recorded files are unchanged.
    EXPECT_THAT(asked, ElementsAre(ElementsAre("pkg/x", "pkg/y", "pkg/z", "pkg/s", "pkg/t")));
  }
  EXPECT_THAT(out_->Contents(), HasSubstr("Selecting 'tests/test_a.py' due to modified file: 'src/a.py'"));
  EXPECT_THAT(out_->Contents(), HasSubstr("Selecting 'new' due to test not found"));
  EXPECT_THAT(out_->Contents(), HasSubstr("Selecting 'failed' due to previous failure"));
  EXPECT_THAT(out_->Contents(),
              HasSubstr("Selecting 'pkg/y' due to no source file mappings in impact data"));
}

// Counterpart of the single-edge case above: the second edge names a source, and nothing changed.
// The finder can be null because an atom that is a file is not looked up.
TEST_F(SelectionTest, TestFileWithASecondUnchangedEdgeIsNotSelected) {
  Record("1", "tests/test_only.py");
  Record("2", "src/b.py");
  data_.edges = {{"tests/test_only.py", {"1", "2"}}};
  FileChecker checker(data_, fs_->Working());
  ImpactDataSelector selector(Logger(), state_, &checker, nullptr);
  base::Result<Decisions> got = selector.Select(base::Context::Background(), {"tests/test_only.py"});
  ASSERT_TRUE(got.ok());
  EXPECT_TRUE(got->empty());
}

TEST_F(SelectionTest, FailuresEndTheSelection) {
  Record("1", "../outside.py", "x");  // cannot be hashed: it leaves the workspace
  Record("2", "src/b.py");
  data_.edges = {{"escape", {"1"}}, {"pkg", {"2"}}};
  FileChecker checker(data_, fs_->Working());
  {
    // The path is recorded, so the checker tries to hash it, and an error other than a missing
    // file comes back instead of a decision.
    ImpactDataSelector selector(Logger(), state_, &checker, nullptr);
    base::Result<Decisions> got = selector.Select(base::Context::Background(), {"escape"});
    ASSERT_FALSE(got.ok());
    EXPECT_THAT(got.error().Message(), HasSubstr("path escapes from parent"));
  }
  {
    // src/b.py is unchanged and pkg is a directory, not a file, so the atom gets past the first
    // pass and the finder is called.
    ImpactDataSelector selector(Logger(), state_, &checker, [](const std::vector<std::string>&) {
      return base::Result<testsuite::FileMap>(base::Error::New("file-mapper failed"));
    });
    base::Result<Decisions> got = selector.Select(base::Context::Background(), {"pkg"});
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().Message(), "file-mapper failed");
  }
}

// Rules for one atom must act as one, and the decision must keep the file and hashes of the
// change. Atom b, whose file is unchanged, and d, which has no rule, get no decision.
TEST_F(SelectionTest, IncludeRulesMergePerAtom) {
  Record("1", "src/a.py", "old");
  Record("2", "src/b.py");
  FileChecker checker(data_, fs_->Working());
  std::vector<testsuite::TestSelectionRule> rules = {
      {"a", {"src/b.py"}, false},
      {"a", {"src/a.py"}, false},  // merged with the first: src/a.py changed
      {"b", {"src/b.py"}, false},  // unchanged
      {"c", {"src/missing.py"}, false},
      {"c", {}, true},  // always wins without a check
  };
  IncludeRuleSelector selector(Logger(), rules, &checker);
  base::Result<Decisions> got = selector.Select(base::Context::Background(), {"a", "b", "c", "d"});
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(*got, (Decisions{{"a", D(Reason::kIncludeRule, "src/a.py", "old", HashOf("src/a.py"))},
                             {"c", D(Reason::kIncludeRule)}}));
  EXPECT_THAT(out_->Contents(),
              HasSubstr("Selecting 'a' due to include rule: modified file: 'src/a.py'"));

  // The first selector holds its own copy of the rules, so this addition reaches only the second.
  // The unknown atom is refused even though its rule has always set and needs no file.
  rules.push_back({"unknown", {}, true});
  IncludeRuleSelector bad(Logger(), rules, &checker);
  got = bad.Select(base::Context::Background(), {"a", "b", "c"});
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(),
            "test-selection-rules test atom 'unknown' not found in discovered tests");
}

// Each case sets three hashes of package.json against each other: recorded in the data, stored by
// the previous run, and current. With old, older and now, the change is new to the previous run,
// so all atoms are selected. With old, now and now, that run already saw it, so only b, which has
// no state, is selected. With now three times there is no change.
TEST_F(SelectionTest, FullTestRunPaths) {
  const std::string now = HashOf("package.json");
  struct Case {
    const char* name;
    std::string recorded;  // in the impact data
    std::optional<std::string> stored;  // in the previous run's state
    Decisions want;
  };
  const Case kCases[] = {
      {"changed since the previous run", "old", "older",
       {{"a", D(Reason::kFullTestRunPaths, "package.json", "old", now)},
        {"b", D(Reason::kFullTestRunPaths, "package.json", "old", now)}}},
      {"unknown to the previous run", "old", std::nullopt,
       {{"a", D(Reason::kFullTestRunPaths, "package.json", "old", now)},
        {"b", D(Reason::kFullTestRunPaths, "package.json", "old", now)}}},
      {"changed before the data, seen by the previous run", "old", now,
       {{"b", D(Reason::kFullTestRunPaths)}}},
      {"unchanged", now, now, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    data_ = {};
    Record("1", "package.json", c.recorded);
    state_ = {};
    state_.test_atoms["a"] = {"success"};
    // Without a stored hash the state has no entry for the path, which counts as not seen by the
    // previous run.
    if (c.stored) state_.files["package.json"] = {"", *c.stored};
    FileChecker checker(data_, fs_->Working());
    FullTestRunPathsSelector selector(Logger(), state_, &checker, {"package.json"});
    base::Result<Decisions> got = selector.Select(base::Context::Background(), {"a", "b"});
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(*got, c.want);
  }
  EXPECT_THAT(out_->Contents(),
              HasSubstr("Selecting all test atoms, 'full-test-run-paths' detected modified file: "
                        "package.json"));
}

TEST_F(SelectionTest, MultiSelectorKeepsTheFirstDecision) {
  // Gives the same answer whatever the atoms, so the merging is tested alone, without files or
  // hashes.
  class Fixed : public DecisionSource {
   public:
    explicit Fixed(base::Result<Decisions> d) : d_(std::move(d)) {}
    base::Result<Decisions> Select(const base::Context&, const std::vector<std::string>&) override {
      return d_;
    }

   private:
    base::Result<Decisions> d_;
  };
  auto make = [](std::vector<base::Result<Decisions>> answers) {
    std::vector<std::unique_ptr<DecisionSource>> selectors;
    for (auto& a : answers) selectors.push_back(std::make_unique<Fixed>(std::move(a)));
    return MultiSelector(std::move(selectors));
  };
  // Both answers decide on a and only the second on b, so the result shows that order settles a
  // clash and that later selectors still add atoms.
  MultiSelector multi = make({Decisions{{"a", D(Reason::kNewTest)}},
                              Decisions{{"a", D(Reason::kIncludeRule)}, {"b", D(Reason::kIncludeRule)}}});
  base::Result<Decisions> got = multi.Select(base::Context::Background(), {"a", "b"});
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, (Decisions{{"a", D(Reason::kNewTest)}, {"b", D(Reason::kIncludeRule)}}));

  // The first answer alone would succeed; the later error must replace it rather than leave a
  // partial map.
  MultiSelector failing = make({Decisions{{"a", D(Reason::kNewTest)}},
                                base::Result<Decisions>(base::Error::New("boom"))});
  got = failing.Select(base::Context::Background(), {"a"});
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(), "boom");
}

}  // namespace
}  // namespace selection
