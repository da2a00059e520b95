/*
 * Checks the store and its back ends against fakes, a temporary workspace and a test server.
 * Stores built by the fixture's NewStore read a clock that moves only when a test moves it and
 * draw random numbers from a queue, so flush points can be worked out by hand. A scripted Sequence
 * plays the analysis and has hooks that cancel the run, move time or write files between results.
 * The fake back ends record what they are sent, and the tests compare those records with the
 * expected batches, errors, counts and spans. Local tests also compare the files' exact content.
 */
#include "store/store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "console/test_util.h"
#include "console/writer.h"
#include "impact/json.h"
#include "observability/observability.h"
#include "observability/test_util.h"
#include "testserver/testserver.h"
#include "workspace/test_util.h"

namespace store {
namespace {

using impact::ChangeFile;
using impact::Data;
using impact::DecodePatch;
using impact::EncodeData;
using impact::File;
using impact::PatchImpactAnalysis;
using impact::ReplaceEdge;
using impact::SelectionData;
using impact::TestAtom;

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::UnorderedElementsAre;
using ::testing::UnorderedElementsAreArray;
using Outcome = testresults::Outcome;

using console::testing::Console;

using observability::testing::RecordingReporter;

// The Count calls, as "name tag=value ... +n".
std::vector<std::string> Counts(const RecordingReporter& reporter) {
  // Kept in call order, so tests can check the order of flush reasons with ElementsAre. The cast
  // drops any fraction of the value, which suits counts.
  std::vector<std::string> lines;
  for (const RecordingReporter::Metric& m : reporter.counts()) {
    std::string line = m.name;
    for (const auto& [k, v] : m.tags) line += " " + k + "=" + v.String();
    lines.push_back(line + " +" + std::to_string(static_cast<int64_t>(m.value)));
  }
  return lines;
}

// The spans that ended, in the order they ended, as "name: error text".
std::vector<std::string> EndedSpans(const RecordingReporter& reporter) {
  std::vector<std::string> lines;
  for (const std::string& call : reporter.calls()) {
    // The prefix "finish " is 7 characters long. What follows is the span's name, a colon and the
    // error text, which is empty for a span that ended without an error.
    if (call.starts_with("finish ")) lines.push_back(call.substr(7));
  }
  return lines;
}

// A clock that moves only when told.
struct FakeClock {
  // Any fixed start would do, since the store only compares readings with each other.
  std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
  Clock AsClock() {
    // Refers to this object, so the FakeClock must outlive the stores that got the function.
    return [this] { return now; };
  }
};

// An impact back end that records what it is sent.
class FakeImpact : public ImpactBackend {
 public:
  // A copy of the patch and of the context's state at the time of the call. The store resets its
  // patch after a flush and a context may be cancelled later, so neither could be examined
  // afterwards.
  struct Call {
    std::vector<ChangeFile> change_files;
    std::vector<std::string> remove_files;
    std::vector<ReplaceEdge> replace_edges;
    std::string key;
    int64_t version;
    bool ctx_done;
    bool has_deadline;
    // Stays 0 when the context has no deadline; has_deadline tells that apart from a deadline that
    // is due now.
    nanoseconds deadline_in{0};
  };

  base::Result<Data> Get(const base::Context&) override {
    if (get_err) return get_err;
    // Returns a copy, so the indexing in Store::Get does not alter the data that a test compares
    // with.
    return data;
  }
  // Records the call first, then runs on_patch, then answers. on_patch can thus cancel the context
  // after the call was seen with a live one, as a signal during a request would.
  base::Error Patch(const base::Context& ctx, const PatchImpactAnalysis& patch) override {
    Call call{patch.change_files.ToSlice(),
              patch.remove_files,
              patch.replace_edges,
              patch.key,
              patch.version,
              ctx.Done(),
              ctx.Deadline().has_value()};
    // The deadline is a time of the real steady clock, so it is measured against that clock and
    // not against the fixture's FakeClock.
    if (ctx.Deadline()) call.deadline_in = *ctx.Deadline() - std::chrono::steady_clock::now();
    calls.push_back(std::move(call));
    if (on_patch) on_patch();
    // Errors are used up one per call, front first, and once the queue is empty patches succeed. A
    // single entry therefore fails the first flush and lets the next one through.
    if (patch_errs.empty()) return nullptr;
    base::Error err = patch_errs.front();
    patch_errs.pop_front();
    return err;
  }

  Data data;
  base::Error get_err;
  std::deque<base::Error> patch_errs;
  std::vector<Call> calls;
  std::function<void()> on_patch;  // runs while a patch is "on the wire"
};

// What it is asked to store goes to stored and is not fed back into data, so repeated calls in a
// test merge into the same starting state.
class FakeSelection : public SelectionBackend {
 public:
  base::Result<SelectionData> GetSelectionState(const base::Context&) override {
    if (get_err) return get_err;
    return data;
  }
  base::Error StoreSelectionState(const base::Context&, const SelectionData& d) override {
    stored.push_back(d);
    return store_err;
  }
  SelectionData data;
  base::Error get_err;
  base::Error store_err;
  std::vector<SelectionData> stored;
};

// Sorted, so that a test checks which files a flush holds without depending on their order in the
// patch.
std::vector<std::string> Paths(const std::vector<ChangeFile>& files) {
  std::vector<std::string> out;
  for (const ChangeFile& f : files) out.push_back(f.path);
  std::sort(out.begin(), out.end());
  return out;
}

// Left in patch order, unlike Paths, so tests can check that edges follow the order of the
// results.
std::vector<std::string> Atoms(const FakeImpact::Call& call) {
  std::vector<std::string> out;
  for (const ReplaceEdge& e : call.replace_edges) out.push_back(e.test_atom);
  return out;
}

// A sequence of the results that records how many it handed out and whether it was told to stop;
// before: called before each result with its index.
struct Sequence {
  Sequence() = default;
  explicit Sequence(std::vector<testsuite::AnalysisResult> r,
                    std::function<void(size_t)> b = nullptr)
      : results(std::move(r)), before(std::move(b)) {}

  std::vector<testsuite::AnalysisResult> results;
  std::function<void(size_t)> before;
  std::function<void()> after;  // once every result was handed
  size_t handed = 0;
  bool stopped = false;
  bool called = false;

