// Discovery: the suite's discover command lists the atoms a run chooses from.
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "console/logger.h"
#include "strategies/clock.h"
#include "suiterunner/strategy.h"
#include "testsuite/suite.h"
#include "workspace/fs.h"

namespace strategies {

class Discoverer : public suiterunner::Discoverer {
 public:
  // fs is not owned and must outlive the discoverer.
  Discoverer(console::Logger logger, workspace::FS* fs, Clock clock = SteadyClock())
      : logger_(std::move(logger)), fs_(fs), clock_(std::move(clock)) {}

  // Runs the discover command (testsuite::RunDiscover) and returns its atoms as it produced them:
  // same order, duplicates kept. Prints "Discovering..." before and the count and elapsed time
  // after, also on failure; with debug output on, one line per atom. A failing command's error
  // is returned unchanged.
  base::Result<std::vector<std::string>> Discover(const base::Context& ctx,
                                                  testsuite::Testsuite& suite) override;

 private:
  console::Logger logger_;
  workspace::FS* fs_;
  Clock clock_;
};

}  // namespace strategies
