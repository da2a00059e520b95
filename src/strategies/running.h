// Running test atoms: the partition runner, which hands them to the suite's run command on this
// machine in partitions, and the wrapper that records run figures for the analytics event.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "analytics/client.h"
#include "base/context.h"
#include "base/error.h"
#include "console/logger.h"
#include "strategies/clock.h"
#include "suiterunner/strategy.h"
#include "testsuite/suite.h"
#include "timings/timings.h"
#include "workspace/fs.h"

namespace strategies {

// Runs the prepared atoms through the suite's run command, at most partition_size atoms per
// invocation, one invocation after another.
class PartitionRunner : public suiterunner::Runner {
 public:
  static constexpr int64_t kDefaultPartitionSize = 10000;

  // fs is not owned and must outlive the runner. A partition size below 1 means the default.
  PartitionRunner(console::Logger logger, workspace::FS* fs,
                  int64_t partition_size = kDefaultPartitionSize, Clock clock = SteadyClock());

  // Orders the atoms, heaviest first by timings (ties keep their order) or byte-wise ascending
  // without timings, and keeps them for the next Run in place of any earlier list. On an
  // ordering error the earlier list stays.
  base::Error Prepare(const base::Context& ctx, testsuite::Testsuite& suite,
                      const timings::TestTimings* timings,
                      const std::vector<std::string>& atoms) override;

  // Runs every partition in prepared order, also after one failed, and returns all prepared
  // atoms, the results of every partition in order, and the partitions' errors joined. With
  // nothing prepared it runs no command. Prints "Ran N test atoms in <elapsed>" on every exit.
  suiterunner::RunOutcome Run(const base::Context& ctx, testsuite::Testsuite& suite,
                              int64_t attempt) override;

  int64_t partition_size() const { return partition_size_; }
  const std::vector<std::string>& prepared() const { return atoms_; }

 private:
  console::Logger logger_;
  workspace::FS* fs_;
  int64_t partition_size_;
  Clock clock_;
  std::vector<std::string> atoms_;
};

// Wraps a runner and, after each Run, sets the analytics properties total_run_time_ms (the
// results' summed run times), estimated_selected_test_cases (the number of results) and
// testsuite_run_command_duration_ms (wall time of the wrapped Run). Adds and hides nothing.
class AnalyticsRun : public suiterunner::Runner {
 public:
  // client may be null: no properties are set.
  AnalyticsRun(std::unique_ptr<suiterunner::Runner> runner,
               std::shared_ptr<analytics::Client> client, Clock clock = SteadyClock())
      : runner_(std::move(runner)), client_(std::move(client)), clock_(std::move(clock)) {}

  base::Error Prepare(const base::Context& ctx, testsuite::Testsuite& suite,
                      const timings::TestTimings* timings,
                      const std::vector<std::string>& atoms) override {
    return runner_->Prepare(ctx, suite, timings, atoms);
  }
  suiterunner::RunOutcome Run(const base::Context& ctx, testsuite::Testsuite& suite,
                              int64_t attempt) override;

 private:
  std::unique_ptr<suiterunner::Runner> runner_;
  std::shared_ptr<analytics::Client> client_;
  Clock clock_;
};

}  // namespace strategies
