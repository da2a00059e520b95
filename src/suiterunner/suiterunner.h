// The driver of one suite run: fetch stored data, discover, select, run, record, report, analyse,
// summarise, strictly in that order, each step delegated to the strategies the entry chose.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analytics/client.h"
#include "base/context.h"
#include "base/error.h"
#include "console/logger.h"
#include "suiterunner/node_share.h"
#include "suiterunner/strategy.h"
#include "testresults/results.h"
#include "testsuite/suite.h"
#include "timings/timings.h"

namespace suiterunner {

// Keeps this run's test run times (merged with the earlier ones) for the next runs. `discovered`
// is every atom discovery listed, on every node.
using TimingsRecorder = std::function<base::Error(const testresults::TestResults& results,
                                                  const std::vector<std::string>& discovered)>;

struct SuiteRunner {
  console::Logger logger;
  std::shared_ptr<analytics::Client> analytics;  // may be null
  std::unique_ptr<Store> store;
  std::unique_ptr<Discoverer> discoverer;
  std::unique_ptr<Selector> selector;
  std::unique_ptr<Runner> runner;
  std::unique_ptr<Analyzer> analyzer;
  // Past run times per test; absent when there are none.
  std::optional<std::vector<timings::Test>> timing_records;
  // Called after a run that produced results; may be empty.
  TimingsRecorder record_timings;
  // Absent (or a total of 1): this node runs every selected atom. Otherwise only the atoms of its
  // share are selected, run, analysed and reported.
  std::optional<NodeSplit> node_split;

  // Runs the suite. A failure to fetch, discover or select ends the run at once with that error;
  // the errors of preparing, running, the skipped report and analysis are joined (in that order)
  // and returned after every step has run. The failure summary is printed last.
  base::Error RunTestSuite(const base::Context& ctx, testsuite::Testsuite& suite);
};

// Prints "=== Flaky Tests (N) ===" (warnings) and one line per test that failed and then passed
// on a rerun, then "=== Test Failures (N) ===" (errors) and one line per test that failed for
// good ("class > name (file)", and the first line of why); each block only when it has a test.
void ResultSummary(const console::Logger& logger, const testresults::TestResults& results);

}  // namespace suiterunner
