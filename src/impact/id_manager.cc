#include "impact/id_manager.h"

#include <algorithm>
#include <charconv>

namespace impact {

IDManager::IDManager(std::vector<int64_t> used) {
  std::sort(used.begin(), used.end());
  uint64_t expect = 1;  // the smallest number not yet accounted for
  for (const int64_t id : used) {
    if (id < 1) continue;
    const auto n = static_cast<uint64_t>(id);
    if (n > expect) gaps_.emplace_back(expect, n - 1);
    if (n >= expect) expect = n + 1;
  }
  next_id_ = expect;
}

std::string IDManager::Next() {
  if (first_gap_ < gaps_.size()) {
    auto& [lo, hi] = gaps_[first_gap_];
    const uint64_t id = lo;
    if (lo == hi) {
      ++first_gap_;
    } else {
      ++lo;
    }
    return std::to_string(id);
  }
  return std::to_string(next_id_++);
}

bool ParseFileID(const std::string& id, int64_t* out) {
  if (id.empty()) return false;
  for (const char c : id) {
    if (c < '0' || c > '9') return false;
  }
  const auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), *out);
  return ec == std::errc() && end == id.data() + id.size();
}

}  // namespace impact
