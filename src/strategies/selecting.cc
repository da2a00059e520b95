/*
 * Decides which of the discovered atoms run, by comparing recorded impact data with the files in
 * the workspace. Select measures and reports, SelectAndApplyMode lets the suite's selection mode
 * override the choice, and SelectedTests makes that choice by handing three decision sources to
 * one MultiSelector. Two lists travel back up: the atoms to run and the impacted ones, which leave
 * out atoms chosen by a rule or for want of mappings. A failed selection makes all atoms run
 * instead of returning an error.
 */
#include "strategies/selecting.h"

#include <limits>
#include <memory>

#include "observability/observability.h"
#include "testsuite/analysis.h"

namespace strategies {

base::Result<suiterunner::Tests> Intelligent::Select(const base::Context& ctx,
                                                     testsuite::Testsuite& suite,
                                                     const impact::Data& data,
                                                     const impact::SelectionData& selection,
                                                     const std::vector<std::string>& atoms) {
  auto [span_ctx, finish] = observability::StartSpan(ctx, "strategies: select");
  observability::SetSpanSampledIn(span_ctx);
  const auto start = clock_();
  const suiterunner::Tests tests = SelectAndApplyMode(span_ctx, suite, data, selection, atoms);
  const auto selected = static_cast<int64_t>(tests.selected.size());
  const auto impacted = static_cast<int64_t>(tests.impacted.size());
  const auto discovered = static_cast<int64_t>(tests.discovered.size());
  // Skipped is discovered minus selected, impacted or not: with 10 atoms of which 3 run, 7 are
  // skipped.
  observability::SetSpanAttribute(span_ctx, "com.tarnwick.info",
                                  observability::Fields{{"selected_count", selected},
                                                        {"impacted_count", impacted},
                                                        {"skipped_count", discovered - selected},
                                                        {"discovered_count", discovered}});
  const observability::Fields tags{
      {"test_selection", std::string(testsuite::ModeName(suite.options.test_selection))}};
  observability::Count(span_ctx, "test_suite.strategy.selection.selected", selected, tags);
  observability::Count(span_ctx, "test_suite.strategy.selection.impacted", impacted, tags);
  observability::Count(span_ctx, "test_suite.strategy.selection.skipped", discovered - selected,
                       tags);
  observability::Count(span_ctx, "test_suite.strategy.selection.discovered", discovered, tags);
  logger_.Infof("Selected {} test atoms, Skipped {} test atoms in {}\n", selected,
                discovered - selected, Elapsed(clock_, start));
  finish(nullptr);
  return tests;
}

suiterunner::Tests Intelligent::SelectAndApplyMode(const base::Context& span_ctx,
                                                   testsuite::Testsuite& suite,
                                                   const impact::Data& data,
                                                   const impact::SelectionData& selection,
                                                   const std::vector<std::string>& atoms) {
  suiterunner::Tests tests;
  logger_.Infof("Selecting tests...");
  tests.discovered = atoms;
  // The selection runs before the mode is looked at, so kAll and kNone still report which atoms
  // are impacted.
  Selected got = SelectedTests(span_ctx, suite, data, selection, atoms);
  // This return comes before the mode switch, so after a failure all atoms are selected whatever
  // the mode, and impacted stays empty.
  if (got.err) {
    tests.selected = atoms;
    return tests;
  }
  // There is no default: a mode without a case here would leave selected empty, as kNone does on
  // purpose.
  switch (suite.options.test_selection) {
    case testsuite::Mode::kAll:
      tests.selected = atoms;
      logger_.Infof("Selecting all test atoms, --run-tests set to 'all'");
      break;
    case testsuite::Mode::kNone:
      logger_.Infof("Selecting no tests, --run-tests set to 'none'");
      break;
    case testsuite::Mode::kImpacted:
      tests.selected = got.selected;
      break;
  }
  const double discovered = static_cast<double>(atoms.size());
  // Computed as double to keep the fraction in the rate: 8 atoms with 2 selected give 6 / 8 * 100
  // = 75.
  const double skipped = discovered - static_cast<double>(tests.selected.size());
  // 0 / 0 with no atoms: not a number, as the figure is undefined.
  const double skip_rate = discovered == 0 ? std::numeric_limits<double>::quiet_NaN()
                                           : skipped / discovered * 100;
  observability::SetSpanAttributes(
      span_ctx, {{"test.suite.skip_rate", skip_rate},
                 {"test.suite.selected", static_cast<int64_t>(tests.selected.size())},
                 {"test.suite.impacted", static_cast<int64_t>(got.impacted.size())},
                 {"test.suite.discovered", static_cast<int64_t>(atoms.size())}});
  // Moved only now, as the attributes above still read its size.
  tests.impacted = std::move(got.impacted);
  return tests;
}

Intelligent::Selected Intelligent::SelectedTests(const base::Context& ctx,
                                                 testsuite::Testsuite& suite,
                                                 const impact::Data& data,
                                                 const impact::SelectionData& selection,
                                                 const std::vector<std::string>& atoms) {
  // Without data no atom can be ruled out, so all count as selected and impacted. The error stays
  // null, so the mode still applies: kNone selects nothing here.
  if (data.Empty()) {
    logger_.Infof("Selecting all test atoms, no impact analysis available");
    return {atoms, atoms, nullptr};
  }
  logger_.Infof("Found test impact version: {}", data.version);
  logger_.Infof("Using 'impact-key' '{}'", impact_key_);
  if (suite.options.file_mapper_full) logger_.Debugf("Using full file mapper");

  // The selectors are given a pointer to this local, so it is declared before them and outlives
  // them.
  selection::FileChecker checker(data, fs_->Working());
  // Nearly every recorded file is checked for some atom: hash them all at once, on all cores.
  checker.HashRecordedFiles();
  // A copy, so that the default below is not kept in finder_: its lambda holds references to ctx
  // and suite, which belong to this call.
  selection::FileFinder finder = finder_;
  if (!finder) {
    finder = [&](const std::vector<std::string>& to_find) {
      return testsuite::RunFileMapper(ctx, logger_, *fs_, suite, to_find);
    };
  }
  std::vector<std::unique_ptr<selection::DecisionSource>> selectors;
  selectors.push_back(
      std::make_unique<selection::ImpactDataSelector>(logger_, selection, &checker, finder));
  selectors.push_back(std::make_unique<selection::IncludeRuleSelector>(
      logger_, suite.options.test_selection_rules, &checker));
  selectors.push_back(std::make_unique<selection::FullTestRunPathsSelector>(
      logger_, selection, &checker, suite.options.full_test_run_paths));
  base::Result<selection::Decisions> decisions =
      selection::MultiSelector(std::move(selectors)).Select(ctx, atoms);
  if (!decisions.ok()) {
    logger_.Errorf("Selecting all test atoms, failed to find impacted test atoms");
    // Most often a mistake in the suite file (a rule naming an atom that discover never lists),
    // which nothing else would name.
    logger_.Warnf("{}", decisions.error());
    // The cause goes to the warning above; the returned error only tells SelectAndApplyMode to
    // fall back to all atoms.
    return {atoms, atoms, base::Error::New("failed to select test atoms")};
  }

  using selection::Reason;
  Selected out;
  int64_t new_tests = 0, new_files = 0, modified = 0, removed = 0, failed = 0, no_mappings = 0,
          include_rule = 0, full_run = 0;
  // Only atoms with a decision reach selected, and each adds to one counter. One atom chosen for a
  // modified file and one chosen by an include rule give 2 selected and 1 impacted.
  for (const auto& [atom, decision] : *decisions) {
    bool impacted = true;
    // A reason without a case here would count as impacted and appear in none of the log lines
    // below, so a new Reason needs its own case.
    switch (decision.reason) {
      case Reason::kNewTest:
        ++new_tests;
        break;
      case Reason::kNewFile:
        ++new_files;
        break;
      case Reason::kModifiedFile:
        ++modified;
        break;
      case Reason::kRemovedFile:
        ++removed;
        break;
      case Reason::kPreviousFailure:
        ++failed;
        break;
      // The atom runs because nothing is known about its files, not because a change was found, so
      // it is not impacted.
      case Reason::kNoSourceFileMappings:
        ++no_mappings;
        impacted = false;
        break;
      case Reason::kIncludeRule:
        ++include_rule;
        impacted = false;
        break;
      case Reason::kFullTestRunPaths:
        ++full_run;
        impacted = false;
        break;
    }
    out.selected.push_back(atom);
    if (impacted) out.impacted.push_back(atom);
  }
  // Printed even when zero; together the eight figures add up to the number of atoms selected
  // before the mode is applied.
  logger_.Infof("- {} new test atoms", new_tests);
  logger_.Infof("- {} test atoms impacted by new files", new_files);
  logger_.Infof("- {} test atoms impacted by modified files", modified);
  logger_.Infof("- {} test atoms impacted by removed files", removed);
  logger_.Infof("- {} test atoms failed previously", failed);
  logger_.Infof("- {} test atoms with no source file mappings in impact data", no_mappings);
  logger_.Infof("- {} test atoms impacted by include rule", include_rule);
  logger_.Infof("- {} test atoms impacted by full test run paths", full_run);
  return out;
}

}  // namespace strategies
