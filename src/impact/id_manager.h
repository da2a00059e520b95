// Numbering of the files of impact data: identifiers are positive decimal numbers, and the
// numbers freed by removed files are handed out again before new ones.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace impact {

class IDManager {
 public:
  // Over the identifiers in use (any order, duplicates harmless): every number between 1 and the
  // largest one that is not in use is free, and numbering goes on after the largest (from 1 when
  // none is given). Numbers below 1 take no part.
  explicit IDManager(std::vector<int64_t> used);

  // The smallest free number, as decimal text; it is in use from now on.
  std::string Next();

 private:
  // Free numbers as closed ranges, ascending, so that one huge identifier in a damaged file
  // costs one range and not billions of entries.
  std::vector<std::pair<uint64_t, uint64_t>> gaps_;
  size_t first_gap_ = 0;  // gaps_ before it are used up
  uint64_t next_id_ = 1;
};

// The identifier as a number when it is decimal digits only and fits in 63 bits.
bool ParseFileID(const std::string& id, int64_t* out);

}  // namespace impact
