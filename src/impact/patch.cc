#include "impact/patch.h"

#include <functional>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace impact {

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

PatchImpactAnalysis PatchImpactAnalysis::Reset() const {
  PatchImpactAnalysis p;
  p.key = key;
  p.version = version;
  return p;
}

}  // namespace impact
