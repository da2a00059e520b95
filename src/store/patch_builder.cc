/*
 * Four functions extend a patch owned by the caller, reading stored Data without changing it and
 * reaching files only through the hash and stat callbacks. Hashed impactors go in whether or not
 * they changed, while configured paths are added only when they differ from the stored record. A
 * path that fails is noted and the loop moves on, so the patch may gain entries even when errors
 * come back. ApplyRemovedFiles consults the change files recorded so far before it lists a path as
 * removed.
 */
#include "store/patch_builder.h"

#include <iterator>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "workspace/errors.h"

namespace store {
namespace {

using impact::ChangeFile;
using impact::Data;
using impact::PatchImpactAnalysis;

// The hash stored for path in data, or "" when the path is unknown.
std::string_view StoredHash(const Data& data, const std::string& path) {
  // The returned view points into data, which must outlive it. Because an unknown path reads as
  // "", a non-empty hash for it counts as changed.
  const impact::File* file = data.FindByPath(path);
  return file == nullptr ? std::string_view() : std::string_view(file->hash);
}

bool NotExist(const base::Error& err) {
  return base::Is(err, workspace::kErrFileNotExist) || base::Is(err, base::kErrNotExist);
}

// Adds path with its current hash when that differs from the stored one; a hashing failure
// adds "error analysing <what> <path>: <cause>" to errs.
void AddIfChanged(PatchImpactAnalysis& patch, const std::string& path, const Data& data,
                  const HashFunc& hash, std::string_view what, std::vector<base::Error>& errs) {
  base::Result<std::string> h = hash(path);
  if (!h.ok()) {
    errs.push_back(base::Errorf("error analysing {} {}: {}", what, path, h.error()));
    return;
  }
  if (*h != StoredHash(data, path)) patch.change_files.Add({path, std::move(h).value()});
}

}  // namespace

std::vector<base::Error> ApplyAnalysisResult(PatchImpactAnalysis& patch,
                                             const testsuite::AnalysisResult& result,
                                             const HashFunc& hash) {
  if (result.err) return {result.err};
  std::vector<base::Error> errs;
  std::vector<ChangeFile> files;
  for (const std::string& path : result.impactors) {
    base::Result<std::string> h = hash(path);
    if (!h.ok()) {
      errs.push_back(base::Errorf("error analyzing {}: {}", result.atom, h.error()));
      continue;
    }
    files.push_back({path, std::move(h).value()});
  }
  // One call after the loop hands over the whole surviving list: for a.go, gone.go and b.go, where
  // gone.go cannot be hashed, the atom's new edges are a.go and b.go.
  patch.PatchTestAtom(result.atom, files);
  return errs;
}

base::Error ApplyFullTestRunPaths(PatchImpactAnalysis& patch, const testsuite::Testsuite& suite,
                                  const Data& data, const HashFunc& hash) {
  std::vector<base::Error> errs;
  for (const std::string& path : suite.options.full_test_run_paths) {
    AddIfChanged(patch, path, data, hash, "full test run file", errs);
  }
  return base::Join(std::move(errs));
}

base::Error ApplyTestSelectionRules(PatchImpactAnalysis& patch, const testsuite::Testsuite& suite,
                                    const Data& data, const HashFunc& hash) {
  std::vector<base::Error> errs;
  for (const testsuite::TestSelectionRule& rule : suite.options.test_selection_rules) {
    for (const std::string& path : rule.include) {
      AddIfChanged(patch, path, data, hash, "'test-selection-rules' include rule", errs);
    }
  }
  return base::Join(std::move(errs));
}

base::Error ApplyRemovedFiles(PatchImpactAnalysis& patch, const Data& data, const StatFunc& stat) {
  std::vector<base::Error> errs;
  std::vector<std::string> removed;
  // These views refer to paths inside data.files, not to the strings in removed, which may move
  // when that vector grows.
  std::unordered_set<std::string_view> gone;
  // Paths the patch already records exist as far as it is concerned (see PatchTestAtom).
  std::unordered_set<std::string_view> recorded;
  for (const ChangeFile& f : patch.change_files) recorded.insert(f.path);
  for (const auto& [id, file] : data.files) {
    base::Result<workspace::FileInfo> info = stat(file.path);
    if (info.ok()) continue;
    if (NotExist(info.error())) {
      // Skipping before both inserts also keeps the path in the edge lists built below.
      if (recorded.count(file.path) != 0) continue;
      removed.push_back(file.path);
      gone.insert(file.path);
      continue;
    }
    errs.push_back(base::Errorf("error checking file {} exists: {}", file.path, info.error()));
  }

  for (const auto& [atom, ids] : data.edges) {
    std::vector<std::string> kept;
    for (const std::string& id : ids) {
      auto file = data.files.find(id);
      if (file == data.files.end() || gone.count(file->second.path) != 0) continue;
      kept.push_back(file->second.path);
    }
    // A shorter list means something was dropped, so untouched lists and those already empty get
    // no entry.
    if (kept.size() < ids.size()) patch.replace_edges.push_back({atom, std::move(kept)});
  }

  // Appending preserves removals the patch already held.
  patch.remove_files.insert(patch.remove_files.end(), std::make_move_iterator(removed.begin()),
                            std::make_move_iterator(removed.end()));
  return base::Join(std::move(errs));
}

}  // namespace store
