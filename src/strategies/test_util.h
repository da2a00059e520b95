// Helpers shared by the strategies' tests: console capture, the recording observability reporter,
// a clock that moves only when told, and suites whose commands run under a real sh.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/strings.h"
#include "console/logger.h"
#include "console/test_util.h"
#include "console/writer.h"
#include "observability/observability.h"
#include "observability/test_util.h"
#include "strategies/clock.h"
#include "suiterunner/strategy.h"
#include "testsuite/suite.h"
#include "testsuite/test_util.h"

namespace strategies::testing {

using console::testing::Console;
using console::testing::Plain;

// A steady clock that advances by step on every reading.
class FakeClock {
 public:
  explicit FakeClock(std::chrono::nanoseconds step = std::chrono::nanoseconds(0)) : step_(step) {}
  Clock AsClock() {
    return [this] {
      const auto t = now_;
      now_ += step_;
      return t;
    };
  }
  void Advance(std::chrono::nanoseconds d) { now_ += d; }
  void set_step(std::chrono::nanoseconds step) { step_ = step; }

 private:
  std::chrono::steady_clock::time_point now_{std::chrono::hours(1)};
  std::chrono::nanoseconds step_;
};

using observability::testing::RecordingReporter;

// A runner that plays back scripted outcomes, one per Run, and records its calls
// ("prepare a,b", "prepare a,b timed" when given timings, "run 1"). Each Run advances the
// clock, when one is given, by the step of that outcome.
class ScriptedRunner : public suiterunner::Runner {
 public:
  struct Step {
    suiterunner::RunOutcome outcome;
    std::chrono::nanoseconds takes{0};
  };

  ScriptedRunner(std::vector<std::string>* calls, std::deque<Step> steps,
                 FakeClock* clock = nullptr, std::deque<base::Error> prepare_errs = {})
      : calls_(calls),
        steps_(std::move(steps)),
        clock_(clock),
        prepare_errs_(std::move(prepare_errs)) {}

  base::Error Prepare(const base::Context&, testsuite::Testsuite&,
                      const timings::TestTimings* timings,
                      const std::vector<std::string>& atoms) override {
    calls_->push_back("prepare " + base::Join(atoms, ",") + (timings ? " timed" : ""));
    if (prepare_errs_.empty()) return nullptr;
    base::Error err = prepare_errs_.front();
    prepare_errs_.pop_front();
    return err;
  }
  suiterunner::RunOutcome Run(const base::Context&, testsuite::Testsuite&,
                              int64_t attempt) override {
    calls_->push_back("run " + std::to_string(attempt));
    if (steps_.empty()) {
      ADD_FAILURE() << "unexpected run " << attempt;
      return {};
    }
    Step step = std::move(steps_.front());
    steps_.pop_front();
    if (clock_ != nullptr) clock_->Advance(step.takes);
    return std::move(step.outcome);
  }

 private:
  std::vector<std::string>* calls_;
  std::deque<Step> steps_;
  FakeClock* clock_;
  std::deque<base::Error> prepare_errs_;
};

// A result of the atom (its class name) with this outcome and run time.
inline testresults::TestResult Result(std::string_view atom, testresults::Outcome outcome,
                                      std::chrono::nanoseconds run_time = {}) {
  return {atom, "", "test", run_time, outcome, 0, "", ""};
}

using testsuite::testing::ShellCommand;

}  // namespace strategies::testing
