/*
 * Turns a list of test atoms into a lazy stream of analysis results, each completed with the
 * atom's own test files. Prepare stores the list and Analyze returns a closure over the analyzer;
 * the work happens in Consume when that closure is called, so Prepare must come first and the list
 * is read only at that point. Consume runs the baseline, passes its coverage to the analysis and
 * hands each result to the consumer until the consumer, the context or the time budget ends it.
 * The commands sit behind an interface, whose default forwards to the testsuite functions.
 */
#include "strategies/analyzing.h"

#include <utility>

#include "base/defer.h"
#include "base/duration.h"
#include "observability/observability.h"

namespace strategies {
namespace {

// The grace the context gets beyond the budget: the budget itself is enforced between atoms,
// the context only ends an analysis that cannot get to the next atom in time.
constexpr std::chrono::minutes kContextGrace(10);

// Supplies the logger and workspace that the testsuite functions need, so that the analyzer passes
// only what changes from call to call. The testsuite:: prefix is needed in the bodies, as the bare
// names would find these members themselves.
class SuiteCommands : public AnalysisCommands {
 public:
  SuiteCommands(console::Logger logger, workspace::FS* fs)
      : logger_(std::move(logger)), fs_(fs) {}

  base::Result<coverage::Coverage> RunBaseline(const base::Context& ctx,
                                               testsuite::Testsuite& suite) override {
    return testsuite::RunBaseline(ctx, logger_, suite);
  }
  testsuite::AnalysisSequence RunAnalysis(const base::Context& ctx, testsuite::Testsuite& suite,
                                          coverage::Coverage baseline,
                                          std::vector<std::string> atoms) override {
    return testsuite::RunAnalysis(ctx, logger_, *fs_, suite, std::move(baseline),
                                  std::move(atoms));
  }
  base::Result<testsuite::FileMap> RunFileMapper(const base::Context& ctx,
                                                 testsuite::Testsuite& suite,
                                                 const std::vector<std::string>& atoms) override {
    return testsuite::RunFileMapper(ctx, logger_, *fs_, suite, atoms);
  }

