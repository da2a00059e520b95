// An unordered set of values with the set algebra the selection logic is written in.
//
//   Set<std::string> atoms{"a", "b"};
//   Set<std::string> fresh = atoms.Difference(previous);  // operands unchanged
//
// Its JSON form is in base/set_json.h.
#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <unordered_set>
#include <utility>
#include <vector>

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

}  // namespace base
