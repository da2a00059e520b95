// The intelligent selecting strategy: the three selectors over the stored impact and selection
// data, their decisions turned into the atoms to run and the atoms a change impacts, the run's
// test-selection mode applied, and a breakdown by reason printed. Selection never fails a run:
// when it cannot be computed, every atom runs.
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "console/logger.h"
#include "selection/selection.h"
#include "strategies/clock.h"
#include "suiterunner/strategy.h"
#include "testsuite/suite.h"
#include "workspace/fs.h"

namespace strategies {

class Intelligent : public suiterunner::Selector {
 public:
  // fs is not owned and must outlive the strategy. finder finds the test files of atoms that are
  // not files; null: the suite's file mapper.
  Intelligent(console::Logger logger, workspace::FS* fs, std::string impact_key,
              selection::FileFinder finder = nullptr, Clock clock = SteadyClock())
      : logger_(std::move(logger)),
        fs_(fs),
        impact_key_(std::move(impact_key)),
        finder_(std::move(finder)),
        clock_(std::move(clock)) {}

  // Never fails.
  base::Result<suiterunner::Tests> Select(const base::Context& ctx, testsuite::Testsuite& suite,
                                          const impact::Data& data,
                                          const impact::SelectionData& selection,
                                          const std::vector<std::string>& atoms) override;

 private:
  struct Selected {
    std::vector<std::string> selected;
    std::vector<std::string> impacted;
    base::Error err;
  };
  // Selection with the run's test-selection mode applied.
  suiterunner::Tests SelectAndApplyMode(const base::Context& span_ctx, testsuite::Testsuite& suite,
                                        const impact::Data& data,
                                        const impact::SelectionData& selection,
                                        const std::vector<std::string>& atoms);
  Selected SelectedTests(const base::Context& ctx, testsuite::Testsuite& suite,
                         const impact::Data& data, const impact::SelectionData& selection,
                         const std::vector<std::string>& atoms);

  console::Logger logger_;
  workspace::FS* fs_;
  std::string impact_key_;
  selection::FileFinder finder_;
  Clock clock_;
};

}  // namespace strategies
