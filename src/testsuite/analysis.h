// The commands that exist for test impact analysis: analysis (per atom, or once for all atoms),
// analysis-baseline, and the file mapper; and what they leave behind turned into data.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "console/logger.h"
#include "coverage/coverage.h"
#include "testsuite/atom_files.h"
#include "testsuite/suite.h"
#include "workspace/fs.h"

namespace testsuite {

// One item of an analysis sequence: the workspace files an atom covers (its impactors, relative
// to the working directory, in the order found). An item with an error may have no atom.
struct AnalysisResult {
  std::string atom;
  std::vector<std::string> impactors;
  base::Error err;
};

// A lazily produced sequence of analysis results: called with a consumer, it produces the
// results one at a time and stops as soon as the consumer returns false. Nothing runs before it
// is called.
using AnalysisConsumer = std::function<bool(const AnalysisResult&)>;
using AnalysisSequence = std::function<void(const AnalysisConsumer&)>;

// The analysis of atoms: once per atom, or once for all of them when the suite writes the
// single-pass report (options.analysis_full). Every problem becomes the error of a result;
// analysis never fails as a whole. A covered file outside the workspace (an interpreter's or an
// installed package's code) is left out with a debug line; one inside it that is missing fails
// the atom with an AnalysisError (a warning). The sequence refers to logger, fs and suite, which
// must outlive it; it owns its copies of baseline and atoms.
AnalysisSequence RunAnalysis(const base::Context& ctx, const console::Logger& logger,
                             workspace::FS& fs, Testsuite& suite, coverage::Coverage baseline,
                             std::vector<std::string> atoms);

// Runs the analysis-baseline command once, without atoms, and returns the coverage of all its
// coverage outputs added up.
base::Result<coverage::Coverage> RunBaseline(const base::Context& ctx,
                                             const console::Logger& logger, Testsuite& suite);

// Runs the file mapper for atoms (once per atom, or once for all when the suite writes a go list
// listing, options.file_mapper_full), with paths relative to the working directory. Without a
// file-mapper command: an empty map, nothing run. Every atom the mapper answered for has an
// entry, empty when it named no file; an atom missing from a go list listing has none. A
// command's lines name test files; a go list listing also gives each package's sources. Fails
// with the command's error (ExecRunError), with a FileMapperError (a warning) when a named file
// cannot be made relative to the working directory (kErrGettingRelativePath), or with
// kErrReadingFileMap when the listing is unreadable.
base::Result<FileMap> RunFileMapper(const base::Context& ctx, const console::Logger& logger,
                                    workspace::FS& fs, Testsuite& suite,
                                    const std::vector<std::string>& atoms);

}  // namespace testsuite