  // The returned function refers to this object, so a Sequence must stay alive and in place while
  // a store consumes it. The flag called separates a sequence that was never started from one that
  // was run without results.
  suiterunner::AnalysisSequence AsSequence() {
    return [this](const suiterunner::AnalysisConsumer& consume) {
      called = true;
      for (size_t i = 0; i < results.size(); ++i) {
        // Runs before the consumer sees result i. A test moves the clock, cancels the context or
        // writes files here, so the change is in force when that result is applied.
        if (before) before(i);
        // Raised before the consumer runs, so the result at which it asked to stop is counted as
        // handed out.
        ++handed;
        if (!consume(results[i])) {
          stopped = true;
          return;
        }
      }
      // Not reached when the consumer stopped the sequence, because the loop returns first.
      if (after) after();
    };
  }
};

// A workspace with seven small files, a recording reporter in the context and fakes for both back
// ends. Tests steer a run by changing these members first and calling NewStore and Patch
// afterwards.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* f : {"a.go", "b.go", "c.go", "d.go", "e.go", "go.mod", "go.sum"}) {
      // The content differs from file to file, so a hash stored under the wrong path would be
      // noticed.
      tree_.Write(f, std::string("content of ") + f);
    }
    auto fs = workspace::NewFS(tree_.path(), tree_.path());
    ASSERT_TRUE(fs.ok()) << fs.error().Message();
    fs_ = std::move(fs).value();
    // Counts and spans reach the recorder through the context, so a test sees them only when it
    // passes ctx_ or a context derived from it.
    ctx_ = observability::WithReporter(base::Context::Background(), recorder_);
    suite_.options.full_test_run_paths = {};
    // Patch returns before consuming anything when the mode is kNone, so the fixture chooses
    // another one.
    suite_.options.test_analysis = testsuite::Mode::kImpacted;
  }

  // Wires in the fake clock and the random queue, so a flush happens at a time the test can work
  // out. The store takes impact_ and selection_ as they are at this moment; a test that replaces
  // one must do so before the call.
  std::unique_ptr<Store> NewStore(nanoseconds interval, int64_t size, int64_t pipeline = 0,
                                  bool primary = true, std::string key = "") {
    StoreOptions options;
    options.pipeline_number = pipeline;
    options.impact_key = std::move(key);
    options.primary_node = primary;
    options.flush.interval = interval;
    options.flush.size = size;
    if (!options.flush.clock) options.flush.clock = clock_.AsClock();
    if (!options.flush.random) {
      options.flush.random = [this] {
        // With an empty queue the period is the interval itself: for 10 s the range starts at 5 s
        // and half of its 10 s is added.
        if (randoms_.empty()) return 0.5;
        const double r = randoms_.front();
        randoms_.pop_front();
        return r;
      };
    }
    return std::make_unique<Store>(console_.logger, *fs_, impact_, selection_, std::move(options));
  }

  // Reads through the same working directory as the store, so the expected hash follows the file's
  // content at the time of this call.
  std::string Hash(const std::string& path) {
    auto h = fs_->Working().HashFileContents(path);
    EXPECT_TRUE(h.ok()) << h.error().Message();
    return h.ok() ? *h : "";
  }

  // A file that cannot be opened reads as an empty string, so a comparison with some expected text
  // also proves that the file exists.
  std::string Read(const std::string& rel) {
    std::ifstream in(tree_.Path(rel), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  workspace::testing::TempTree tree_;
  std::unique_ptr<workspace::FS> fs_;
  std::shared_ptr<RecordingReporter> recorder_ = std::make_shared<RecordingReporter>();
  base::Context ctx_ = base::Context::Background();
  // Verbose output is on, so the debug lines that Flush writes appear and can be checked.
  Console console_{/*verbose=*/true};
  FakeClock clock_;
  std::deque<double> randoms_;
  std::shared_ptr<FakeImpact> impact_ = std::make_shared<FakeImpact>();
  std::shared_ptr<FakeSelection> selection_ = std::make_shared<FakeSelection>();
  testsuite::Testsuite suite_;
};

// The last field is the error of the analysis, null here; a test that needs a failed analysis
// builds the result itself.
testsuite::AnalysisResult Result(std::string atom, std::vector<std::string> impactors) {
  return {std::move(atom), std::move(impactors), nullptr};
}

TEST_F(StoreTest, FlushesEverySoManyFilesThenOnceMoreAtTheEnd) {
  auto store = NewStore(seconds(120), 2, 0, true, "impact-k.json");
  // With a size of 2, t1 brings one entry and t2 the second, which flushes; t3 brings three at
  // once and flushes by itself. The size is a threshold and not a cap: the entries of one result
  // are not split over two patches.
  Sequence seq{
      {Result("t1", {"a.go"}), Result("t2", {"b.go"}), Result("t3", {"c.go", "d.go", "e.go"})}};
  base::Error err = store->Patch(ctx_, suite_, seq.AsSequence());
  ASSERT_TRUE(err.ok()) << err.Message();

  ASSERT_EQ(impact_->calls.size(), 3u);
  EXPECT_THAT(Atoms(impact_->calls[0]), ElementsAre("t1", "t2"));
  EXPECT_THAT(Paths(impact_->calls[0].change_files), ElementsAre("a.go", "b.go"));
  EXPECT_THAT(Atoms(impact_->calls[1]), ElementsAre("t3"));
  EXPECT_THAT(Paths(impact_->calls[1].change_files), ElementsAre("c.go", "d.go", "e.go"));
  // The final patch is empty; back ends send or write nothing for it.
  EXPECT_TRUE(impact_->calls[2].change_files.empty());
  EXPECT_TRUE(impact_->calls[2].replace_edges.empty());
  for (const auto& call : impact_->calls) {
    EXPECT_EQ(call.key, "impact-k.json");
    EXPECT_EQ(call.version, 1);  // nothing loaded: version 1
    EXPECT_FALSE(call.ctx_done);
  }
  EXPECT_THAT(Counts(*recorder_),
              ElementsAre("brambleworks.impact.patch progressive=true reason=file_count +1",
                          "brambleworks.impact.patch progressive=true reason=file_count +1",
                          "brambleworks.impact.patch progressive=false reason=final +1"));
  // One span covers the whole Patch call, however many flushes it makes.
  EXPECT_THAT(EndedSpans(*recorder_), ElementsAre("impact: store: patch: "));
  EXPECT_EQ(seq.handed, 3u);
  EXPECT_FALSE(seq.stopped);

  const std::string out = console_.Out();
  EXPECT_THAT(out, testing::HasSubstr("==> Patching test impact data version: 1\n"));
  EXPECT_THAT(out, testing::HasSubstr("--> Saving impact data for modified file 'a.go'\n"));
  EXPECT_THAT(out, testing::HasSubstr("--> Updating impact data for test atom 't1': a.go\n"));
  // The version line, then per flush its files, its atoms and the closing line.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1 + (2 + 2 + 1) + (3 + 1 + 1) + 1);
  // The fake clock stands still during the test, so the duration is exactly 0s.
  EXPECT_THAT(out, testing::HasSubstr("==> Updated test impact data in 0s\n"));
}

TEST_F(StoreTest, FlushesAfterARandomisedIntervalRestartedAfterEachFlush) {
  // Periods: 5s (r=0) first, then nearly 15s (r close to 1).
  randoms_ = {0.0, 0.999999, 0.5};
  auto store = NewStore(seconds(10), 100);
  // The first deadline is at 5 s, so t2 at 6 s flushes. The next one is 6 s plus just under 15 s:
  // t3 at 20 s is early and t4 at 21.1 s is late enough. Four files stay far below the size of
  // 100, so time alone decides.
  const std::vector<nanoseconds> at = {seconds(0), seconds(6), seconds(20), milliseconds(21100)};
  const auto start = clock_.now;
  Sequence seq{{Result("t1", {"a.go"}), Result("t2", {"b.go"}), Result("t3", {"c.go"}),
                Result("t4", {"d.go"})},
               [&](size_t i) { clock_.now = start + at[i]; }};
  ASSERT_TRUE(store->Patch(ctx_, suite_, seq.AsSequence()).ok());

  ASSERT_EQ(impact_->calls.size(), 3u);
  EXPECT_THAT(Atoms(impact_->calls[0]), ElementsAre("t1", "t2"));  // 6s ≥ 5s
  EXPECT_THAT(Atoms(impact_->calls[1]), ElementsAre("t3", "t4"));  // 20s < 6s+15s ≤ 21.1s
  EXPECT_THAT(Atoms(impact_->calls[2]), IsEmpty());
  EXPECT_THAT(Counts(*recorder_),
              ElementsAre("brambleworks.impact.patch progressive=true reason=interval +1",
                          "brambleworks.impact.patch progressive=true reason=interval +1",
                          "brambleworks.impact.patch progressive=false reason=final +1"));
  // The final flush draws nothing, as no interval follows it.
  EXPECT_THAT(randoms_, ElementsAre());  // one draw at the start and one per flush
}

TEST_F(StoreTest, CancellationFlushesOnceWithAFreshContext) {
  auto [ctx, cancel] = base::WithCancel(ctx_);
  // Fails the one flush that is expected. Its fresh context is still alive at that point, so the
  // store reports the error and does not try again.
  impact_->patch_errs = {base::Error::New("service unavailable")};
  auto store = NewStore(seconds(120), 100);
  Sequence seq{
      {Result("t1", {"a.go"}), Result("t2", {"b.go", "missing.go"}), Result("t3", {"c.go"})},
      [&, &cancel = cancel](size_t i) {
        // Cancels before t2 is handed over. t2 is still applied, since the consumer looks at the
        // context only after applying a result; t3 is not reached.
        if (i == 1) cancel();
      }};
  base::Error err = store->Patch(ctx, suite_, seq.AsSequence());
  // The error for missing.go does not keep t2 out of the patch, as the edges below show. Both
  // errors come back in the order in which they arose.
  EXPECT_EQ(err.Message(),
            "error analyzing t2: failed to Stat missing.go: file does not exist in project "
            "directory\nservice unavailable");

  ASSERT_EQ(impact_->calls.size(), 1u);  // no final flush
  const FakeImpact::Call& call = impact_->calls[0];
  EXPECT_THAT(Atoms(call), ElementsAre("t1", "t2"));
  EXPECT_FALSE(call.ctx_done);
  EXPECT_TRUE(call.has_deadline);
  // A window instead of an exact value, because some real time passes between setting the deadline
  // and measuring it.
  EXPECT_GT(call.deadline_in, seconds(50));
  EXPECT_LE(call.deadline_in, seconds(60));
  EXPECT_THAT(
      Counts(*recorder_),
      ElementsAre("brambleworks.impact.patch progressive=false reason=context_canceled +1"));
  EXPECT_EQ(seq.handed, 2u);
  EXPECT_TRUE(seq.stopped);
}

// The run may be cancelled after the last result was handed (a signal handled while the analysis
// ends): the final flush must not go out on the cancelled context.
TEST_F(StoreTest, CancellationAfterTheLastResultFlushesWithAFreshContext) {
  auto [ctx, cancel] = base::WithCancel(ctx_);
  auto store = NewStore(seconds(120), 100);
  Sequence seq{{Result("t1", {"a.go"}), Result("t2", {"b.go"})}};
  // No result is left to notice the cancellation, so it is the final flush that has to look at the
  // context.
  seq.after = [&cancel = cancel] { cancel(); };
  EXPECT_TRUE(store->Patch(ctx, suite_, seq.AsSequence()).ok());

  ASSERT_EQ(impact_->calls.size(), 1u);
  const FakeImpact::Call& call = impact_->calls[0];
  EXPECT_THAT(Atoms(call), ElementsAre("t1", "t2"));
  EXPECT_FALSE(call.ctx_done);
  EXPECT_TRUE(call.has_deadline);
  // Counted as cancelled and not as "final": the context is done before the first attempt, and
  // that attempt with its own count is skipped.
  EXPECT_THAT(
      Counts(*recorder_),
      ElementsAre("brambleworks.impact.patch progressive=false reason=context_canceled +1"));
}

// A signal that lands while a flush is on the wire fails that flush; the same patch goes out
// again on a fresh context instead of being dropped.
TEST_F(StoreTest, CancellationDuringAFlushSendsThatPatchAgainWithAFreshContext) {
  // With size 2 the cancellation lands in the progressive flush after t2. Three files do not reach
  // 100, so in the second round it is the final flush that is interrupted.
  for (const size_t flush_size : {size_t{2}, size_t{100}}) {  // a progressive flush, the final one
    SCOPED_TRACE(flush_size);
    // A new fake for each round, made before NewStore, so that recorded calls and queued errors do
    // not carry over.
    impact_ = std::make_shared<FakeImpact>();
    auto [ctx, cancel] = base::WithCancel(ctx_);
    // One error for two calls: the interrupted attempt fails and the repeated one succeeds.
    impact_->patch_errs = {base::Error::New("context canceled")};
    impact_->on_patch = [&cancel = cancel] { cancel(); };
    auto store = NewStore(seconds(120), flush_size);
    Sequence seq{{Result("t1", {"a.go"}), Result("t2", {"b.go"}), Result("t3", {"c.go"})}};
    // Patch reports success, because the error of the interrupted attempt is dropped and only the
    // outcome of the repeat is recorded.
    EXPECT_TRUE(store->Patch(ctx, suite_, seq.AsSequence()).ok());

    ASSERT_EQ(impact_->calls.size(), 2u);
    EXPECT_TRUE(impact_->calls[1].has_deadline);
    EXPECT_FALSE(impact_->calls[1].ctx_done);
    EXPECT_EQ(Atoms(impact_->calls[1]), Atoms(impact_->calls[0]));
    EXPECT_THAT(Atoms(impact_->calls[1]), testing::Contains("t1"));
  }
}

TEST_F(StoreTest, AnalysisNoneReturnsAtOnce) {
  suite_.options.test_analysis = testsuite::Mode::kNone;
  auto store = NewStore(seconds(1), 1);
  Sequence seq{{Result("t1", {"a.go"})}};
  EXPECT_TRUE(store->Patch(ctx_, suite_, seq.AsSequence()).ok());
  // The flag would be set even by a sequence without results, so this shows that Patch did not
  // start the sequence at all.
  EXPECT_FALSE(seq.called);
  EXPECT_THAT(impact_->calls, IsEmpty());
  EXPECT_EQ(console_.Out(), "==> Not updating test impact data, analysis not enabled\n");
}

TEST_F(StoreTest, PatchCollectsEveryError) {
  // go.mod exists and is new to the stored data, while go.work is missing and gives the first
  // error. The rule file rules.txt is missing as well.
  suite_.options.full_test_run_paths = {"go.mod", "go.work"};
  suite_.options.test_selection_rules = {{"t", {"rules.txt"}, false}};
  impact_->data.version = 4;
  impact_->data.files = {{"1", {"a.go", "old"}}, {"2", {"gone.go", "h"}}};
  impact_->data.edges = {{"t1", {"1", "2"}}};
  // The first error goes to the flush after t1 and the second to the final flush: the other two
  // results bring no file entry, so they do not reach the size of 1.
  impact_->patch_errs = {base::Error::New("first flush failed"),
                         base::Error::New("final flush failed")};
  auto store = NewStore(seconds(120), 1, 2);
  // Get has to run first, so that Patch knows gone.go from the loaded data and can put it on the
  // removal list.
  ASSERT_TRUE(store->Get(ctx_).ok());
  const base::Error kBroken = base::Error::New("coverage report unreadable");
  Sequence seq{{Result("t1", {"a.go"}), {"t2", {}, kBroken}, Result("t3", {"nope.go"})}};
  base::Error err = store->Patch(ctx_, suite_, seq.AsSequence());
  // The joined message follows the order of the work: bookkeeping, the flush after t1, the failed
  // analysis, the failed lookup and the final flush. None of these errors stops the steps after
  // it.
  EXPECT_EQ(err.Message(),
            "error analysing full test run file go.work: failed to Stat go.work: file does not "
            "exist in project directory\n"
            "error analysing 'test-selection-rules' include rule rules.txt: failed to Stat "
            "rules.txt: file does not exist in project directory\n"
            "first flush failed\n"
            "coverage report unreadable\n"
            "error analyzing t3: failed to Stat nope.go: file does not exist in project directory\n"
            "final flush failed");
  // Joining keeps the original error findable, not just its text.
  EXPECT_TRUE(base::Is(err, kBroken));

  // The bookkeeping went out with the first flush: go.mod is new to the data, gone.go is gone.
  ASSERT_EQ(impact_->calls.size(), 2u);
  EXPECT_EQ(impact_->calls[0].version, 4);  // the loaded version beats pipeline 2
  EXPECT_THAT(Paths(impact_->calls[0].change_files), ElementsAre("a.go", "go.mod"));
  EXPECT_THAT(impact_->calls[0].remove_files, ElementsAre("gone.go"));
  // t1 appears twice: once because removing gone.go rewrites its stored edge, which named a.go and
  // gone.go, and once from its own analysis.
  EXPECT_THAT(impact_->calls[0].replace_edges,
              ElementsAre(ReplaceEdge{"t1", {"a.go"}}, ReplaceEdge{"t1", {"a.go"}}));
  // Neither the failed analysis nor t3, whose only file does not exist, adds an edge.
  EXPECT_TRUE(impact_->calls[1].replace_edges.empty());
  EXPECT_THAT(EndedSpans(*recorder_),
              ElementsAre("impact: store: get: ", "impact: store: patch: " + err.Message()));
}

TEST_F(StoreTest, PatchVersion) {
  struct Case {
    bool load;
    int64_t stored;
    int64_t pipeline;
    int64_t want;
  };
  // Without loading, the stored version is not seen and 1 takes its place, so pipeline 0 gives 1
  // and pipeline 9 gives 9. With 7 loaded, the larger of the two numbers wins.
  const Case kCases[] = {{false, 0, 0, 1}, {false, 0, 9, 9}, {true, 7, 3, 7}, {true, 7, 9, 9}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.load << " " << c.stored << " " << c.pipeline);
    impact_->calls.clear();
    impact_->data.version = c.stored;
    auto store = NewStore(seconds(1), 1, c.pipeline);
    if (c.load) {
      ASSERT_TRUE(store->Get(ctx_).ok());
    }
    // A sequence without results still leads to one final flush, whose patch carries the version.
    ASSERT_TRUE(store->Patch(ctx_, suite_, [](const auto&) {}).ok());
    ASSERT_EQ(impact_->calls.size(), 1u);
    EXPECT_EQ(impact_->calls[0].version, c.want);
  }
}

