#include "impact/data.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/strings.h"
#include "impact/id_manager.h"
#include "impact/patch.h"

namespace impact {

int64_t Data::FoldOldRecords(bool renumber) {
  std::vector<std::string> old;
  for (const auto& [id, file] : files) {
    if (file.path.empty()) old.push_back(id);
  }
  if (old.empty()) return 0;
  // Records of the current form by path; the first in key order, as the index takes them.
  std::unordered_map<std::string_view, const std::string*> current;
  for (const auto& [id, file] : files) {
    if (!file.path.empty()) current.emplace(file.path, &id);
  }

  std::unordered_map<std::string, std::string, base::StringHash, std::equal_to<>> moved;
  std::optional<IDManager> numbers;
  for (const std::string& key : old) {
    if (auto twin = current.find(key); twin != current.end()) {
      moved.emplace(key, *twin->second);
      files.erase(key);
      continue;
    }
    if (!renumber) continue;
    int64_t n;
    if (ParseFileID(key, &n)) {
      files[key].path = key;
      continue;
    }
    if (!numbers) {
      std::vector<int64_t> used;
      for (const auto& [id, file] : files) {
        if (ParseFileID(id, &n)) used.push_back(n);
      }
      numbers.emplace(std::move(used));
    }
    std::string id = numbers->Next();
    auto node = files.extract(key);
    node.mapped().path = key;
    node.key() = id;
    files.insert(std::move(node));
    moved.emplace(key, std::move(id));
  }
  if (moved.empty()) return static_cast<int64_t>(old.size());

  for (auto& [atom, list] : edges) {
    bool changed = false;
    for (std::string& id : list) {
      if (auto m = moved.find(id); m != moved.end()) {
        id = m->second;
        changed = true;
      }
    }
    if (!changed) continue;
    // An atom that named both an old record and its twin names the twin once.
    std::unordered_set<std::string> seen;
    std::erase_if(list, [&seen](const std::string& id) { return !seen.insert(id).second; });
  }
  return static_cast<int64_t>(old.size());
}

void Data::Apply(const PatchImpactAnalysis& patch) {
  // An old record is invisible to the numbering below: its path would get a numbered twin.
  FoldOldRecords(/*renumber=*/true);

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

  // The path map keeps the identifiers of removed files: edges may still name them.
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

  // A freed identifier goes to the next new file, so one that an edge still names keeps its
  // record: otherwise the atom would seem to cover that new file and miss changes to its own.
  std::unordered_set<std::string_view> doomed;
  for (const std::string& path : patch.remove_files) {
    auto it = ids.find(path);
    if (it != ids.end() && files.count(it->second) != 0) doomed.insert(it->second);
  }
  for (auto edge = edges.begin(); edge != edges.end() && !doomed.empty(); ++edge) {
    for (const std::string& id : edge->second) doomed.erase(id);
  }
  for (std::string_view id : doomed) files.erase(std::string(id));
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
