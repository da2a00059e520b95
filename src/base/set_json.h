// The JSON form of base::Set: an array of the members in no particular order; an empty set is
// written as null. Reading JSON adds the array's members to an existing set. Apart from set.h so
// that users of Set do not compile the JSON library.
#pragma once

#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/set.h"

namespace base {

// JSON hooks found by nlohmann through argument-dependent lookup. Like every nlohmann conversion,
// from_json throws nlohmann::json::exception on a value of the wrong type; code outside a JSON
// conversion uses SetFromJson instead.
template <typename T, typename Hash>
void to_json(nlohmann::json& j, const Set<T, Hash>& set) {  // NOLINT: nlohmann hook name
  if (set.Empty()) {
    j = nullptr;
    return;
  }
  j = nlohmann::json::array();
  for (const T& item : set) j.push_back(item);
}

template <typename T, typename Hash>
void from_json(const nlohmann::json& j, Set<T, Hash>& set) {  // NOLINT: nlohmann hook name
  if (j.is_null()) return;
  // Converted in full before anything is added, so a bad member leaves the set unchanged.
  auto items = j.get<std::vector<T>>();
  for (auto& item : items) set.Add(std::move(item));
}

// The set of the members of the JSON array j (null gives an empty set). A value that is not an
// array, or a member of the wrong type, is an error:
//   "cannot read set from JSON: <reason>"
// To add the members to an existing set, AddAll the result (or use get_to inside a conversion).
template <typename T, typename Hash = std::hash<T>>
Result<Set<T, Hash>> SetFromJson(const nlohmann::json& j) {
  Set<T, Hash> set;
  try {
    from_json(j, set);
  } catch (const nlohmann::json::exception& e) {
    return Error::New("cannot read set from JSON: " + JsonErrorText(e.what()));
  }
  return set;
}

}  // namespace base
