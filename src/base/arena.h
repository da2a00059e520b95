// Storage for many small texts that are kept together and never move.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace base {

// Copies texts into blocks of its own; a copy stays valid, at the same address, until the arena
// is destroyed. Each block doubles the last one up to a large block (see large_alloc.h), so that
// a few texts cost little and a million of them fill a few dozen blocks. Not thread-safe.
class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena();

  // A copy of s ("" stays a view of nothing).
  std::string_view Copy(std::string_view s);

 private:
  static constexpr size_t kFirstBlock = 4096;

  char* Allocate(size_t size);

  struct Block {
    char* data;
    size_t size;
  };
  std::vector<Block> blocks_;  // every block, for the destructor
  char* block_ = nullptr;      // the block being filled
  size_t block_size_ = 0;
  size_t block_used_ = 0;
};

}  // namespace base
