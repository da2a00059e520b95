// A map guarded by one mutex whose Get computes missing values outside the lock, so that
// several threads can compute values (hash files) at the same time.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include "base/error.h"

namespace workspace {

// Thread-safe.
template <typename K, typename V, typename Hasher = std::hash<K>>
class Cache {
 public:
  // The cached value of key, or else the result of compute() (a base::Result<V>), stored when it
  // succeeds; a failure is returned and nothing is stored. compute runs without the lock: two
  // threads missing the same key at once may both compute it, and both get the value stored
  // first, so compute must give the same value for the same key. compute may use this cache.
  template <typename Compute>
  base::Result<V> Get(const K& key, Compute&& compute) {
    if (std::optional<V> cached = Find(key)) return *std::move(cached);
    base::Result<V> computed = std::forward<Compute>(compute)();
    if (!computed.ok()) return computed;
    std::lock_guard<std::mutex> lock(mu_);
    return items_.try_emplace(key, std::move(computed).value()).first->second;
  }

  // The cached value of key, if there is one.
  std::optional<V> Find(const K& key) const {
    std::lock_guard<std::mutex> lock(mu_);
    if (auto it = items_.find(key); it != items_.end()) return it->second;
    return std::nullopt;
  }

  void Set(K key, V value) {
    std::lock_guard<std::mutex> lock(mu_);
    items_.insert_or_assign(std::move(key), std::move(value));
  }

  size_t Size() const {
    std::lock_guard<std::mutex> lock(mu_);
    return items_.size();
  }

 private:
  mutable std::mutex mu_;
  std::unordered_map<K, V, Hasher> items_;  // guarded by mu_
};

}  // namespace workspace
