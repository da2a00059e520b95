/*
 * Runs a suite once and, when that run ends in an error, reruns the atoms still failing until a
 * rerun passes, the attempts or the time budget run out, or no failed atoms can be found. Run
 * decides whether reruns apply and reports on them, while Rerun holds the loop and fills the Tally
 * that Run reads afterwards. Prepare comes before Run: it readies the primary runner and stores
 * the timings that the loop hands to the rerunner.
 */
#include "strategies/auto_rerun.h"

#include <algorithm>
#include <limits>
#include <set>

#include "observability/observability.h"
#include "testresults/results.h"

namespace strategies {
namespace {

using std::chrono::nanoseconds;

// Lower bound for percentage budgets; a fixed duration is used as given, so 5 s stays 5 s.
constexpr nanoseconds kMinPercentageBudget = std::chrono::seconds(10);

// total × fraction, saturating instead of overflowing.
nanoseconds Scale(nanoseconds total, double fraction) {
  const long double scaled = static_cast<long double>(total.count()) * fraction;
  // Converting a value outside int64_t's range is undefined, so the bounds are tested first. The
  // test is >= because the maximum may round up to 2^63 in floating point.
  if (scaled >= static_cast<long double>(std::numeric_limits<int64_t>::max())) {
    return nanoseconds::max();
  }
  if (scaled <= static_cast<long double>(std::numeric_limits<int64_t>::min())) {
    return nanoseconds::min();
  }
  return nanoseconds(static_cast<int64_t>(scaled));
}

}  // namespace

RerunTimer::RerunTimer(Clock clock, nanoseconds budget)
    : clock_(std::move(clock)), budget_(budget) {
  // Reads the member, since the clock parameter has been moved from.
  const auto now = clock_();
  using TimePoint = std::chrono::steady_clock::time_point;
  const auto room =
      std::chrono::duration_cast<nanoseconds>(TimePoint::max() - now);  // never negative
  // Adding a huge budget to now would overflow the time point, so a budget that fills the
  // remaining room is clamped to the latest time. budget() still returns the value given.
  deadline_ = budget >= room ? TimePoint::max()
                             : now + std::chrono::duration_cast<TimePoint::duration>(budget);
}

std::optional<RerunTimer> AutoRerunTimer(nanoseconds total, const testsuite::Options& options,
                                         Clock clock) {
  if (options.auto_rerun_duration > nanoseconds::zero()) {
    return RerunTimer(std::move(clock), options.auto_rerun_duration);
  }
  if (options.auto_rerun_percentage > 0) {
    return RerunTimer(std::move(clock),
                      std::max(Scale(total, options.auto_rerun_percentage), kMinPercentageBudget));
  }
  return std::nullopt;
}

struct AutoRerun::Tally {
  // Includes attempts whose preparation failed.
  int64_t attempts = 0;
  std::set<std::string> rerun;  // every atom rerun at least once
  bool success = false;
};

base::Error AutoRerun::Prepare(const base::Context& ctx, testsuite::Testsuite& suite,
                               const timings::TestTimings* timings,
                               const std::vector<std::string>& atoms) {
  auto [span_ctx, finish] = observability::StartSpan(ctx, "strategies: auto_rerun: prepare: local");
  observability::SetSpanSampledIn(span_ctx);
  if (timings != nullptr) {
    timings_ = *timings;
  } else {
    // Drops timings kept from an earlier Prepare, so that reruns don't use stale ones.
    timings_.reset();
  }
  // The rerunner isn't prepared here, as its atoms are known only after a failure; Rerun prepares
  // it for each attempt.
  base::Error err = runner_->Prepare(span_ctx, suite, timings, atoms);
  finish(err);
  return err;
}

suiterunner::RunOutcome AutoRerun::Run(const base::Context& ctx, testsuite::Testsuite& suite,
                                       int64_t attempt) {
  auto [span_ctx, finish] = observability::StartSpan(ctx, "strategies: auto_rerun: local");
  observability::SetSpanSampledIn(span_ctx);

  suiterunner::RunOutcome primary = runner_->Run(span_ctx, suite, attempt);
  // These cases return the primary outcome untouched, with no rerun attributes or count reported.
  if (primary.atoms.empty() || !primary.err || suite.options.max_auto_rerun < 1) {
    finish(primary.err);
    return primary;
  }
  logger_.Infof("Rerunning failed tests...");
  if (primary.results.empty()) {
    logger_.Warnf("No JUnit results found, skipping auto-rerun");
    finish(primary.err);
    return primary;
  }

  const auto start = clock_();
  Tally tally;
  suiterunner::RunOutcome out = Rerun(span_ctx, suite, primary, tally);

  const auto rerun_count = static_cast<int64_t>(tally.rerun.size());
  observability::SetSpanAttribute(
      span_ctx, "com.tarnwick.info",
      observability::Fields{{"max_attempts", suite.options.max_auto_rerun},
                            {"attempts", tally.attempts},
                            {"eventual_tests_success", tally.success},
                            {"test_atoms_rerun", rerun_count}});
  observability::Count(span_ctx, "test_suite.strategy.running.auto_rerun", rerun_count,
                       {{"eventual_tests_success", tally.success}});
  const std::string elapsed = Elapsed(clock_, start);
  if (tally.success) {
    logger_.Infof("Reran {} test atoms in {} attempts in {}\n", rerun_count, tally.attempts,
                  elapsed);
  } else {
    logger_.Errorf("Failed rerunning {} test atoms in {} attempts in {}\n", rerun_count,
                   tally.attempts, elapsed);
  }
  finish(out.err);
  return out;
}

suiterunner::RunOutcome AutoRerun::Rerun(const base::Context& ctx, testsuite::Testsuite& suite,
                                         const suiterunner::RunOutcome& primary, Tally& tally) {
  suiterunner::RunOutcome out;
  out.atoms = primary.atoms;
  out.results = primary.results;
  std::vector<base::Error> errs{primary.err};
  // Started after the primary run, so that run's own time doesn't use up the budget.
  const std::optional<RerunTimer> timer =
      AutoRerunTimer(primary.results.TotalTime(), suite.options, clock_);

  const int64_t max_attempts = suite.options.max_auto_rerun;
  testresults::TestResults last_results = primary.results;
  std::vector<std::string> last_atoms = primary.atoms;
  for (int64_t pass = 0; pass < max_attempts; ++pass) {
    // Looks among the atoms of the last completed run, so an atom that passed in one rerun is left
    // out of the next.
    base::Result<std::vector<std::string>> found = last_results.FindFailedTestAtoms(last_atoms);
    std::vector<std::string> failed;
    if (found.ok()) {
      failed = std::move(found).value();
    } else {
      errs.push_back(found.error());
      if (base::Is(found.error(), testresults::kErrNoAtomResults)) {
        logger_.Debugf(
            "Unable to auto rerun failed tests, no test atoms found in JUnit XML report");
        break;
      }
      if (base::Is(found.error(), testresults::kErrNoTestResults)) {
        logger_.Debugf(
            "Unable to auto rerun failed tests, no tests results found in JUnit XML report");
        break;
      }
    }
    // Also reached after a lookup error of another kind, which leaves the list empty.
    if (failed.empty()) {
      logger_.Errorf("Unexpected error test runner failed, but there are no tests to rerun");
      break;
    }
    // Checked only between attempts: a rerun under way isn't cut short, and one that passes late
    // still counts.
    if (timer && timer->Fired()) {
      logger_.Warnf("Rerun time budget exceeded");
      break;
    }

    const int64_t k = ++tally.attempts;
    tally.rerun.insert(failed.begin(), failed.end());
    const timings::TestTimings* timings = timings_ ? &*timings_ : nullptr;
    if (base::Error err = rerunner_->Prepare(ctx, suite, timings, failed)) {
      errs.push_back(base::Errorf("preparing rerun attempt {} failed: {}", k, err));
      // Leaves last_results and last_atoms alone, so the next pass picks the same atoms again.
      continue;
    }
    suiterunner::RunOutcome rerun = rerunner_->Run(ctx, suite, k);
    out.results.Append(rerun.results);
    if (!rerun.err) {
      tally.success = true;
      return out;  // a passing rerun clears every earlier failure
    }
    errs.push_back(base::Errorf("rerun attempt {} failed: {}", k, rerun.err));
    // Must follow the Append above, since the results are moved out here.
    last_results = std::move(rerun.results);
    last_atoms = std::move(failed);
  }
  out.err = base::Join(std::move(errs));
  return out;
}

}  // namespace strategies
