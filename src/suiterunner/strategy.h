// The steps of a suite run, each behind a small interface so that the entry can choose the
// strategies once and each can be read and tested alone:
//   Store::Get → Discoverer::Discover → Selector::Select → Runner::Prepare/Run →
//   Store::StoreSelectionState → Analyzer::Analyze consumed by Store::Patch.
// Every operation takes the run's context first and the suite being run. None of them is
// required to be thread-safe: a run calls them one after another on one thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "impact/data.h"
#include "testresults/results.h"
#include "testsuite/analysis.h"
#include "testsuite/suite.h"
#include "timings/timings.h"

namespace suiterunner {

// The outcome of selection.
struct Tests {
  std::vector<std::string> selected;    // atoms to run, in the selector's order
  std::vector<std::string> impacted;    // atoms selected because a change impacts them
  std::vector<std::string> discovered;  // every discovered atom, in discovery order
};

using testsuite::AnalysisConsumer;
using testsuite::AnalysisResult;
using testsuite::AnalysisSequence;

class Discoverer {
 public:
  virtual ~Discoverer() = default;
  // The suite's atoms in the order the discover command printed them.
  virtual base::Result<std::vector<std::string>> Discover(const base::Context& ctx,
                                                          testsuite::Testsuite& suite) = 0;
};

class Selector {
 public:
  virtual ~Selector() = default;
  virtual base::Result<Tests> Select(const base::Context& ctx, testsuite::Testsuite& suite,
                                     const impact::Data& data,
                                     const impact::SelectionData& selection,
                                     const std::vector<std::string>& atoms) = 0;
};

// What Runner::Run returns: results come back also when the run failed.
struct RunOutcome {
  std::vector<std::string> atoms;  // the atoms that were run
  testresults::TestResults results;
  base::Error err;
};

class Runner {
 public:
  virtual ~Runner() = default;
  // Takes the atoms the next Run runs; timings (may be null) order them.
  virtual base::Error Prepare(const base::Context& ctx, testsuite::Testsuite& suite,
                              const timings::TestTimings* timings,
                              const std::vector<std::string>& atoms) = 0;
  // Runs the prepared atoms; attempt is written into the reports' rerun-attempt property.
  virtual RunOutcome Run(const base::Context& ctx, testsuite::Testsuite& suite,
                         int64_t attempt) = 0;
};

class Analyzer {
 public:
  virtual ~Analyzer() = default;
  virtual base::Error Prepare(const base::Context& ctx, testsuite::Testsuite& suite,
                              const timings::TestTimings* timings, const Tests& tests) = 0;
  virtual AnalysisSequence Analyze(const base::Context& ctx, testsuite::Testsuite& suite) = 0;
};

// What Store::Get returns.
struct StoredData {
  // Shared with the store, which reads it again when it patches: nobody changes it.
  std::shared_ptr<const impact::Data> data = std::make_shared<const impact::Data>();
  impact::SelectionData selection;
};

// Atom → its results (texts owned by the TestResults they were mapped from).
using AtomResults = std::map<std::string, std::vector<testresults::TestResult>, std::less<>>;

class Store {
 public:
  virtual ~Store() = default;
  virtual base::Result<StoredData> Get(const base::Context& ctx) = 0;
  // Consumes the analysis sequence and records what it yields.
  virtual base::Error Patch(const base::Context& ctx, testsuite::Testsuite& suite,
                            const AnalysisSequence& results) = 0;
  virtual base::Error StoreSelectionState(const base::Context& ctx, testsuite::Testsuite& suite,
                                          const AtomResults& results) = 0;
};

}  // namespace suiterunner
