#include "testresults/normalize.h"

namespace testresults {

std::string_view NameNormalizer::Normalize(std::string_view name) {
  if (dir_ == nullptr || name.empty()) return name;
  auto it = seen_.find(name);
  if (it == seen_.end()) {
    base::Result<std::string> rel = dir_->RelStat(name);
    std::optional<std::string> out;
    if (rel.ok() && *rel != name) out = std::move(*rel);
    it = seen_.emplace(std::string(name), std::move(out)).first;
  }
  return it->second ? std::string_view(*it->second) : name;
}

}  // namespace testresults
