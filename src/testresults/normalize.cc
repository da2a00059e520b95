#include "testresults/normalize.h"

#include <cstring>
#include <functional>

namespace testresults {
namespace {

constexpr size_t kInitialSlots = 1024;

}  // namespace

void NameNormalizer::Grow() {
  std::vector<uint32_t> slots(slots_.empty() ? kInitialSlots : slots_.size() * 2, 0);
  const size_t mask = slots.size() - 1;
  for (size_t i = 0; i < entries_.size(); ++i) {
    size_t at = entries_[i].hash & mask;
    while (slots[at] != 0) at = (at + 1) & mask;
    slots[at] = static_cast<uint32_t>(i + 1);
  }
  slots_ = std::move(slots);
}

size_t NameNormalizer::Lookup(std::string_view name) {
  const uint64_t hash = std::hash<std::string_view>()(name);
  if (slots_.empty()) Grow();
  size_t mask = slots_.size() - 1;
  size_t at = hash & mask;
  while (slots_[at] != 0) {
    const size_t index = slots_[at] - 1;
    const Entry& e = entries_[index];
    if (e.hash == hash && e.name == name) return index;
    at = (at + 1) & mask;
  }
  Entry e{hash, names_.Copy(name), {}};
  base::Result<std::string> rel = dir_->RelStat(name);
  if (rel.ok() && *rel != name) e.normal = names_.Copy(*rel);
  entries_.push_back(e);
  // At most half full: probes stay short.
  if (entries_.size() * 2 > slots_.size()) {
    Grow();
  } else {
    slots_[at] = static_cast<uint32_t>(entries_.size());
  }
  return entries_.size() - 1;
}

std::string_view NameNormalizer::Normalize(std::string_view name, Field field) {
  if (dir_ == nullptr || name.empty()) return name;
  // A name that cannot be a file is remembered too: class names and files that name nothing
  // here repeat from case to case just like those that do.
  if (last_entry_[field] == kNone || last_[field] != name) {
    last_entry_[field] = filter_->MayExist(name) ? Lookup(name) : kNoFile;
    last_[field].assign(name);
  }
  const size_t index = last_entry_[field];
  if (index == kNoFile) return name;
  const Entry& e = entries_[index];
  return e.normal.empty() ? name : e.normal;
}

}  // namespace testresults