TEST_F(StoreTest, GetIndexesPathsAndToleratesSelectionFailures) {
  impact_->data.version = 3;
  // src/old.go is in the older form, keyed by its path and with an empty path field. No numbered
  // record has the same path, so it stays under its key and the edge that names it stays valid.
  impact_->data.files = {{"1", {"a.go", "ha"}}, {"src/old.go", {"", "ho"}}, {"2", {"b.go", "hb"}}};
  impact_->data.edges = {{"t", {"1", "src/old.go"}}};
  selection_->get_err = base::Error::New("error decoding impact data: bad");
  auto store = NewStore(seconds(1), 1);

  base::Result<suiterunner::StoredData> got = store->Get(ctx_);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->data->version, 3);
  EXPECT_EQ(got->data->files.at("src/old.go").path, "src/old.go");  // the key is the path
  EXPECT_EQ(got->data->file_path_index,
            (std::map<std::string, std::string>{
                {"a.go", "1"}, {"b.go", "2"}, {"src/old.go", "src/old.go"}}));
  EXPECT_EQ(got->data->edges, impact_->data.edges);
  // The selection failure costs only the selection data; the call as a whole succeeds with the
  // impact data.
  EXPECT_EQ(got->selection, SelectionData{});
  EXPECT_EQ(console_.Out(), "--> Error getting selection state: error decoding impact data: bad\n");
  // The two records with a path are added up into one count of 2 instead of being reported one by
  // one.
  EXPECT_THAT(Counts(*recorder_),
              UnorderedElementsAre("brambleworks.impact_path_usage missing_path=false +2",
                                   "brambleworks.impact_path_usage missing_path=true +1"));

  impact_->get_err = base::Error::New("error decoding impact data: worse");
  base::Result<suiterunner::StoredData> failed = store->Get(ctx_);
  ASSERT_FALSE(failed.ok());
  // The back end's error comes back as it is, with no text added by the store.
  EXPECT_EQ(failed.error(), impact_->get_err);
}

