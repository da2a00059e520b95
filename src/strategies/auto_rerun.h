// Automatic reruns: when a run fails, the atoms that failed run again, up to the suite's
// max-auto-rerun attempts and within its rerun time budget, until a rerun passes.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "console/logger.h"
#include "strategies/clock.h"
#include "suiterunner/strategy.h"
#include "testsuite/suite.h"
#include "timings/timings.h"

namespace strategies {

// A one-shot time budget, polled between rerun attempts and never waited on.
class RerunTimer {
 public:
  RerunTimer(Clock clock, std::chrono::nanoseconds budget);

  // True once the budget has run out.
  bool Fired() const { return clock_() >= deadline_; }
  std::chrono::nanoseconds budget() const { return budget_; }

 private:
  Clock clock_;
  std::chrono::nanoseconds budget_;
  std::chrono::steady_clock::time_point deadline_;
};

// The rerun budget of a run whose first attempt's results add up to total, started now: the
// suite's fixed rerun duration when above zero, else total × the rerun percentage (at least
// 10 s) when the percentage is above zero, else none.
std::optional<RerunTimer> AutoRerunTimer(std::chrono::nanoseconds total,
                                         const testsuite::Options& options, Clock clock);

// Runs the prepared atoms with the primary runner and, when that run fails, reruns the atoms
// that failed (or have no result) with the rerunner, attempt 1, 2, ... A rerun that passes makes
// the run a success; otherwise the primary error and each attempt's error ("rerun attempt N
// failed: ...", "preparing rerun attempt N failed: ...") are returned joined. The results of
// every attempt are returned; the atoms returned are the primary run's.
class AutoRerun : public suiterunner::Runner {
 public:
  AutoRerun(console::Logger logger, std::unique_ptr<suiterunner::Runner> runner,
            std::unique_ptr<suiterunner::Runner> rerunner, Clock clock = SteadyClock())
      : logger_(std::move(logger)),
        runner_(std::move(runner)),
        rerunner_(std::move(rerunner)),
        clock_(std::move(clock)) {}

  // Keeps a copy of the timings for the reruns and prepares the primary runner.
  base::Error Prepare(const base::Context& ctx, testsuite::Testsuite& suite,
                      const timings::TestTimings* timings,
                      const std::vector<std::string>& atoms) override;
  suiterunner::RunOutcome Run(const base::Context& ctx, testsuite::Testsuite& suite,
                              int64_t attempt) override;

 private:
  struct Tally;
  suiterunner::RunOutcome Rerun(const base::Context& ctx, testsuite::Testsuite& suite,
                                const suiterunner::RunOutcome& primary, Tally& tally);

  console::Logger logger_;
  std::unique_ptr<suiterunner::Runner> runner_;
  std::unique_ptr<suiterunner::Runner> rerunner_;
  Clock clock_;
  std::optional<timings::TestTimings> timings_;
};

}  // namespace strategies
