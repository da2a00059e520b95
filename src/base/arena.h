// Storage for many small texts that are kept together and never move.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

namespace base {

// Copies texts into blocks of its own; a copy stays valid, at the same address, until the arena
// is destroyed. Not thread-safe.
class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  // A copy of s ("" stays a view of nothing).
  std::string_view Copy(std::string_view s);

  // Bytes held in blocks.
  size_t allocated() const { return allocated_; }

 private:
  static constexpr size_t kBlockSize = 64 * 1024;

  std::vector<std::unique_ptr<char[]>> blocks_;
  size_t block_used_ = 0;
  size_t block_size_ = 0;
  size_t allocated_ = 0;
};

}  // namespace base
