/*
 * Walks parsed blocks once, collecting Tag values in a vector while a hash set filters out those
 * already met.
 */
#include "replacer/analyzer.h"

#include <unordered_set>

namespace replacer {

std::vector<std::string> Analyze(const Blocks& blocks) {
  std::vector<std::string> names;
  std::unordered_set<std::string> seen;
  for (const Block& block : blocks) {
    if (const Tag* tag = std::get_if<Tag>(&block); tag && seen.insert(tag->value).second) {
      names.push_back(tag->value);
    }
  }
  return names;
}

}  // namespace replacer
