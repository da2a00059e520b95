#include "impact/data.h"

#include <unordered_map>
#include <utility>

#include "base/strings.h"
#include "impact/id_manager.h"
#include "impact/patch.h"

namespace impact {

void Data::Apply(const PatchImpactAnalysis& patch) {
  // Path → identifier, of the files whose identifiers are numbers.
  std::unordered_map<std::string, std::string, base::StringHash, std::equal_to<>> ids;
  std::vector<int64_t> numbers;
  ids.reserve(files.size() + patch.change_files.Size());
  numbers.reserve(files.size());
  for (const auto& [id, file] : files) {
    int64_t n;
    if (!ParseFileID(id, &n)) continue;
    numbers.push_back(n);
    ids.emplace(file.path, id);
  }
  IDManager id_manager(std::move(numbers));

  for (const ChangeFile& change : patch.change_files) {
    auto it = ids.find(change.path);
    if (it == ids.end()) it = ids.emplace(change.path, id_manager.Next()).first;
    files[it->second] = File{change.path, change.hash};
  }

  // The path map keeps the identifiers of removed files: edges below may still name them.
  for (const std::string& path : patch.remove_files) {
    auto it = ids.find(path);
    if (it != ids.end()) files.erase(it->second);
  }

  for (const ReplaceEdge& edge : patch.replace_edges) {
    if (edge.files.empty()) {
      edges.erase(edge.test_atom);
      continue;
    }
    std::vector<std::string> list;
    list.reserve(edge.files.size());
    for (const std::string& path : edge.files) {
      auto it = ids.find(path);
      list.push_back(it == ids.end() ? path : it->second);
    }
    edges[edge.test_atom] = std::move(list);
  }
}

bool SelectionData::AtomSucceeded(const std::string& atom) const {
  auto it = test_atoms.find(atom);
  return it != test_atoms.end() && it->second.result == "success";
}

std::vector<std::string> SelectionData::FilterSuccessful(
    const std::vector<std::string>& atoms) const {
  std::vector<std::string> out;
  for (const std::string& atom : atoms) {
    if (!AtomSucceeded(atom)) out.push_back(atom);
  }
  return out;
}

SelectionData SelectionData::Merge(const SelectionData& other) const {
  SelectionData out = *this;
  out.version = other.version;
  for (const auto& [path, file] : other.files) out.files[path] = file;
  for (const auto& [atom, state] : other.test_atoms) out.test_atoms[atom] = state;
  return out;
}

}  // namespace impact
