#include "suiterunner/suiterunner.h"

#include <optional>
#include <string>
#include <vector>

#include "base/strings.h"
#include "observability/observability.h"
#include "suiterunner/skipped.h"

namespace suiterunner {
namespace {

void SetProperty(const SuiteRunner& r, const analytics::Properties& properties) {
  if (r.analytics) r.analytics->SetProperty(properties);
}

// Tells the runner and the analyzer that there is nothing to do, so that whatever waits for
// their work (queues of other nodes) learns that the run failed.
void NotifyQueueFailure(const SuiteRunner& r, const base::Context& ctx,
                        testsuite::Testsuite& suite) {
  if (base::Error err = r.runner->Prepare(ctx, suite, nullptr, {})) {
    r.logger.Errorf("failed to notify failed run queues: {}", err);
  }
  if (base::Error err = r.analyzer->Prepare(ctx, suite, nullptr, Tests{})) {
    r.logger.Errorf(" failed to notify failed analysis queues: {}", err);
  }
}

void DebugSuiteConfiguration(const SuiteRunner& r, const base::Context& ctx,
                             const testsuite::Testsuite& suite) {
  base::Result<std::string> yaml = suite.ToYaml();
  if (!yaml.ok()) {
    observability::SetSpanAttribute(
        ctx, "com.tarnwick.info",
        observability::Fields{{"suite_marshalling_error", yaml.error().Message()}});
    return;
  }
  r.logger.Infof("Suite Configuration:\n\n{}\n\n", *yaml);
}

}  // namespace

void ResultSummary(const console::Logger& logger, const testresults::TestResults& results) {
  // "class > name (file)", as CI users search their logs for it.
  const auto test_line = [](const testresults::TestResult& r) {
    std::string line;
    for (std::string_view part : {r.classname, r.test_name}) {
      if (part.empty()) continue;
      if (!line.empty()) line += " > ";
      line += part;
    }
    if (!r.file.empty()) line += " (" + std::string(r.file) + ")";
    return line;
  };
  // Flaky tests did not fail the run, so a warning: seen, but not taken for the failure. They
  // come first so that the failures stay the last lines of the run.
  const testresults::TestResults flaky = results.Flaky();
  if (!flaky.empty()) {
    logger.Warnf("=== Flaky Tests ({}) ===", flaky.size());
    for (const testresults::TestResult r : flaky) logger.Warnf("{}", test_line(r));
  }
  const testresults::TestResults failed = results.UniqueFailed();
  if (failed.empty()) return;
  logger.Errorf("=== Test Failures ({}) ===", failed.size());
  for (const testresults::TestResult r : failed) {
    logger.Errorf("{}", test_line(r));
    if (!r.failure.empty()) logger.Errorf("    {}", r.failure.substr(0, r.failure.find('\n')));
  }
}

base::Error SuiteRunner::RunTestSuite(const base::Context& ctx, testsuite::Testsuite& suite) {
  logger.Infof("Running test suite '{}'\n\n", suite.name);
  DebugSuiteConfiguration(*this, ctx, suite);

  base::Result<StoredData> stored = store->Get(ctx);
  base::Result<std::vector<std::string>> discovered =
      stored.ok() ? discoverer->Discover(ctx, suite) : stored.error();
  // A node of a split job selects among its own share only, so that it runs, analyses and
  // reports (as skipped) nothing another node owns. Balancing needs the weights of every atom
  // before selection; they are built once.
  std::optional<timings::TimingsResult> timed;
  std::vector<std::string> share;
  const bool split = discovered.ok() && node_split && node_split->total > 1;
  if (split) {
    if (node_split->balance_by_timings && timing_records && !timing_records->empty()) {
      timed = timings::NewTestTimings(&*timing_records, *discovered);
    }
    share = TakeNodeShare(logger, *node_split, *discovered, timed ? &timed->timings : nullptr);
  }
  const std::vector<std::string>* to_select = split ? &share : nullptr;
  if (!split && discovered.ok()) to_select = &*discovered;
  base::Result<Tests> tests =
      discovered.ok() ? selector->Select(ctx, suite, *stored->data, stored->selection, *to_select)
                      : discovered.error();
  if (!tests.ok()) {
    logger.Errorf("{}", tests.error());
    NotifyQueueFailure(*this, ctx, suite);
    return tests.error();
  }

  SetProperty(*this, {{"skipped_test_atoms", static_cast<int64_t>(tests->discovered.size()) -
                                                 static_cast<int64_t>(tests->selected.size())},
                      {"selected_test_atoms", static_cast<int64_t>(tests->selected.size())}});

  if (!timed) {
    timed = timings::NewTestTimings(timing_records ? &*timing_records : nullptr, *to_select);
  }
  if (base::Is(timed->err, timings::kErrNoTimingData)) {
    logger.Infof("Timing data is not present.");
  } else if (timed->err) {
    logger.Infof("Error autodetecting timing type: {}\n", timed->err);
  }

  std::vector<base::Error> errs;
  errs.push_back(runner->Prepare(ctx, suite, &timed->timings, tests->selected));
  errs.push_back(analyzer->Prepare(ctx, suite, &timed->timings, *tests));
  RunOutcome ran = runner->Run(ctx, suite, 0);
  errs.push_back(ran.err);

  base::Result<testresults::TestAtomResults> mapped = ran.results.MapAtomResults(ran.atoms);
  AtomResults atom_results;
  if (!mapped.ok()) {
    logger.Warnf("Unable to get test atom results: {}\n", mapped.error());
  } else {
    if (!mapped->unknown.Empty()) {
      logger.Debugf("Unable to get test atom results for {}\n",
                    base::Join(mapped->unknown.ToSlice(), ","));
    }
    atom_results.insert(mapped->mapped.begin(), mapped->mapped.end());
  }
  // A failed run whose command stopped before some atoms (a crash, a runner that stops at the
  // first failing file) has nothing to record for them; they count as failed, so that the next
  // run selects them again.
  if (ran.err) {
    testresults::TestResult failed;
    failed.result = testresults::Outcome::kFailure;
    for (const std::string& atom : ran.atoms) {
      if (atom_results.count(atom) != 0) continue;
      failed.test_atom = atom;
      atom_results[atom] = {failed};
    }
  }
  if (base::Error err = store->StoreSelectionState(ctx, suite, atom_results)) {
    logger.Warnf("Unable to store selection state: {}\n", err);
  }
  if (record_timings && !ran.results.empty()) {
    if (base::Error err = record_timings(ran.results, *discovered)) {
      logger.Warnf("Unable to store test timings: {}\n", err);
    }
  }

  SkippedReport skipped = WriteSkippedTestResults(ctx, suite.outputs.junit, tests->discovered,
                                                  tests->selected, timing_records);
  errs.push_back(skipped.err);
  if (!skipped.err) {
    SetProperty(*this, {{"time_saved_ms", static_cast<int64_t>(skipped.time_saved.count() /
                                                                  1000000)},
                        {"estimated_skipped_test_cases", skipped.matched}});
  }

  errs.push_back(store->Patch(ctx, suite, analyzer->Analyze(ctx, suite)));

  base::Error err = base::Join(errs);
  if (err) logger.Errorf("{}\n", err);
  ResultSummary(logger, ran.results);
  return err;
}

}  // namespace suiterunner