// An old record (keyed by its path, no "path") next to a numbered record of the same path, which
// an apply that did not know the old form added: the numbered one is the newer, whatever the key
// order. Loaded, the data must select as its new-form equivalent would.
TEST(IndexLoadedDataTest, TheNewerRecordOfAPathWins) {
  // Holds the expected files, edges and index together, because folding an old record can change
  // all three.
  struct Case {
    const char* name;
    std::map<std::string, File> files;
    std::map<std::string, std::vector<std::string>> edges;
    std::map<std::string, File> want_files;
    std::map<std::string, std::vector<std::string>> want_edges;
    std::map<std::string, std::string> want_index;
    int64_t want_without_path;
  };
  // In the first case '.' sorts before '3', so indexing in key order alone would pick the old hash
  // h0. In the second the old key sorts last and the edges have to name 3 instead; u names 3
  // already and must end with one entry, not two. In the third nothing replaces the old record.
  const Case kCases[] = {
      {"the old key sorts before the number",
       {{".tarnwick/test-suites.yml", {"", "h0"}}, {"3", {".tarnwick/test-suites.yml", "h1"}}},
       {},
       {{"3", {".tarnwick/test-suites.yml", "h1"}}},
       {},
       {{".tarnwick/test-suites.yml", "3"}},
       1},
      {"the old key sorts after the number; edges naming it follow",
       {{"src/a.go", {"", "h0"}}, {"3", {"src/a.go", "h1"}}, {"4", {"b.go", "hb"}}},
       {{"t", {"src/a.go", "4"}}, {"u", {"3", "src/a.go"}}},
       {{"3", {"src/a.go", "h1"}}, {"4", {"b.go", "hb"}}},
       {{"t", {"3", "4"}}, {"u", {"3"}}},
       {{"src/a.go", "3"}, {"b.go", "4"}},
       1},
      {"old records without a twin keep their key as path",
       {{"src/a.go", {"", "h0"}}, {"4", {"b.go", "hb"}}},
       {{"t", {"src/a.go", "4"}}},
       {{"src/a.go", {"src/a.go", "h0"}}, {"4", {"b.go", "hb"}}},
       {{"t", {"src/a.go", "4"}}},
       {{"src/a.go", "src/a.go"}, {"b.go", "4"}},
       1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Data data;
    data.files = c.files;
    data.edges = c.edges;
    // Old records that were folded away are counted too: the first two cases return 1 although no
    // record of that form is left.
    EXPECT_EQ(IndexLoadedData(data), c.want_without_path);
    EXPECT_EQ(data.files, c.want_files);
    EXPECT_EQ(data.edges, c.want_edges);
    EXPECT_EQ(data.file_path_index, c.want_index);
  }
}

TEST_F(StoreTest, ASecondaryNodeLoadsNothing) {
  impact_->data.version = 3;
  impact_->data.files = {{"1", {"a.go", "ha"}}};
  selection_->data.version = 5;
  // The last argument makes this a node that is not primary. The fakes do hold data, so the empty
  // results below show that the store did not use it.
  auto store = NewStore(seconds(1), 1, 0, false);
  base::Result<suiterunner::StoredData> got = store->Get(ctx_);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got->data, Data{});
  EXPECT_EQ(got->selection, SelectionData{});

  // Nor does it record bookkeeping changes.
  suite_.options.full_test_run_paths = {"go.mod"};
  // Without results, only bookkeeping could put a file into this patch. On a primary node go.mod
  // would be there, as it is new to the data.
  ASSERT_TRUE(store->Patch(ctx_, suite_, [](const auto&) {}).ok());
  ASSERT_EQ(impact_->calls.size(), 1u);
  EXPECT_TRUE(impact_->calls[0].change_files.empty());
}

TEST_F(StoreTest, StoreSelectionState) {
  // Success and failure come in both orders, to show that a failure wins wherever it stands.
  // Skipped followed by success shows that otherwise the last outcome counts.
  const testresults::TestResults results = {
      {"", "", "x", nanoseconds(0), Outcome::kSuccess, 0, "sf", ""},
      {"", "", "x", nanoseconds(0), Outcome::kFailure, 0, "sf", ""},
      {"", "", "x", nanoseconds(0), Outcome::kFailure, 0, "fs", ""},
      {"", "", "x", nanoseconds(0), Outcome::kSuccess, 0, "fs", ""},
      {"", "", "x", nanoseconds(0), Outcome::kSkipped, 0, "sk", ""},
      {"", "", "x", nanoseconds(0), Outcome::kSkipped, 0, "ss", ""},
      {"", "", "x", nanoseconds(0), Outcome::kSuccess, 0, "ss", ""},
  };
  suiterunner::AtomResults by_atom;
  // The grouping keeps the order of the list, on which the choice of the last outcome depends.
  for (const testresults::TestResult& r : results) by_atom[std::string(r.test_atom)].push_back(r);
  // An atom without results is stored with an empty outcome rather than left out.
  by_atom["none"] = {};

  suite_.options.full_test_run_paths = {"go.mod", "missing.txt"};
  auto store = NewStore(seconds(1), 1, 0);
  ASSERT_TRUE(store->StoreSelectionState(ctx_, suite_, by_atom).ok());
  ASSERT_EQ(selection_->stored.size(), 1u);
  const SelectionData& stored = selection_->stored[0];
  EXPECT_EQ(stored.version, 0);
  // missing.txt has no entry here; all it leaves is the warning checked below.
  EXPECT_EQ(stored.files, (std::map<std::string, File>{{"go.mod", {"", Hash("go.mod")}}}));
  EXPECT_EQ(stored.test_atoms, (std::map<std::string, TestAtom>{{"sf", {"failure"}},
                                                                {"fs", {"failure"}},
                                                                {"sk", {"skipped"}},
                                                                {"ss", {"success"}},
                                                                {"none", {""}}}));
  EXPECT_FALSE(stored.IsRerun(0));
  EXPECT_EQ(console_.Out(),
            "--> error hashing file 'missing.txt': failed to Stat missing.txt: file does not exist "
            "in project directory\n");

  selection_->store_err = base::Error::New("disk full");
  // The caller gets the back end's error unchanged.
  EXPECT_EQ(store->StoreSelectionState(ctx_, suite_, by_atom), selection_->store_err);
}

TEST(RandomizeDurationTest, SpreadsOverHalfEitherSide) {
  struct Case {
    nanoseconds d;
    double r;
    nanoseconds want;
  };
  // For 600 s the range starts at 300 s and spans 600 s and 1 ns. With r = 0.999999999999 the
  // product falls 0.6 ns short of that span, so the sum is 900 s and 0.4 ns, which truncates to
  // exactly 900 s. The largest duration with 0.99 would come to about 1.37e19 ns, beyond the
  // range, so it is returned unchanged.
  const Case kCases[] = {
      {nanoseconds(0), 0.7, nanoseconds(0)},
      {seconds(-5), 0.3, seconds(-5)},
      {seconds(600), 0.0, seconds(300)},
      {seconds(600), 0.5, seconds(600)},
      {seconds(600), 0.999999999999, seconds(900)},  // the upper end is reached
      {seconds(120), 0.25, seconds(90)},
      // min is 0.5ns: truncated to 0, which is not positive.
      {nanoseconds(1), 0.0, nanoseconds(1)},
      {nanoseconds(std::numeric_limits<int64_t>::max()), 0.99,
       nanoseconds(std::numeric_limits<int64_t>::max())},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.d.count() << " " << c.r);
    EXPECT_EQ(RandomizeDuration(c.d, c.r), c.want);
  }
}

// ---- the local back end ---------------------------------------------------------------------

