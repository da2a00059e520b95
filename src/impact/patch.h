// Patches: a run's findings about impact data (files whose hash changed or that are newly
// referenced, files that disappeared, new edge lists of re-analysed atoms), built step by step
// and sent to the remote service or applied to the local copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/set.h"
#include "impact/data.h"
#include "testsuite/analysis.h"
#include "testsuite/suite.h"
#include "workspace/fs.h"

namespace impact {

// A path with its content hash; equal when both are equal.
struct ChangeFile {
  std::string path;
  std::string hash;

  friend bool operator==(const ChangeFile&, const ChangeFile&) = default;
};

struct ChangeFileHash {
  size_t operator()(const ChangeFile& f) const;
};

// The complete new list of files of an atom; an empty list deletes the atom's edges.
struct ReplaceEdge {
  std::string test_atom;
  std::vector<std::string> files;  // paths

  friend bool operator==(const ReplaceEdge&, const ReplaceEdge&) = default;
};

// The content hash of a path relative to the working directory (the workspace's
// HashFileContents of the working view in the program; a missing file fails with
// workspace::kErrFileNotExist).
using HashFunc = std::function<base::Result<std::string>(const std::string& path)>;
// What is known about a path relative to the working directory; a missing file fails with
// workspace::kErrFileNotExist (or base::kErrNotExist).
using StatFunc = std::function<base::Result<workspace::FileInfo>(const std::string& path)>;

struct PatchImpactAnalysis {
  std::string key;      // the impact data key
  int64_t version = 0;  // the version this patch produces
  base::Set<ChangeFile, ChangeFileHash> change_files;
  std::vector<std::string> remove_files;
  std::vector<ReplaceEdge> replace_edges;  // in the order added
  // File entries added through PatchTestAtom since creation or Reset: flush thresholds follow
  // analysis progress, not bookkeeping entries. Not serialised.
  int64_t file_count = 0;

  // No change files, no removed files, no replaced edges.
  bool Empty() const {
    return change_files.Empty() && remove_files.empty() && replace_edges.empty();
  }

  // Records that atom covers files: every file becomes a change file (and leaves remove_files,
  // so that no path is both recorded and removed) and the atom's edges are replaced by their
  // distinct paths. file_count grows by files.size(). Nothing for no files.
  void PatchTestAtom(const std::string& atom, const std::vector<ChangeFile>& files);

  // Hashes the result's impactors and patches its atom with those that could be hashed. Returns
  // one "error analyzing <atom>: <cause>" per impactor that could not; only the result's own
  // error (and no change) when it carries one. An atom none of whose impactors could be hashed
  // keeps its stored edges.
  std::vector<base::Error> ApplyAnalysisResult(const testsuite::AnalysisResult& result,
                                               const HashFunc& hash);

  // Adds a change file for each of the suite's full-test-run paths whose hash differs from the one
  // stored in data (looked up through data.file_path_index; unknown paths have no hash). Errors
  // "error analysing full test run file <path>: <cause>", joined.
  base::Error ApplyFullTestRunPaths(const testsuite::Testsuite& suite, const Data& data,
                                    const HashFunc& hash);

  // The same for every include path of the suite's test-selection rules, with the errors
  // "error analysing 'test-selection-rules' include rule <path>: <cause>".
  base::Error ApplyTestSelectionRules(const testsuite::Testsuite& suite, const Data& data,
                                      const HashFunc& hash);

  // Removes the stored files that no longer exist (but none that this patch already records) and
  // replaces the edge lists that referred to them (or to identifiers without a file) with what
  // remains, possibly nothing. Errors
  // "error checking file <path> exists: <cause>" for files that could not be checked, joined;
  // those files are kept.
  base::Error ApplyRemovedFiles(const Data& data, const StatFunc& stat);

  bool CanProgressivePatch(int64_t threshold) const { return file_count >= threshold; }

  // An empty patch with the same key and version.
  PatchImpactAnalysis Reset() const;

 private:
  // Adds path with its current hash when that differs from the stored one; a hashing failure
  // adds "error analysing <what> <path>: <cause>" to errs.
  void AddIfChanged(const std::string& path, const Data& data, const HashFunc& hash,
                    std::string_view what, std::vector<base::Error>& errs);
};

}  // namespace impact
