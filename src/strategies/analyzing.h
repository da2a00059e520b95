// The local analysis strategy: after the tests ran, runs the optional baseline command once and
// then the analysis command for the atoms chosen by the analysis mode, completes each atom's
// impacting files with the atom's own test files, and stops when the analysis time budget is
// used up. Nothing runs until the store consumes the sequence.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "console/logger.h"
#include "coverage/coverage.h"
#include "strategies/clock.h"
#include "suiterunner/strategy.h"
#include "testsuite/analysis.h"
#include "testsuite/suite.h"
#include "workspace/fs.h"

namespace strategies {

// The commands the analyzer runs: the suite's own in a run (SuiteAnalysisCommands), others in
// tests.
class AnalysisCommands {
 public:
  virtual ~AnalysisCommands() = default;
  virtual base::Result<coverage::Coverage> RunBaseline(const base::Context& ctx,
                                                       testsuite::Testsuite& suite) = 0;
  virtual testsuite::AnalysisSequence RunAnalysis(const base::Context& ctx,
                                                  testsuite::Testsuite& suite,
                                                  coverage::Coverage baseline,
                                                  std::vector<std::string> atoms) = 0;
  virtual base::Result<testsuite::FileMap> RunFileMapper(const base::Context& ctx,
                                                         testsuite::Testsuite& suite,
                                                         const std::vector<std::string>& atoms) = 0;
};

// testsuite::RunBaseline, RunAnalysis and RunFileMapper with this logger and workspace. fs is
// not owned and must outlive the commands and their sequences.
std::unique_ptr<AnalysisCommands> SuiteAnalysisCommands(console::Logger logger,
                                                        workspace::FS* fs);

class LocalAnalyzer : public suiterunner::Analyzer {
 public:
  // fs is not owned and must outlive the analyzer and its sequences. Null commands: the suite's.
  LocalAnalyzer(console::Logger logger, workspace::FS* fs,
                std::unique_ptr<AnalysisCommands> commands = nullptr, Clock clock = SteadyClock());

  // The atoms to analyse: the discovered ones in mode all, the impacted ones in mode impacted,
  // none otherwise. Replaces the earlier list; never fails.
  base::Error Prepare(const base::Context& ctx, testsuite::Testsuite& suite,
                      const timings::TestTimings* timings,
                      const suiterunner::Tests& tests) override;

  // The sequence of the prepared atoms' results. Errors are results: a failed baseline is one
  // result ("analysis-baseline failure: ...") and ends the sequence; a cancelled or expired
  // context gives one result with its error and ends it; a failing atom does not stop the next.
  // The analyzer and suite must outlive the sequence.
  suiterunner::AnalysisSequence Analyze(const base::Context& ctx,
                                        testsuite::Testsuite& suite) override;

  const std::vector<std::string>& prepared() const { return atoms_; }

 private:
  // The item with the atom's own test files appended: the atom itself when it names a file of
  // the working directory, else the file mapper's files for it.
  testsuite::AnalysisResult WithTestFiles(const base::Context& ctx, testsuite::Testsuite& suite,
                                          testsuite::AnalysisResult item);
  void Consume(const base::Context& span_ctx, testsuite::Testsuite& suite,
               const suiterunner::AnalysisConsumer& consumer);

  console::Logger logger_;
  workspace::FS* fs_;
  std::unique_ptr<AnalysisCommands> commands_;
  Clock clock_;
  std::vector<std::string> atoms_;
};

}  // namespace strategies
