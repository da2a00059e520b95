/*
 * Each method logs one line and returns a fixed result without looking at the suite.
 */
#include "suiterunner/trivial.h"

namespace suiterunner {

base::Result<Tests> Identity::Select(const base::Context&, testsuite::Testsuite&,
                                     const impact::Data&, const impact::SelectionData&,
                                     const std::vector<std::string>& atoms) {
  logger_.Infof("Not using adaptive test selection, selecting all test atoms...");
  // The middle list stays empty.
  return Tests{atoms, {}, atoms};
}

RunOutcome NoopRunner::Run(const base::Context&, testsuite::Testsuite&, int64_t) {
  // The message goes in as an argument, so braces in it are printed as they are.
  logger_.Infof("{}", message_);
  return {};
}

AnalysisSequence NoopAnalyzer::Analyze(const base::Context&, testsuite::Testsuite&) {
  logger_.Infof("{}", message_);
  return [](const AnalysisConsumer&) {};
}

}  // namespace suiterunner
