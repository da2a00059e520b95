// Patches: a run's findings about impact data (files whose hash changed or that are newly
// referenced, files that disappeared, new edge lists of re-analysed atoms), built step by step
// (store/patch_builder.h) and sent to the remote service or applied to the local copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/set.h"
#include "impact/data.h"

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

  bool CanProgressivePatch(int64_t threshold) const { return file_count >= threshold; }

  // An empty patch with the same key and version.
  PatchImpactAnalysis Reset() const;
};

}  // namespace impact