class LocalStoreTest : public StoreTest {
 protected:
  // New only works out paths and reads no file, so a test can build the back end before or after
  // it writes the files.
  std::shared_ptr<LocalBackend> Backend(const std::string& impact = "impact.json",
                                        const std::string& state = "state.json") {
    auto b = LocalBackend::New(tree_.path(), impact, state);
    EXPECT_TRUE(b.ok()) << b.error().Message();
    return b.ok() ? *b : nullptr;
  }
  // Hidden names are included, so a temporary file left behind, whose name starts with a dot,
  // would show up.
  std::vector<std::string> Entries(const std::string& rel) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(tree_.Path(rel))) {
      out.push_back(e.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // The mask 07777 drops the file type bits and keeps the permissions with the setuid, setgid and
  // sticky bits. A file that cannot be examined gives 0.
  uint32_t Mode(const std::string& rel) {
    struct stat st;
    return ::stat(tree_.Path(rel).c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }
};

TEST_F(StoreTest, StoreSelectionStateKeepsWhatAtomsThatDidNotRunHadStored) {
  // The stored version 7 is above the run's pipeline number 0, other.yml is not a path of this
  // suite, and the run has no results for failed and passed. The merge has to replace the version
  // and keep the other three.
  selection_->data =
      SelectionData{7,
                    {{"go.mod", {"", "old"}}, {"other.yml", {"", "h"}}},
                    {{"failed", {"failure"}}, {"passed", {"success"}}, {"flaky", {"success"}}}};
  const testresults::TestResults results = {
      {"", "", "x", nanoseconds(0), Outcome::kFailure, 0, "flaky", ""},
      {"", "", "x", nanoseconds(0), Outcome::kSuccess, 0, "new", ""},
  };
  suiterunner::AtomResults ran;
  for (const testresults::TestResult& r : results) ran[std::string(r.test_atom)].push_back(r);
  suite_.options.full_test_run_paths = {"go.mod"};
  auto store = NewStore(seconds(1), 1, 0);

  struct Case {
    const char* name;
    suiterunner::AtomResults results;
    std::map<std::string, TestAtom> want;
  };
  // With nothing run, the three stored atoms come back as they were. With some run, flaky turns
  // from success to failure, new is added and the other two stay.
  const Case kCases[] = {
      // A run that selected nothing changes no atom: the next run selects the same.
      {"nothing ran",
       {},
       {{"failed", {"failure"}}, {"passed", {"success"}}, {"flaky", {"success"}}}},
      {"some ran",
       ran,
       {{"failed", {"failure"}},
        {"passed", {"success"}},
        {"flaky", {"failure"}},
        {"new", {"success"}}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The fake does not feed stored state back, so both cases merge into the same data and only
    // this list needs clearing.
    selection_->stored.clear();
    ASSERT_TRUE(store->StoreSelectionState(ctx_, suite_, c.results).ok());
    ASSERT_EQ(selection_->stored.size(), 1u);
    const SelectionData& stored = selection_->stored[0];
    EXPECT_EQ(stored.version, 0);
    // go.mod takes its new hash even when no atom ran, because the paths are hashed whatever the
    // results are. other.yml keeps the old one.
    EXPECT_EQ(stored.files, (std::map<std::string, File>{{"go.mod", {"", Hash("go.mod")}},
                                                         {"other.yml", {"", "h"}}}));
    EXPECT_EQ(stored.test_atoms, c.want);
  }

  // Stored state that cannot be read is replaced by this run's.
  selection_->get_err = base::Error::New("error decoding impact data: bad");
  selection_->stored.clear();
  ASSERT_TRUE(store->StoreSelectionState(ctx_, suite_, ran).ok());
  ASSERT_EQ(selection_->stored.size(), 1u);
  // failed and passed are gone: when the stored state cannot be read, there is nothing to merge
  // into.
  EXPECT_EQ(selection_->stored[0].test_atoms,
            (std::map<std::string, TestAtom>{{"flaky", {"failure"}}, {"new", {"success"}}}));
}

TEST_F(LocalStoreTest, MissingFilesAreEmptyData) {
  auto b = Backend();
  base::Result<Data> data = b->Get(ctx_);
  ASSERT_TRUE(data.ok());
  // Missing impact data has version 1, while missing selection data below equals a default
  // SelectionData, whose version is 0.
  EXPECT_EQ(data->version, 1);
  EXPECT_TRUE(data->Empty());
  base::Result<SelectionData> sel = b->GetSelectionState(ctx_);
  ASSERT_TRUE(sel.ok());
  EXPECT_EQ(*sel, SelectionData{});
}

TEST_F(LocalStoreTest, BrokenFilesAreErrors) {
  struct Case {
    const char* name;
    std::string content;  // empty: a directory in the file's place
    std::string impact_err;
    std::string selection_err;
  };
  // The corrupt text is 26 characters long and the error points one past its end, to column 27. In
  // the last case a directory stands where the file should be; it can be opened, so the message
  // starts with "read" and not with "open".
  const Case kCases[] = {
      {"corrupt", "{\"version\":1,\"files\":{\"1\":",
       "error decoding impact data: parse error at line 1, column 27: syntax error while "
       "parsing value - unexpected end of input; expected '[', '{', or a literal",
       "error decoding impact data: parse error at line 1, column 27: syntax error while "
       "parsing value - unexpected end of input; expected '[', '{', or a literal"},
      {"wrong types", R"({"version":"2","files":{},"test_atoms":[]})",
       R"(error decoding impact data: "version": expected an integer, found a string)",
       R"(error decoding impact data: "version": expected an integer, found a string)"},
      {"a directory", "", "read " + tree_.Path(".tarnwick/impact.json") + ": is a directory",
       "read " + tree_.Path(".tarnwick/state.json") + ": is a directory"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Clears what the case before left, so that a file and a directory of the same name cannot
    // collide.
    std::filesystem::remove_all(tree_.Path(".tarnwick"));
    for (const char* name : {".tarnwick/impact.json", ".tarnwick/state.json"}) {
      if (c.content.empty()) {
        tree_.Mkdir(name);
      } else {
        tree_.Write(name, c.content);
      }
    }
    auto b = Backend();
    base::Result<Data> data = b->Get(ctx_);
    ASSERT_FALSE(data.ok());
    EXPECT_EQ(data.error().Message(), c.impact_err);
    base::Result<SelectionData> sel = b->GetSelectionState(ctx_);
    ASSERT_FALSE(sel.ok());
    EXPECT_EQ(sel.error().Message(), c.selection_err);
    // A patch never writes over data it could not read.
    PatchImpactAnalysis p;
    p.PatchTestAtom("t", {{"a.go", "h"}});
    // Patch loads the file before it changes anything and returns that error as it is. The content
    // check that follows makes sure that nothing was written.
    EXPECT_EQ(b->Patch(ctx_, p).Message(), c.impact_err);
    if (!c.content.empty()) {
      EXPECT_EQ(Read(".tarnwick/impact.json"), c.content);
    }
  }
}

TEST_F(LocalStoreTest, PatchesAreAppliedToTheStoredData) {
  // Number 2 is free in the stored data. The patch gives a.go a new hash, adds b.go, removes c.go
  // and takes the last file from t2.
  tree_.Write(".tarnwick/impact.json",
              R"({"version":3,"files":{"1":{"path":"a.go","hash":"old"},"3":{"path":"c.go",)"
              R"("hash":"hc"}},"edges":{"t1":["1","3"],"t2":["3"]}})");
  auto b = Backend();
  PatchImpactAnalysis p;
  p.key = "impact.json";
  // The local back end keeps the stored version: the file still says 3 afterwards, not 9.
  p.version = 9;
  p.PatchTestAtom("t1", {{"a.go", "new"}, {"b.go", "hb"}});
  p.remove_files = {"c.go"};
  p.replace_edges.push_back({"t2", {}});
  ASSERT_TRUE(b->Patch(ctx_, p).ok());
  // a.go keeps number 1 and b.go gets the free number 2. Removing c.go takes 3 out of the files
  // and the edges, and t2, left with no files, disappears.
  EXPECT_EQ(Read(".tarnwick/impact.json"),
            R"({"version":3,"files":{"1":{"path":"a.go","hash":"new"},)"
            R"("2":{"path":"b.go","hash":"hb"}},"edges":{"t1":["1","2"]}})");

  // An empty patch writes nothing, not even the directory of a new file.
  auto fresh = Backend("sub/impact.json");
  EXPECT_TRUE(fresh->Patch(ctx_, PatchImpactAnalysis{}).ok());
  EXPECT_FALSE(std::filesystem::exists(tree_.Path(".tarnwick/sub")));
  // A version without files or atoms counts as empty, so this writes nothing either.
  EXPECT_TRUE(fresh->StoreSelectionState(ctx_, SelectionData{4, {}, {}}).ok());
  EXPECT_FALSE(std::filesystem::exists(tree_.Path(".tarnwick/state.json")));
}

TEST_F(LocalStoreTest, FileNamesMakeSubdirectoriesButNeverLeaveTheDirectory) {
  // Neither subdirectory exists yet; the first write to each file has to create its own.
  auto b = Backend("impact-team/a.json", "state-feature/x.json");
  EXPECT_EQ(b->impact_path(), tree_.Path(".tarnwick/impact-team/a.json"));
  SelectionData data{0, {}, {{"t", {"success"}}}};
  ASSERT_TRUE(b->StoreSelectionState(ctx_, data).ok());
  PatchImpactAnalysis p;
  p.PatchTestAtom("t", {{"a.go", "h"}});
  ASSERT_TRUE(b->Patch(ctx_, p).ok());

  // The umask can only be read by setting it, so it is set to 022 for a moment and put back at
  // once. It belongs to the whole process, so no other thread should create files in between.
  const mode_t mask = [] {
    const mode_t m = umask(022);
    umask(m);
    return m;
  }();
  EXPECT_EQ(Read(".tarnwick/state-feature/x.json"),
            R"({"version":0,"files":{},"test_atoms":{"t":{"result":"success"}}})");
  // Creating a file or directory clears the umask bits from the requested mode, and the expected
  // value has to do the same. With a umask of 022 both 0600 and 0750 come through unchanged, while
  // 077 would turn 0750 into 0700.
  EXPECT_EQ(Mode(".tarnwick/state-feature/x.json"), 0600u & ~mask);
  EXPECT_EQ(Mode(".tarnwick/impact-team/a.json"), 0600u & ~mask);
  EXPECT_EQ(Mode(".tarnwick"), 0750u & ~mask);
  EXPECT_EQ(Mode(".tarnwick/state-feature"), 0750u & ~mask);
  base::Result<SelectionData> back = b->GetSelectionState(ctx_);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, data);
  EXPECT_FALSE(back->IsRerun(0));

  // Names that stay inside after cleaning are fine ("state-.." is a name, not a step up).
  auto inside = LocalBackend::New(tree_.path(), "impact-a/../b.json", "state-../../x.json");
  ASSERT_TRUE(inside.ok());
  // "impact-a/.." and "state-../.." each cancel out, which leaves a file directly in the data
  // directory.
  EXPECT_EQ((*inside)->impact_path(), tree_.Path(".tarnwick/b.json"));
  EXPECT_EQ((*inside)->selection_path(), tree_.Path(".tarnwick/x.json"));

  struct Case {
    std::string impact;
    std::string state;
    std::string err;
  };
  // Each row has one bad name and one good one, so the message shows which was refused. "x/.."
  // cleans to the data directory itself, which is not a file inside it, and ".." leads to its
  // parent.
  const Case kCases[] = {
      {"impact.json", "state-x/../../../etc/x.json",
       R"(invalid file name "state-x/../../../etc/x.json": it must stay inside the .tarnwick )"
       R"(directory)"},
      {"impact-a/../../x.json", "state.json",
       R"(invalid file name "impact-a/../../x.json": it must stay inside the .tarnwick directory)"},
      {"/etc/impact.json", "state.json",
       R"(invalid file name "/etc/impact.json": it must stay inside the .tarnwick directory)"},
      {"impact.json", "", R"(invalid file name "": it must stay inside the .tarnwick directory)"},
      {"impact.json", "x/..",
       R"(invalid file name "x/..": it must stay inside the .tarnwick directory)"},
      {"impact.json", "..",
       R"(invalid file name "..": it must stay inside the .tarnwick directory)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.impact + " " + c.state);
    auto refused = LocalBackend::New(tree_.path(), c.impact, c.state);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().Message(), c.err);
    Console console;
    // NewLocal has to pass the same error on before it builds a store.
    auto store = NewLocal(console.logger, *fs_, {}, c.impact, c.state);
    ASSERT_FALSE(store.ok());
    EXPECT_EQ(store.error().Message(), c.err);
  }
  // The refused names created nothing. The data directory is there from the writes at the start of
  // the test.
  EXPECT_THAT(Entries(""),
              ElementsAre(".tarnwick", "a.go", "b.go", "c.go", "d.go", "e.go", "go.mod", "go.sum"));
}

// A full disk, simulated with a file size limit in a child process: the write fails and the data
// later runs depend on is still there, whole.
TEST_F(LocalStoreTest, AFailedWriteLeavesTheOldFileWhole) {
  Data old;
  old.version = 2;
  // With about 40 bytes per record, 200 records take around 8000 bytes, well above the limit of
  // 4096 set below. Writing the patched data back therefore has to fail part of the way through.
  for (int i = 1; i <= 200; ++i) {
    old.files[std::to_string(i)] = {"src/file" + std::to_string(i) + ".go", "h"};
  }
  old.edges["t"] = {"1", "2"};
  const std::string old_text = EncodeData(old);
  tree_.Write(".tarnwick/impact.json", old_text);
  tree_.Write(".tarnwick/state.json", R"({"version":0,"test_atoms":{"t":{"result":"failure"}}})");
  const std::string state_text = Read(".tarnwick/state.json");
  auto b = Backend();
  std::string skip;
  // A file size limit applies to a whole process, so it is set in a child to keep the parent's
  // later writes free of it. The child returns both error messages as one string, and the parent
  // then examines the files.
  auto got = workspace::testing::RunInChild(
      [&] {
        signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
        const struct rlimit limit = {4096, 4096};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("setrlimit failed");
        PatchImpactAnalysis p;
        for (int i = 0; i < 100; ++i) {
          p.PatchTestAtom("t" + std::to_string(i), {{"new" + std::to_string(i) + ".go", "h"}});
        }
        std::string out = b->Patch(base::Context::Background(), p).Message() + "\n";
        SelectionData big;
        // A thousand atoms also encode to more than 4096 bytes, so the selection file runs into
        // the limit as well.
        for (int i = 0; i < 1000; ++i) big.test_atoms["atom" + std::to_string(i)] = {"success"};
        out += b->StoreSelectionState(base::Context::Background(), big).Message() + "\n";
        return out;
      },
      /*drop_root=*/false, &skip);
  ASSERT_TRUE(got.has_value()) << skip;
  // The temporary name is the target's with a dot in front and ".tmp-" and eight characters
  // behind. Its dots are escaped because the text becomes part of a regular expression.
  const std::string tmp = tree_.Path(".tarnwick/") + "\\.";
  EXPECT_THAT(*got, MatchesRegex("write " + tmp +
                                 "impact\\.json\\.tmp-[a-z0-9]{8}: file too large\n"
                                 "write " +
                                 tmp + "state\\.json\\.tmp-[a-z0-9]{8}: file too large\n"));
  // The limit was hit while writing the temporary file, so the rename that would have replaced the
  // old content did not happen.
  EXPECT_EQ(Read(".tarnwick/impact.json"), old_text);
  EXPECT_EQ(Read(".tarnwick/state.json"), state_text);
  // A failed write also removes its temporary file, or it would be listed here.
  EXPECT_THAT(Entries(".tarnwick"), ElementsAre("impact.json", "state.json"));
  base::Result<Data> still = b->Get(ctx_);
  ASSERT_TRUE(still.ok());
  EXPECT_EQ(still->files.size(), 200u);
}

TEST_F(LocalStoreTest, RecordsWithoutPathsLoadWithTheKeyAsPath) {
  // src/a.go is in the older form and has no numbered twin; b.go is in the current one. Here the
  // missing path comes from JSON without that field instead of a record set up in memory.
  tree_.Write(".tarnwick/impact.json",
              R"({"version":2,"files":{"src/a.go":{"hash":"ha"},"3":{"path":"b.go","hash":"hb"}},)"
              R"("edges":{"t":["src/a.go","3"]}})");
  auto store = NewLocal(console_.logger, *fs_, {}, "impact.json", "state.json");
  ASSERT_TRUE(store.ok()) << store.error().Message();
  base::Result<suiterunner::StoredData> got = (*store)->Get(ctx_);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->data->version, 2);
  EXPECT_EQ(got->data->files,
            (std::map<std::string, File>{{"src/a.go", {"src/a.go", "ha"}}, {"3", {"b.go", "hb"}}}));
  EXPECT_EQ(got->data->file_path_index,
            (std::map<std::string, std::string>{{"src/a.go", "src/a.go"}, {"b.go", "3"}}));
  EXPECT_THAT(Counts(*recorder_),
              UnorderedElementsAre("brambleworks.impact_path_usage missing_path=false +1",
                                   "brambleworks.impact_path_usage missing_path=true +1"));
  EXPECT_EQ(got->selection, SelectionData{});
}

// The whole local store: results patched progressively into the file, read back by a new store.
TEST_F(LocalStoreTest, EndToEnd) {
  // a.go is stored with an outdated hash and gone.go does not exist in the workspace, so there is
  // one record to refresh and one to remove.
  tree_.Write(".tarnwick/impact.json",
              R"({"version":1,"files":{"1":{"path":"a.go","hash":"stale"},)"
              R"("2":{"path":"gone.go","hash":"h"}},"edges":{"t0":["1","2"]}})");
  // Zero interval and size select the local defaults of 120 s and 5. The clock stands still, so
  // only the number of entries can cause a progressive flush.
  auto store =
      NewLocal(console_.logger, *fs_, {seconds(0), 0, clock_.AsClock(), [] { return 0.5; }},
               "impact.json", "state.json");
  ASSERT_TRUE(store.ok()) << store.error().Message();
  // Gives Patch the snapshot to compare with; without it the removal of gone.go would go
  // unnoticed.
  ASSERT_TRUE((*store)->Get(ctx_).ok());

  // The default size is 5: t1..t5 (five files) are flushed together, t6 with the final flush.
  Sequence seq;
  for (int i = 1; i <= 6; ++i) {
    // t1 names a.go, t6 names e.go and the four between them b.go. The batch size counts entries
    // and not distinct files: b.go counts four times, which makes five by t5.
    seq.results.push_back(Result("t" + std::to_string(i), {i == 1   ? "a.go"
                                                           : i == 6 ? "e.go"
                                                                    : "b.go"}));
  }
  ASSERT_TRUE((*store)->Patch(ctx_, suite_, seq.AsSequence()).ok());
  EXPECT_THAT(Counts(*recorder_),
              ElementsAre("brambleworks.impact_path_usage missing_path=false +2",
                          "brambleworks.impact.patch progressive=true reason=file_count +1",
                          "brambleworks.impact.patch progressive=false reason=final +1"));

  Console again;
  // A new store has no copy in memory, so what it returns must come from the file.
  auto reread = NewLocal(again.logger, *fs_, {}, "impact.json", "state.json");
  ASSERT_TRUE(reread.ok());
  base::Result<suiterunner::StoredData> data = (*reread)->Get(ctx_);
  ASSERT_TRUE(data.ok()) << data.error().Message();
  EXPECT_EQ(data->data->version, 1);
  // a.go keeps 1, gone.go frees 2, b.go came after it and got 3; e.go took the freed 2.
  EXPECT_EQ(data->data->files, (std::map<std::string, File>{{"1", {"a.go", Hash("a.go")}},
                                                           {"2", {"e.go", Hash("e.go")}},
                                                           {"3", {"b.go", Hash("b.go")}}}));
  // t0 was not analysed in this run. It lost its edge to gone.go through the bookkeeping and keeps
  // the one to a.go.
  EXPECT_EQ(data->data->edges, (std::map<std::string, std::vector<std::string>>{{"t0", {"1"}},
                                                                               {"t1", {"1"}},
                                                                               {"t2", {"3"}},
                                                                               {"t3", {"3"}},
                                                                               {"t4", {"3"}},
                                                                               {"t5", {"3"}},
                                                                               {"t6", {"2"}}}));
}

// ---- AnalyticsStore ---------------------------------------------------------------------------

class RecordingAnalytics : public analytics::Client {
 public:
  // Calls are kept apart and not merged, so a test can see that one Patch sets the property once.
  void SetProperty(const analytics::Properties& p) override { props.push_back(p); }
  std::vector<analytics::Properties> props;
};

TEST_F(StoreTest, AnalyticsStoreRecordsTheAnalysisDuration) {
  auto client = std::make_shared<RecordingAnalytics>();
  // The flush fails, yet the duration has to be recorded all the same.
  impact_->patch_errs = {base::Error::New("flush failed")};
  impact_->data.version = 6;
  // The wrapper and the store inside read the same fake clock, so both see the time that the
  // sequence lets pass.
  AnalyticsStore store(client, NewStore(seconds(1), 1), clock_.AsClock());
  // 1234 ms pass before the single result. The wrapper reads the clock before and after the inner
  // Patch, so exactly this difference has to be reported.
  Sequence seq{{Result("t1", {"a.go"})}, [&](size_t) { clock_.now += milliseconds(1234); }};
  const auto start = clock_.now;
  EXPECT_EQ(store.Patch(ctx_, suite_, seq.AsSequence()).Message(), "flush failed");
  EXPECT_EQ(clock_.now - start, milliseconds(1234));
  ASSERT_EQ(client->props.size(), 1u);
  EXPECT_EQ(client->props[0],
            (analytics::Properties{{"testsuite_analysis_duration_ms", int64_t{1234}}}));

  // Get and StoreSelectionState pass through.
  base::Result<suiterunner::StoredData> got = store.Get(ctx_);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->data->version, 6);
  EXPECT_TRUE(store.StoreSelectionState(ctx_, suite_, {}).ok());
  EXPECT_EQ(selection_->stored.size(), 1u);

  // With a null client Patch still works and records nothing: the count below stays at 1.
  AnalyticsStore without(nullptr, NewStore(seconds(1), 1));
  EXPECT_TRUE(without.Patch(ctx_, suite_, [](const auto&) {}).ok());
  EXPECT_EQ(client->props.size(), 1u);
}


// ---- the remote back end and the hybrid store -------------------------------------------------

// A remote service that answers from memory and records what it is sent.
class FakeService : public service::RemoteService {
 public:
  // The four calls that a RemoteBackend makes are answered from memory. The queue and atom calls
  // return an error, so a store that made one would not pass unnoticed.
  base::Result<std::vector<service::TestAtom>> DynamicTestAtoms(
      const base::Context&, const service::Queue&, const service::Job&,
      const service::TestAtomsRequest&) override {
    return base::Error::New("unused");
  }
  base::Result<Data> LatestImpactAnalysis(const base::Context&, const std::string& key) override {
    // Recorded before any error is returned, so the key of a failed request can be checked too.
    keys.push_back(key);
    if (latest_err) return latest_err;
    return latest;
  }
  base::Error PatchImpactAnalysis(const base::Context&,
                                  const impact::PatchImpactAnalysis& patch) override {
    // Patches are only collected and not applied to latest. Tests that need a service which
    // applies them use the test server.
    patches.push_back(patch);
    return nullptr;
  }
  base::Error QueueTests(const base::Context&, const service::Queue&,
                         const std::vector<service::WeightedTestAtom>&) override {
    return base::Error::New("unused");
  }
  base::Result<impact::SelectionData> SelectionData(const base::Context&,
                                                    const std::string& key) override {
    keys.push_back(key);
    if (selection_err) return selection_err;
    return selection;
  }
  base::Error StoreSelectionData(const base::Context&, const std::string& key,
                                 const impact::SelectionData& data) override {
    keys.push_back(key);
    stored.push_back(data);
    return nullptr;
  }
  base::Result<std::vector<service::TestAtom>> TestAtoms(const base::Context&,
                                                         const service::Queue&,
                                                         const service::TestAtomsRequest&) override {
    return base::Error::New("unused");
  }

  Data latest;
  base::Error latest_err;
  impact::SelectionData selection;
  base::Error selection_err;
  std::vector<std::string> keys;
  std::vector<impact::PatchImpactAnalysis> patches;
  std::vector<impact::SelectionData> stored;
};

TEST(RemoteBackendTest, GetTreatsNotFoundAsEmptyDataAndOtherErrorsAsFailures) {
  auto svc = std::make_shared<FakeService>();
  RemoteBackend backend(svc, "");
  const auto ctx = base::Context::Background();

  // Not found arrives wrapped in a longer message, so the back end has to look through the
  // wrapping to recognise it.
  svc->latest_err = base::Errorf("failed to fetch impact analysis data: {}", service::kErrNotFound);
  base::Result<Data> empty = backend.Get(ctx);
  ASSERT_TRUE(empty.ok()) << empty.error().Message();
  EXPECT_EQ(empty->version, 1);
  EXPECT_TRUE(empty->Empty());
  EXPECT_THAT(svc->keys, ElementsAre(""));

  // The same wording with another cause: the wrapped error decides and not the text, so this one
  // has to stay a failure.
  svc->latest_err =
      base::Errorf("failed to fetch impact analysis data: {}", service::kErrInternalServerError);
  base::Result<Data> failed = backend.Get(ctx);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().Message(), "failed to fetch impact analysis data: internal server error");

  svc->latest_err = nullptr;
  // Record 2 has no path. The back end hands it on untouched, because filling in paths and
  // building the index is the work of Store::Get.
  svc->latest = {7, {{"1", {"a.go", "h1"}}, {"2", {"", "h2"}}}, {{"t", {"1", "2"}}}, {}};
  base::Result<Data> data = backend.Get(ctx);
  ASSERT_TRUE(data.ok());
  EXPECT_EQ(data->version, 7);
  EXPECT_EQ(data->files, (std::map<std::string, File>{{"1", {"a.go", "h1"}}, {"2", {"", "h2"}}}));
  EXPECT_EQ(data->edges, (std::map<std::string, std::vector<std::string>>{{"t", {"1", "2"}}}));
}

TEST(RemoteBackendTest, PatchSendsNonEmptyPatchesUnderTheStoreKey) {
  auto svc = std::make_shared<FakeService>();
  RemoteBackend backend(svc, "unit");
  const auto ctx = base::Context::Background();

  PatchImpactAnalysis empty;
  // The key differs from the back end's, but an empty patch is dropped before its key is looked
  // at.
  empty.key = "other";
  ASSERT_TRUE(backend.Patch(ctx, empty).ok());
  EXPECT_THAT(svc->patches, IsEmpty());

  PatchImpactAnalysis only_files;
  // The key is left unset, so it does not match "unit" and the back end sends a copy that carries
  // its own key.
  only_files.version = 3;
  only_files.change_files.Add({"a.go", "h"});
  ASSERT_TRUE(backend.Patch(ctx, only_files).ok());
  PatchImpactAnalysis full;
  full.version = 4;
  full.remove_files = {"gone.go"};
  // t2 has an edge with an empty file list. It has to arrive as [], unlike the patch's own empty
  // lists, which are sent as null.
  full.replace_edges = {{"t1", {"a.go"}}, {"t2", {}}};
  ASSERT_TRUE(backend.Patch(ctx, full).ok());

  ASSERT_EQ(svc->patches.size(), 2u);
  // Empty lists travel as null, not as [].
  EXPECT_EQ(impact::EncodePatch(svc->patches[0]),
            R"({"key":"unit","version":3,"change_files":[{"path":"a.go","hash":"h"}],)"
            R"("remove_files":null,"replace_edges":null})");
  EXPECT_EQ(
      impact::EncodePatch(svc->patches[1]),
      R"({"key":"unit","version":4,"change_files":null,"remove_files":["gone.go"],)"
      R"("replace_edges":[{"test_atom":"t1","files":["a.go"]},{"test_atom":"t2","files":[]}]})");
}

TEST(RemoteBackendTest, SelectionStateMapsTheServiceRecord) {
  auto svc = std::make_shared<FakeService>();
  // Impact and selection data have separate keys, and the requests below have to use the second
  // one.
  RemoteBackend backend(svc, "impact", "state-main");
  const auto ctx = base::Context::Background();

  // For selection data, not found becomes version 0, where impact data would start at 1.
  svc->selection_err = base::Errorf("x: {}", service::kErrNotFound);
  base::Result<SelectionData> none = backend.GetSelectionState(ctx);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->version, 0);
  EXPECT_TRUE(none->Empty());

  svc->selection_err = nullptr;
  svc->selection = {9, {{"go.mod", {"", "h"}}}, {{"t", {"failure"}}}};
  base::Result<SelectionData> got = backend.GetSelectionState(ctx);
  ASSERT_TRUE(got.ok());
  const SelectionData want{9, {{"go.mod", {"", "h"}}}, {{"t", {"failure"}}}};
  EXPECT_EQ(*got, want);

  ASSERT_TRUE(backend.StoreSelectionState(ctx, SelectionData{}).ok());
  EXPECT_THAT(svc->stored, IsEmpty());
  ASSERT_TRUE(backend.StoreSelectionState(ctx, want).ok());
  ASSERT_THAT(svc->stored, ElementsAre(svc->selection));
  // Two reads and one write used the key. The attempt to store empty data left none, so it did not
  // reach the service.
  EXPECT_THAT(svc->keys, ElementsAre("state-main", "state-main", "state-main"));
}

