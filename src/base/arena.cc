#include "base/arena.h"

#include <cstring>
#include <utility>

namespace base {

std::string_view Arena::Copy(std::string_view s) {
  if (s.empty()) return {};
  if (s.size() > kBlockSize / 4) {
    // A long text gets a block of its own, so that the current block is not cut short.
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(s.size()));
    allocated_ += s.size();
    std::memcpy(blocks_.back().get(), s.data(), s.size());
    std::string_view copy(blocks_.back().get(), s.size());
    // Keep filling the current block, which is now second to last.
    if (blocks_.size() >= 2) std::swap(blocks_[blocks_.size() - 1], blocks_[blocks_.size() - 2]);
    return copy;
  }
  if (blocks_.empty() || block_size_ - block_used_ < s.size()) {
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(kBlockSize));
    allocated_ += kBlockSize;
    block_used_ = 0;
    block_size_ = kBlockSize;
  }
  char* at = blocks_.back().get() + block_used_;
  std::memcpy(at, s.data(), s.size());
  block_used_ += s.size();
  return {at, s.size()};
}

}  // namespace base