 private:
  console::Logger logger_;
  workspace::FS* fs_;
};

}  // namespace

std::unique_ptr<AnalysisCommands> SuiteAnalysisCommands(console::Logger logger,
                                                        workspace::FS* fs) {
  return std::make_unique<SuiteCommands>(std::move(logger), fs);
}

// The default commands are built from logger_, not from the parameter, which has been moved from
// by then. This relies on logger_ being declared before commands_.
LocalAnalyzer::LocalAnalyzer(console::Logger logger, workspace::FS* fs,
                             std::unique_ptr<AnalysisCommands> commands, Clock clock)
    : logger_(std::move(logger)),
      fs_(fs),
      commands_(commands ? std::move(commands) : SuiteAnalysisCommands(logger_, fs)),
      clock_(std::move(clock)) {}

base::Error LocalAnalyzer::Prepare(const base::Context&, testsuite::Testsuite& suite,
                                   const timings::TestTimings*, const suiterunner::Tests& tests) {
  switch (suite.options.test_analysis) {
    case testsuite::Mode::kAll:
      atoms_ = tests.discovered;
      break;
    case testsuite::Mode::kImpacted:
      atoms_ = tests.impacted;
      break;
    // Clearing matters when the analyzer is prepared again: the earlier list would otherwise stay.
    case testsuite::Mode::kNone:
      atoms_.clear();
      break;
  }
  return nullptr;
}

suiterunner::AnalysisSequence LocalAnalyzer::Analyze(const base::Context& ctx,
                                                     testsuite::Testsuite& suite) {
  auto [span_ctx, finish] = observability::StartSpan(ctx, "strategies: analysis: local");
  observability::SetSpanSampledIn(span_ctx);
  finish(nullptr);
  // The context is copied into the closure, while the analyzer and the suite are only referred to.
  return [this, span_ctx = span_ctx, &suite](const suiterunner::AnalysisConsumer& consumer) {
    Consume(span_ctx, suite, consumer);
  };
}

void LocalAnalyzer::Consume(const base::Context& span_ctx, testsuite::Testsuite& suite,
                            const suiterunner::AnalysisConsumer& consumer) {
  auto [run_ctx, cancel] = base::WithCancel(span_ctx);
  base::Defer cancel_on_exit([&cancel = cancel] { cancel(); });
  // A separate variable, because a budget replaces it below with a context that also has a
  // deadline. The check after each atom then notices cancellation and expiry alike.
  base::Context ctx = run_ctx;

  coverage::Coverage baseline;
  if (!suite.baseline.Empty()) {
    logger_.Infof("Generating analysis baseline");
    base::Result<coverage::Coverage> got = commands_->RunBaseline(ctx, suite);
    if (!got.ok()) {
      // The consumer's answer is ignored, since the sequence ends here either way. Returning
      // before report_on_exit exists also means that no summary line is printed.
      consumer({"", {}, base::Errorf("analysis-baseline failure: {}", got.error())});
      return;
    }
    baseline = std::move(got).value();
  }

  const size_t prepared = atoms_.size();
  logger_.Infof("Analyzing {} test atoms", prepared);
  // Handed over (for what remains of the budget) and analysed (impact data learned). They part
  // when analyses fail, and after Ctrl-C, when every atom left ends at once as not started.
  int64_t handed = 0, count = 0;
  const auto start = clock_();
  base::Defer report_on_exit([&] {
    observability::SetSpanAttribute(span_ctx, "test.suite.atoms.count", count);
    logger_.Infof("Analyzed {} tests in {}", count, Elapsed(clock_, start));
  });

  // Zero or less means no limit: neither a deadline nor the check between atoms applies.
  const std::chrono::nanoseconds budget = suite.options.test_analysis_duration;
  base::CancelFunc release = [] {};
  if (budget > std::chrono::nanoseconds::zero()) {
    // The cast drops the seconds, so a budget of 90 seconds is printed as 1m0s and one of 30
    // seconds as 0s. The limit itself keeps full precision.
    logger_.Infof("Analysis duration: {}",
                  base::FormatDuration(std::chrono::duration_cast<std::chrono::minutes>(budget)));
    auto [deadline_ctx, release_deadline] = base::WithTimeout(ctx, budget + kContextGrace);
    ctx = deadline_ctx;
    release = release_deadline;
  }
  base::Defer release_on_exit([&release] { release(); });
  // Read after the baseline has finished, so the baseline's time does not use up the budget.
  const auto budget_start = clock_();

  testsuite::AnalysisSequence results =
      commands_->RunAnalysis(ctx, suite, std::move(baseline), atoms_);
  results([&](const testsuite::AnalysisResult& raw) {
    ++handed;
    const testsuite::AnalysisResult item = WithTestFiles(ctx, suite, raw);
    // Counted before the consumer answers: a consumer that wants no more still got this one.
    if (!item.err) ++count;
    // The result goes out before the context and the budget are checked, so an atom that finished
    // while time ran out is not lost.
    if (!consumer(item)) return false;
    if (ctx.Done()) {
      consumer({"", {}, ctx.Err()});
      return false;
    }
    // Reaching the budget exactly is enough to stop: with 30 seconds and atoms of 10 seconds each,
    // the third is the last. Unlike a cancelled context, this adds no error result.
    if (budget > std::chrono::nanoseconds::zero() && clock_() - budget_start >= budget) {
      logger_.Infof("Analysis duration exceeded: {} tests remaining",
                    static_cast<int64_t>(prepared) - handed);
      return false;
    }
    return true;
  });
}

testsuite::AnalysisResult LocalAnalyzer::WithTestFiles(const base::Context& ctx,
                                                       testsuite::Testsuite& suite,
                                                       testsuite::AnalysisResult item) {
  // A failed analysis is passed on as it is, without spending a file mapper run on it.
  if (item.err) return item;
  if (fs_->Working().IsFile(item.atom)) {
    item.impactors.push_back(item.atom);
    return item;
  }
  base::Result<testsuite::FileMap> mapped = commands_->RunFileMapper(ctx, suite, {item.atom});
  // The mapper's error becomes the item's own, so the atom is handed over but not counted as
  // analysed.
  if (!mapped.ok()) {
    item.err = mapped.error();
    return item;
  }
  if (auto it = mapped->find(item.atom); it != mapped->end()) {
    // The package's sources only when coverage found something: an atom whose data holds nothing
    // but its test files is selected on every run, as it must be when its coverage is empty.
    const bool covered = !item.impactors.empty();
    // covered has to be computed before this insert: afterwards the test files alone would make
    // the list non-empty, and the sources would be added even for empty coverage.
    item.impactors.insert(item.impactors.end(), it->second.tests.begin(), it->second.tests.end());
    if (covered) {
      item.impactors.insert(item.impactors.end(), it->second.sources.begin(),
                            it->second.sources.end());
    }
  }
  return item;
}

}  // namespace strategies
