// The doctor's checklist: seven checks that together show a suite is set up for test selection.
// Each check reads the state the checks before it left and hands on an extended state; the first
// failure ends the checklist, and its state's action items are what the doctor renders.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "impact/data.h"
#include "testresults/results.h"
#include "testsuite/action.h"
#include "testsuite/suite.h"
#include "workspace/fs.h"

namespace doctor {

// "check skipped": the check found nothing to do (recognise it with base::Is).
extern const base::Error kErrCheckSkipped;
// "unknown failure running check": the check could not run, or failed without guidance.
extern const base::Error kErrUnknownFailureRunningCheck;

// What the checks know so far. Copied from check to check.
struct State {
  std::string wd;          // the process's working directory
  std::string suite_name;  // as named on the command line
  std::vector<testsuite::TemplatedAction> action_items;
  std::shared_ptr<testsuite::Testsuite> suite;
  std::vector<std::string> detected_runners;
  std::shared_ptr<workspace::FS> fs;
  std::vector<std::string> discovered_atoms;
  std::vector<std::string> run_atoms;
  testresults::TestResults run_results;
  std::map<std::string, std::vector<std::string>> file_mapping;
  impact::Data impact_data;
  impact::SelectionData selection_data;
};

class Checker {
 public:
  virtual ~Checker() = default;
  // Runs the check. state is the previous check's state on entry and the state to hand on (also
  // after a failure) on return.
  virtual base::Error Check(const base::Context& ctx, State& state) = 0;
  // The check's title.
  virtual std::string Name() const = 0;
  // An extra line shown while the check runs; may be empty.
  virtual std::string Description() const { return ""; }
  // Lines shown under a passed check.
  virtual std::vector<std::string> Outputs(const State&) const { return {}; }
  // Diagnostic output its commands wrote; may be empty.
  virtual std::string Stderr() const { return ""; }
};

enum class Outcome { kPassed, kSkipped, kFailed };
// No error: passed; kErrCheckSkipped in the chain: skipped; anything else: failed.
Outcome OutcomeOf(const base::Error& err);

// The atoms the run check runs: all of up to 20 atoms; else a tenth of them, at least 20 and at
// most 100: the first and the last atom and a random choice of the others, in that order.
std::vector<std::string> SampleAtoms(const std::vector<std::string>& atoms);

// The seven checks in order.
std::vector<std::unique_ptr<Checker>> Checklist();

}  // namespace doctor