TEST_F(StoreTest, HybridKeepsImpactDataRemotelyAndSelectionStateInTheWorkspace) {
  auto svc = std::make_shared<FakeService>();
  svc->latest = {1, {{"1", {"a.go", Hash("a.go")}}}, {{"t0", {"1"}}}, {}};
  auto store = NewHybrid(svc, console_.logger, 0, *fs_, {}, "", "state-main.json", true);
  ASSERT_TRUE(store.ok()) << store.error().Message();

  base::Result<suiterunner::StoredData> got = (*store)->Get(ctx_);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->data->FindByPath("a.go")->hash, Hash("a.go"));

  // Six analysed files stay below the remote flush size: one final patch.
  Sequence seq;
  // The interval defaults to 600 s and is spread to 300 s at the least, so no timer interferes
  // here, although this store runs on the real clock.
  for (int i = 1; i <= 6; ++i) seq.results.push_back(Result("t" + std::to_string(i), {"b.go"}));
  ASSERT_TRUE((*store)->Patch(ctx_, suite_, seq.AsSequence()).ok());
  ASSERT_EQ(svc->patches.size(), 1u);
  EXPECT_EQ(svc->patches[0].key, "");
  // The six atoms name the same file, so the list of changed files has one entry, while each atom
  // has an edge of its own.
  EXPECT_EQ(svc->patches[0].change_files.ToSlice(),
            (std::vector<ChangeFile>{{"b.go", Hash("b.go")}}));
  EXPECT_EQ(svc->patches[0].replace_edges.size(), 6u);

  suiterunner::AtomResults results;
  results["t1"] = {testresults::TestResult{}};
  results["t1"][0].result = Outcome::kSuccess;
  ASSERT_TRUE((*store)->StoreSelectionState(ctx_, suite_, results).ok());
  // The hybrid store gives the service only impact data; the selection state goes to the file read
  // below.
  EXPECT_THAT(svc->stored, IsEmpty());
  EXPECT_EQ(Read(".tarnwick/state-main.json"),
            R"({"version":0,"files":{},"test_atoms":{"t1":{"result":"success"}}})");

  auto refused = NewHybrid(svc, console_.logger, 0, *fs_, {}, "", "../state.json", true);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Message(),
            R"(invalid file name "../state.json": it must stay inside the .tarnwick directory)");
}

