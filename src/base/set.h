// An unordered set of values with the set algebra the selection logic is written in.
//
//   Set<std::string> atoms{"a", "b"};
//   Set<std::string> fresh = atoms.Difference(previous);  // operands unchanged
//
// JSON form: an array of the members in no particular order; an empty set is written as null.
// Reading JSON adds the array's members to an existing set.
#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace base {

template <typename T, typename Hash = std::hash<T>>
class Set {
  using Members = std::unordered_set<T, Hash>;

 public:
  using value_type = T;
  using const_iterator = typename Members::const_iterator;
  using iterator = const_iterator;  // members are immutable in place

  Set() = default;
  Set(std::initializer_list<T> items) : members_(items) {}
  template <typename It>
  Set(It first, It last) : members_(first, last) {}

  void Add(T item) { members_.insert(std::move(item)); }

  // Adds every element of items (any range: a vector, another Set, ...).
  template <typename Range>
  void AddAll(const Range& items) {
    for (const auto& item : items) members_.insert(item);
  }

  void Remove(const T& item) { members_.erase(item); }

  template <typename Range>
  void RemoveAll(const Range& items) {
    for (const auto& item : items) members_.erase(item);
  }

  bool Contains(const T& item) const { return members_.count(item) != 0; }

  Set Copy() const { return *this; }

  // Same members, regardless of order.
  bool Equals(const Set& other) const { return members_ == other.members_; }
  friend bool operator==(const Set& a, const Set& b) { return a.Equals(b); }

  // Members of either set.
  Set Union(const Set& other) const {
    Set out = *this;
    out.AddAll(other);
    return out;
  }

  // Members of both sets.
  Set Intersection(const Set& other) const {
    const Set& small = Size() <= other.Size() ? *this : other;
    const Set& large = Size() <= other.Size() ? other : *this;
    Set out;
    for (const T& item : small) {
      if (large.Contains(item)) out.Add(item);
    }
    return out;
  }

  // Members of this set that are not in other.
  Set Difference(const Set& other) const {
    Set out;
    for (const T& item : members_) {
      if (!other.Contains(item)) out.Add(item);
    }
    return out;
  }

  // The members in no particular order.
  std::vector<T> ToSlice() const { return std::vector<T>(members_.begin(), members_.end()); }

  size_t Size() const { return members_.size(); }
  bool Empty() const { return members_.empty(); }

  const_iterator begin() const { return members_.begin(); }
  const_iterator end() const { return members_.end(); }

 private:
  Members members_;
};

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
