// A map guarded by one mutex whose Get computes missing values under the lock, so that a value
// is computed at most once per key even when several threads ask for it at the same time.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "base/error.h"

namespace workspace {

template <typename V>
struct CacheLookup {
  V value{};
  bool found = false;  // true when the value was already cached
  base::Error err;     // compute's error; nothing was stored
};

template <typename K, typename V, typename Hasher = std::hash<K>>
class Cache {
 public:
  // The cached value of key, or else the result of compute() (a base::Result<V>), which is
  // stored when it succeeds. The lock is held while compute runs: concurrent callers wait
  // instead of computing the same value twice. compute must not call back into this cache.
  template <typename Compute>
  CacheLookup<V> Get(const K& key, Compute&& compute) {
    std::lock_guard<std::mutex> lock(mu_);
    if (auto it = items_.find(key); it != items_.end()) return {it->second, true, nullptr};
    base::Result<V> computed = std::forward<Compute>(compute)();
    if (!computed.ok()) return {V{}, false, computed.error()};
    items_.insert_or_assign(key, *computed);
    return {std::move(computed).value(), false, nullptr};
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
