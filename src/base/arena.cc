#include "base/arena.h"

#include <algorithm>
#include <cstring>

#include "base/large_alloc.h"

namespace base {

Arena::~Arena() {
  for (const Block& b : blocks_) {
    if (b.size >= kLargeAllocFrom) {
      FreeLarge(b.data, b.size);
    } else {
      delete[] b.data;
    }
  }
}

char* Arena::Allocate(size_t size) {
  char* data = size >= kLargeAllocFrom ? static_cast<char*>(AllocateLarge(size)) : new char[size];
  blocks_.push_back({data, size});
  return data;
}

std::string_view Arena::Copy(std::string_view s) {
  if (s.empty()) return {};
  char* at;
  if (s.size() > std::max(block_size_, kFirstBlock) / 4) {
    // A long text gets a block of its own, so that the current block is not cut short.
    at = Allocate(s.size());
  } else {
    if (block_size_ - block_used_ < s.size()) {
      block_size_ = std::clamp(block_size_ * 2, kFirstBlock, kLargeAllocFrom);
      block_ = Allocate(block_size_);
      block_used_ = 0;
    }
    at = block_ + block_used_;
    block_used_ += s.size();
  }
  std::memcpy(at, s.data(), s.size());
  return {at, s.size()};
}

}  // namespace base
