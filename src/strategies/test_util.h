// Helpers shared by the strategies' tests: console capture, a recording observability reporter,
// a clock that moves only when told, and suites whose commands run under a real sh.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/strings.h"
#include "console/logger.h"
#include "console/test_util.h"
#include "console/writer.h"
#include "observability/observability.h"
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

// Records spans (with their attributes and outcome) and counts.
class RecordingReporter : public observability::Reporter {
 public:
  struct Span {
    std::string name;
    observability::Fields attributes;
    bool finished = false;
    std::string err;  // the finishing error's text
  };
  struct Metric {
    std::string name;
    int64_t value = 0;
    observability::Fields tags;
  };

  std::pair<base::Context, observability::FinishFunc> StartSpan(
      const base::Context& ctx, std::string_view name, const observability::SpanOptions&) override {
    std::lock_guard<std::mutex> lock(mu_);
    spans_.push_back({std::string(name), {}, false, {}});
    const size_t index = spans_.size() - 1;
    return {ctx.WithValue(&kSpanKey, std::make_shared<const size_t>(index)),
            [this, index](const base::Error& err) {
              std::lock_guard<std::mutex> lock(mu_);
              spans_[index].finished = true;
              spans_[index].err = err.Message();
            }};
  }
  void SetSpanAttribute(const base::Context& ctx, std::string_view key,
                        const observability::Value& value) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (auto index = std::static_pointer_cast<const size_t>(ctx.Value(&kSpanKey))) {
      spans_[*index].attributes[std::string(key)] = value;
    }
  }
  void SetSpanAttributes(const base::Context& ctx, const observability::Fields& fields) override {
    for (const auto& [k, v] : fields) SetSpanAttribute(ctx, k, v);
  }
  base::Error Count(const base::Context&, std::string_view name, int64_t value,
                    const observability::Fields& tags) override {
    std::lock_guard<std::mutex> lock(mu_);
    counts_.push_back({std::string(name), value, tags});
    return nullptr;
  }
  base::Error Incr(const base::Context&, std::string_view, const observability::Fields&) override {
    return nullptr;
  }
  base::Error Timing(const base::Context&, std::string_view, std::chrono::nanoseconds,
                     const observability::Fields&) override {
    return nullptr;
  }
  base::Error Gauge(const base::Context&, std::string_view, double,
                    const observability::Fields&) override {
    return nullptr;
  }
  base::Error Teardown(const base::Context&) override { return nullptr; }

  // The spans of that name, in start order.
  std::vector<Span> Spans(std::string_view name) const {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<Span> out;
    for (const Span& s : spans_) {
      if (s.name == name) out.push_back(s);
    }
    return out;
  }
  std::vector<Metric> counts() const {
    std::lock_guard<std::mutex> lock(mu_);
    return counts_;
  }

 private:
  static inline const char kSpanKey = 0;
  mutable std::mutex mu_;
  std::vector<Span> spans_;
  std::vector<Metric> counts_;
};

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
  return {atom, "", "test", run_time, outcome, 0, ""};
}

using testsuite::testing::ShellCommand;

}  // namespace strategies::testing