TEST_F(StoreTest, HybridFlushesEveryTwoThousandFiles) {
  auto svc = std::make_shared<FakeService>();
  auto store = NewHybrid(svc, console_.logger, 0, *fs_, {}, "k", "state.json", true);
  ASSERT_TRUE(store.ok()) << store.error().Message();
  Sequence seq;
  // The results all name b.go, which shows again that the size counts entries and not distinct
  // files: 2000 of them fill the first patch and the last one leaves with the final flush.
  for (int i = 0; i < 2001; ++i) seq.results.push_back(Result("t" + std::to_string(i), {"b.go"}));
  ASSERT_TRUE((*store)->Patch(ctx_, suite_, seq.AsSequence()).ok());
  ASSERT_EQ(svc->patches.size(), 2u);
  EXPECT_EQ(svc->patches[0].replace_edges.size(), 2000u);
  EXPECT_EQ(svc->patches[1].replace_edges.size(), 1u);
}

// The flush made on cancellation reaches the service through the real client: its fresh context
// is not the cancelled one.
TEST_F(StoreTest, HybridSendsWhatItGatheredWhenTheRunIsCancelled) {
  // The fake service ignores its context, so it could not show a request that fails on a cancelled
  // one. The real client sends its requests to this server instead.
  auto server = testserver::Server::Start();
  ASSERT_NE(server, nullptr);
  const std::string project = "0f3c6b1e-8a2d-4c5b-9e7f-1a2b3c4d5e6f";
  auto client = service::TarnwickClient::New(base::Context::Background(), server->url(), "",
                                             *base::Uuid::Parse(project));
  auto store = NewHybrid(client, console_.logger, 0, *fs_, {}, "k", "state.json", true);
  ASSERT_TRUE(store.ok()) << store.error().Message();
  // Runs on ctx_, which stays alive; only the Patch call below gets the context that is cancelled.
  ASSERT_TRUE((*store)->Get(ctx_).ok());

  auto [ctx, cancel] = base::WithCancel(ctx_);
  // Cancelling before t2 leaves t1 and t2 in the one patch that is sent and stops the sequence
  // before t3.
  Sequence seq({Result("t1", {"a.go"}), Result("t2", {"b.go"}), Result("t3", {"c.go"})},
               [&cancel = cancel](size_t i) {
                 if (i == 1) cancel();
               });
  ASSERT_TRUE((*store)->Patch(ctx, suite_, seq.AsSequence()).ok());

  size_t patches = 0;
  // Each comparison adds 1 or 0, so this counts the PATCH requests and leaves out the others, such
  // as those of the load.
  for (const testserver::Request& r : server->requests()) patches += r.method == "PATCH";
  EXPECT_EQ(patches, 1u);
  std::optional<Data> stored = server->Stored(project, "k");
  ASSERT_TRUE(stored.has_value());
  EXPECT_THAT(stored->edges, ElementsAre(::testing::Key("t1"), ::testing::Key("t2")));
}

