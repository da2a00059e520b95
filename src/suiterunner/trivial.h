// The strategies that make a run work without test impact analysis: select everything, run
// nothing, analyse nothing, store nothing.
#pragma once

#include <string>
#include <utility>

#include "console/logger.h"
#include "suiterunner/strategy.h"

namespace suiterunner {

// Selects every discovered atom, in discovery order.
class Identity : public Selector {
 public:
  explicit Identity(console::Logger logger) : logger_(std::move(logger)) {}
  base::Result<Tests> Select(const base::Context& ctx, testsuite::Testsuite& suite,
                             const impact::Data& data, const impact::SelectionData& selection,
                             const std::vector<std::string>& atoms) override;

 private:
  console::Logger logger_;
};

// Runs nothing; Run prints its message.
class NoopRunner : public Runner {
 public:
  NoopRunner(console::Logger logger, std::string message)
      : logger_(std::move(logger)), message_(std::move(message)) {}
  base::Error Prepare(const base::Context&, testsuite::Testsuite&, const timings::TestTimings*,
                      const std::vector<std::string>&) override {
    return nullptr;
  }
  RunOutcome Run(const base::Context& ctx, testsuite::Testsuite& suite, int64_t attempt) override;

 private:
  console::Logger logger_;
  std::string message_;
};

// Analyses nothing; Analyze prints its message and yields nothing.
class NoopAnalyzer : public Analyzer {
 public:
  NoopAnalyzer(console::Logger logger, std::string message)
      : logger_(std::move(logger)), message_(std::move(message)) {}
  base::Error Prepare(const base::Context&, testsuite::Testsuite&, const timings::TestTimings*,
                      const Tests&) override {
    return nullptr;
  }
  AnalysisSequence Analyze(const base::Context& ctx, testsuite::Testsuite& suite) override;

 private:
  console::Logger logger_;
  std::string message_;
};

// The store when test impact analysis is off: empty data, nothing stored. Patch does not
// consume the analysis sequence, so no analysis command runs.
class DisabledStore : public Store {
 public:
  base::Result<StoredData> Get(const base::Context&) override { return StoredData{}; }
  base::Error Patch(const base::Context&, testsuite::Testsuite&,
                    const AnalysisSequence&) override {
    return nullptr;
  }
  base::Error StoreSelectionState(const base::Context&, testsuite::Testsuite&,
                                  const AtomResults&) override {
    return nullptr;
  }
};

}  // namespace suiterunner
