#include "strategies/selecting.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "strategies/test_util.h"
#include "workspace/test_util.h"

namespace strategies {
namespace {

using testing::Console;
using testing::FakeClock;
using testing::RecordingReporter;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// A workspace with a changed source file (src/a.py recorded as "old") and an unchanged one;
// atom a covers the changed file, b the unchanged one, c is new.
class IntelligentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.Write("src/a.py", "a");
    tree_.Write("src/b.py", "b");
    auto fs = workspace::NewFS(tree_.path(), tree_.path());
    ASSERT_TRUE(fs.ok()) << fs.error().Message();
    fs_ = std::move(fs).value();
    data_.version = 7;
    Record("1", "src/a.py", "old");
    Record("2", "src/b.py", *fs_->Working().HashFileContents("src/b.py"));
    data_.edges = {{"a", {"1"}}, {"b", {"2"}}};
    suite_.options.full_test_run_paths = {};
    suite_.options.test_selection = testsuite::Mode::kImpacted;
  }
  void Record(const std::string& id, const std::string& path, const std::string& hash) {
    data_.files[id] = {path, hash};
    data_.file_path_index[path] = id;
  }
  suiterunner::Tests Select(const std::vector<std::string>& atoms) {
    FakeClock clock;
    Intelligent strategy(
        console_.logger, fs_.get(), "main",
        [](const std::vector<std::string>&) {
          return base::Result<testsuite::FileMap>(testsuite::FileMap{});
        },
        clock.AsClock());
    const base::Context ctx = observability::WithReporter(base::Context::Background(), reporter_);
    base::Result<suiterunner::Tests> got = strategy.Select(ctx, suite_, data_, state_, atoms);
    EXPECT_TRUE(got.ok()) << "selection never fails";
    return got.ok() ? *got : suiterunner::Tests{};
  }
  int64_t Counted(std::string_view name) const {
    for (const auto& m : reporter_->counts()) {
      if (m.name == name) return static_cast<int64_t>(m.value);
    }
    ADD_FAILURE() << "not counted: " << name;
    return -1;
  }

  workspace::testing::TempTree tree_;
  std::unique_ptr<workspace::FS> fs_;
  impact::Data data_;
  impact::SelectionData state_;
  testsuite::Testsuite suite_;
  Console console_;
  std::shared_ptr<RecordingReporter> reporter_ = std::make_shared<RecordingReporter>();
};

TEST_F(IntelligentTest, ImpactedModeRunsWhatChangesImpact) {
  suiterunner::Tests tests = Select({"a", "b", "c"});
  EXPECT_THAT(tests.selected, UnorderedElementsAre("a", "c"));
  EXPECT_THAT(tests.impacted, UnorderedElementsAre("a", "c"));
  EXPECT_THAT(tests.discovered, ElementsAre("a", "b", "c"));
  EXPECT_THAT(console_.Out(), HasSubstr("==> Selecting tests...\n"
                                        "==> Found test impact version: 7\n"
                                        "==> Using 'impact-key' 'main'\n"
                                        "==> - 1 new test atoms\n"
                                        "==> - 0 test atoms impacted by new files\n"
                                        "==> - 1 test atoms impacted by modified files\n"
                                        "==> - 0 test atoms impacted by removed files\n"
                                        "==> - 0 test atoms failed previously\n"
                                        "==> - 0 test atoms with no source file mappings in impact data\n"
                                        "==> - 0 test atoms impacted by include rule\n"
                                        "==> - 0 test atoms impacted by full test run paths\n"
                                        "==> Selected 2 test atoms, Skipped 1 test atoms in 0s\n"));
  EXPECT_EQ(Counted("test_suite.strategy.selection.skipped"), 1);
  const auto spans = reporter_->Spans("strategies: select");
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_TRUE(spans[0].finished);
  const double* rate = spans[0].attributes.at("test.suite.skip_rate").Get<double>();
  ASSERT_NE(rate, nullptr);
  EXPECT_DOUBLE_EQ(*rate, 100.0 / 3);
}

TEST_F(IntelligentTest, ModesAllAndNone) {
  suite_.options.test_selection = testsuite::Mode::kAll;
  suiterunner::Tests tests = Select({"a", "b", "b"});
  EXPECT_THAT(tests.selected, ElementsAre("a", "b", "b"));  // discovery order, duplicates kept
  EXPECT_THAT(tests.impacted, ElementsAre("a"));
  EXPECT_THAT(console_.Out(), HasSubstr("- 1 test atoms impacted by modified files\n"));
  EXPECT_THAT(console_.Out(), HasSubstr("Selecting all test atoms, --run-tests set to 'all'\n"));

  suite_.options.test_selection = testsuite::Mode::kNone;
  tests = Select({"a", "b"});
  EXPECT_THAT(tests.selected, IsEmpty());
  EXPECT_THAT(tests.impacted, ElementsAre("a"));
  EXPECT_THAT(console_.Out(), HasSubstr("Selecting no tests, --run-tests set to 'none'\n"));
  EXPECT_THAT(console_.Out(), HasSubstr("Selected 0 test atoms, Skipped 2 test atoms in"));
}

TEST_F(IntelligentTest, WithoutImpactDataEveryAtomIsImpacted) {
  data_ = {};
  suiterunner::Tests tests = Select({"a", "b", "a"});
  EXPECT_THAT(tests.selected, ElementsAre("a", "b", "a"));
  EXPECT_THAT(tests.impacted, ElementsAre("a", "b", "a"));
  EXPECT_THAT(console_.Out(), HasSubstr("Selecting all test atoms, no impact analysis available\n"));
  EXPECT_THAT(console_.Out(), ::testing::Not(HasSubstr("new test atoms")));
}

TEST_F(IntelligentTest, AFailingSelectorRunsEverything) {
  suite_.options.test_selection_rules = {{"unknown", {}, true}};
  suiterunner::Tests tests = Select({"a", "b"});
  EXPECT_THAT(tests.selected, ElementsAre("a", "b"));
  EXPECT_THAT(tests.impacted, IsEmpty());
  EXPECT_THAT(console_.Err() + console_.Out(),
              HasSubstr("Selecting all test atoms, failed to find impacted test atoms"));
  EXPECT_THAT(console_.Out(), HasSubstr("--> test-selection-rules test atom 'unknown' not found in "
                                        "discovered tests\n"));
}

TEST_F(IntelligentTest, NoAtoms) {
  suiterunner::Tests tests = Select({});
  EXPECT_THAT(tests.selected, IsEmpty());
  EXPECT_EQ(Counted("test_suite.strategy.selection.discovered"), 0);
  const auto spans = reporter_->Spans("strategies: select");
  ASSERT_EQ(spans.size(), 1u);
  const double* rate = spans[0].attributes.at("test.suite.skip_rate").Get<double>();
  ASSERT_NE(rate, nullptr);
  EXPECT_TRUE(std::isnan(*rate));
}

}  // namespace
}  // namespace strategies
