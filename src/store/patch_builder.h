// Building a patch from what a run found: the analysis results of atoms, the suite's
// full-test-run paths and test-selection include rules, and stored files that are gone. The
// patch record itself is impact::PatchImpactAnalysis.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "impact/data.h"
#include "impact/patch.h"
#include "testsuite/analysis.h"
#include "testsuite/suite.h"
#include "workspace/fs.h"

namespace store {

// The content hash of a path relative to the working directory (the workspace's
// HashFileContents of the working view in the program; a missing file fails with
// workspace::kErrFileNotExist).
using HashFunc = std::function<base::Result<std::string>(const std::string& path)>;
// What is known about a path relative to the working directory; a missing file fails with
// workspace::kErrFileNotExist (or base::kErrNotExist).
using StatFunc = std::function<base::Result<workspace::FileInfo>(const std::string& path)>;

// Hashes the result's impactors and patches its atom with those that could be hashed. Returns
// one "error analyzing <atom>: <cause>" per impactor that could not; only the result's own
// error (and no change) when it carries one. An atom none of whose impactors could be hashed
// keeps its stored edges.
std::vector<base::Error> ApplyAnalysisResult(impact::PatchImpactAnalysis& patch,
                                             const testsuite::AnalysisResult& result,
                                             const HashFunc& hash);

// Adds a change file for each of the suite's full-test-run paths whose hash differs from the one
// stored in data (looked up through data.file_path_index; unknown paths have no hash). Errors
// "error analysing full test run file <path>: <cause>", joined.
base::Error ApplyFullTestRunPaths(impact::PatchImpactAnalysis& patch,
                                  const testsuite::Testsuite& suite, const impact::Data& data,
                                  const HashFunc& hash);

// The same for every include path of the suite's test-selection rules, with the errors
// "error analysing 'test-selection-rules' include rule <path>: <cause>".
base::Error ApplyTestSelectionRules(impact::PatchImpactAnalysis& patch,
                                    const testsuite::Testsuite& suite, const impact::Data& data,
                                    const HashFunc& hash);

// Removes the stored files that no longer exist (but none that the patch already records) and
// replaces the edge lists that referred to them (or to identifiers without a file) with what
// remains, possibly nothing. Errors
// "error checking file <path> exists: <cause>" for files that could not be checked, joined;
// those files are kept.
base::Error ApplyRemovedFiles(impact::PatchImpactAnalysis& patch, const impact::Data& data,
                              const StatFunc& stat);

}  // namespace store