// The same through the remote service: the service applies patches itself and may hold both.
TEST_F(StoreTest, RemoteDataWithAnOldRecordAndItsTwinLoadsTheNewerHash) {
  auto svc = std::make_shared<FakeService>();
  // The old record's key starts with '.', which sorts before "1", so without the fold the index
  // would lead to h0.
  svc->latest = {2,
                 {{".tarnwick/test-suites.yml", {"", "h0"}},
                  {"1", {".tarnwick/test-suites.yml", "h1"}}},
                 {},
                 {}};
  auto store = NewHybrid(svc, console_.logger, 0, *fs_, {}, "", "state.json", true);
  ASSERT_TRUE(store.ok()) << store.error().Message();
  base::Result<suiterunner::StoredData> got = (*store)->Get(ctx_);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  ASSERT_NE(got->data->FindByPath(".tarnwick/test-suites.yml"), nullptr);
  EXPECT_EQ(got->data->FindByPath(".tarnwick/test-suites.yml")->hash, "h1");
}

// A generated file is missing when the patch starts (so it is on the removal list) and the first
// atom's analysis creates it again; the next flush records a new file. At the service, which
// applies the patches itself, the atom must still name the generated file and the new file must
// get a number of its own.
TEST_F(StoreTest, HybridKeepsAFileThatTheAnalysisCreatedAgain) {
  auto server = testserver::Server::Start();
  ASSERT_NE(server, nullptr);
  const std::string project = "0f3c6b1e-8a2d-4c5b-9e7f-1a2b3c4d5e6f";
  Data stored;
  stored.version = 1;
  // As long as gen.go keeps number 2, the next free one is 3. If its removal were applied as well,
  // new.go could be given 2, and the edge of t would then point at the wrong file.
  stored.files = {{"1", {"a.go", Hash("a.go")}}, {"2", {"gen.go", "before"}}};
  stored.edges = {{"t", {"2"}}, {"u", {"1"}}};
  server->Store(project, "k", stored);
  auto client = service::TarnwickClient::New(base::Context::Background(), server->url(), "",
                                             *base::Uuid::Parse(project));
  // A size of 1 flushes after each of the two results, and the standing clock keeps the interval
  // out of play. The empty last field leaves the random source to the store's default.
  auto store = NewHybrid(client, console_.logger, 0, *fs_, {seconds(600), 1, clock_.AsClock(), {}},
                         "k", "state.json", true);
  ASSERT_TRUE(store.ok()) << store.error().Message();
  ASSERT_TRUE((*store)->Get(ctx_).ok());

  Sequence seq({Result("t", {"gen.go"}), Result("v", {"new.go"})}, [&](size_t i) {
    // Written before the result is handed over: the file is there when the analysis result is
    // applied, though it was not when the removal list was made.
    if (i == 0) tree_.Write("gen.go", "generated");
    if (i == 1) tree_.Write("new.go", "new");
  });
  base::Error err = (*store)->Patch(ctx_, suite_, seq.AsSequence());
  ASSERT_TRUE(err.ok()) << err.Message();

  for (const testserver::Request& r : server->requests()) {
    if (r.method != "PATCH") continue;
    base::Result<PatchImpactAnalysis> patch = DecodePatch(r.body);
    ASSERT_TRUE(patch.ok()) << r.body;
    // A path that stands in both lists of one patch would make the outcome depend on the order in
    // which the service applies them.
    for (const ChangeFile& f : patch->change_files) {
      EXPECT_THAT(patch->remove_files, ::testing::Not(::testing::Contains(f.path))) << r.body;
    }
  }
  std::optional<Data> got = server->Stored(project, "k");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->files, (std::map<std::string, File>{{"1", {"a.go", Hash("a.go")}},
                                                     {"2", {"gen.go", Hash("gen.go")}},
                                                     {"3", {"new.go", Hash("new.go")}}}));
  // u was not analysed in this run, so its edge has to come through both patches unchanged.
  EXPECT_EQ(got->edges, (std::map<std::string, std::vector<std::string>>{
                            {"t", {"2"}}, {"u", {"1"}}, {"v", {"3"}}}));
}

}  // namespace
}  // namespace store
