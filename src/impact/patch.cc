#include "impact/patch.h"

#include <algorithm>
#include <functional>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "base/strings.h"
#include "workspace/errors.h"

namespace impact {
namespace {

// The hash stored for path in data, or "" when the path is unknown.
std::string_view StoredHash(const Data& data, const std::string& path) {
  const File* file = data.FindByPath(path);
  return file == nullptr ? std::string_view() : std::string_view(file->hash);
}

bool NotExist(const base::Error& err) {
  return base::Is(err, workspace::kErrFileNotExist) || base::Is(err, base::kErrNotExist);
}

}  // namespace

size_t ChangeFileHash::operator()(const ChangeFile& f) const {
  const size_t h = std::hash<std::string>()(f.path);
  return h ^ (std::hash<std::string>()(f.hash) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

void PatchImpactAnalysis::PatchTestAtom(const std::string& atom,
                                        const std::vector<ChangeFile>& files) {
  if (files.empty()) return;
  file_count += static_cast<int64_t>(files.size());
  ReplaceEdge edge{atom, {}};
  std::unordered_set<std::string_view> seen;
  for (const ChangeFile& f : files) {
    change_files.Add(f);
    if (seen.insert(f.path).second) edge.files.push_back(f.path);
  }
  // A file found missing when the patch started and created again since (a generated file) is
  // recorded, not removed: a patch naming a path in both lists is ambiguous wherever it is
  // applied, and the local apply would free an identifier that this edge names.
  std::erase_if(remove_files, [&seen](const std::string& path) { return seen.count(path) != 0; });
  replace_edges.push_back(std::move(edge));
}

std::vector<base::Error> PatchImpactAnalysis::ApplyAnalysisResult(
    const testsuite::AnalysisResult& result, const HashFunc& hash) {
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
  PatchTestAtom(result.atom, files);
  return errs;
}

void PatchImpactAnalysis::AddIfChanged(const std::string& path, const Data& data,
                                       const HashFunc& hash, std::string_view what,
                                       std::vector<base::Error>& errs) {
  base::Result<std::string> h = hash(path);
  if (!h.ok()) {
    errs.push_back(base::Errorf("error analysing {} {}: {}", what, path, h.error()));
    return;
  }
  if (*h != StoredHash(data, path)) change_files.Add({path, std::move(h).value()});
}

base::Error PatchImpactAnalysis::ApplyFullTestRunPaths(const testsuite::Testsuite& suite,
                                                       const Data& data, const HashFunc& hash) {
  std::vector<base::Error> errs;
  for (const std::string& path : suite.options.full_test_run_paths) {
    AddIfChanged(path, data, hash, "full test run file", errs);
  }
  return base::Join(std::move(errs));
}

base::Error PatchImpactAnalysis::ApplyTestSelectionRules(const testsuite::Testsuite& suite,
                                                         const Data& data, const HashFunc& hash) {
  std::vector<base::Error> errs;
  for (const testsuite::TestSelectionRule& rule : suite.options.test_selection_rules) {
    for (const std::string& path : rule.include) {
      AddIfChanged(path, data, hash, "'test-selection-rules' include rule", errs);
    }
  }
  return base::Join(std::move(errs));
}

base::Error PatchImpactAnalysis::ApplyRemovedFiles(const Data& data, const StatFunc& stat) {
  std::vector<base::Error> errs;
  std::vector<std::string> removed;
  std::unordered_set<std::string_view> gone;
  // Paths this patch already records exist as far as it is concerned (see PatchTestAtom).
  std::unordered_set<std::string_view> recorded;
  for (const ChangeFile& f : change_files) recorded.insert(f.path);
  for (const auto& [id, file] : data.files) {
    base::Result<workspace::FileInfo> info = stat(file.path);
    if (info.ok()) continue;
    if (NotExist(info.error())) {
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
    if (kept.size() < ids.size()) replace_edges.push_back({atom, std::move(kept)});
  }

  remove_files.insert(remove_files.end(), std::make_move_iterator(removed.begin()),
                      std::make_move_iterator(removed.end()));
  return base::Join(std::move(errs));
}

PatchImpactAnalysis PatchImpactAnalysis::Reset() const {
  PatchImpactAnalysis p;
  p.key = key;
  p.version = version;
  return p;
}

}  // namespace impact
