#include "timings/split.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>
#include <queue>
#include <utility>

namespace timings {
namespace {

constexpr uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ULL;
constexpr uint64_t kFnvPrime = 0x100000001b3ULL;

uint64_t Fnv1a(uint64_t hash, const void* data, size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < size; ++i) {
    hash ^= p[i];
    hash *= kFnvPrime;
  }
  return hash;
}

uint64_t Mix(uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

uint64_t FnvInt(uint64_t hash, uint32_t value) {
  const unsigned char bytes[4] = {
      static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
      static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
  return Fnv1a(hash, bytes, sizeof bytes);
}

// A name with 8 of its bytes from depth on, as a big-endian number (zeros past the end), so that
// comparing keys compares those bytes.
struct Keyed {
  uint64_t key;
  std::string_view name;
};

uint64_t KeyAt(std::string_view name, size_t depth) {
  unsigned char bytes[8] = {};
  if (depth < name.size())
    std::memcpy(bytes, name.data() + depth, std::min<size_t>(8, name.size() - depth));
  uint64_t key = 0;
  for (unsigned char b : bytes) key = key << 8 | b;
  return key;
}

// Byte-wise order of names that share long prefixes (paths of test files), 8 bytes at a time:
// most comparisons look at the keys beside the views and touch no string, where std::sort on the
// names would compare the shared prefix again every time (half the plan's time for a million
// atoms). Names whose keys tie up to their ends are ordered by a whole compare, which tells "a"
// from "a\0".
void SortNames(Keyed* first, Keyed* last, size_t depth) {
  for (Keyed* k = first; k != last; ++k) k->key = KeyAt(k->name, depth);
  std::sort(first, last, [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
  for (Keyed* run = first; run != last;) {
    Keyed* end = run + 1;
    bool longer = run->name.size() > depth + 8;
    for (; end != last && end->key == run->key; ++end) longer |= end->name.size() > depth + 8;
    if (end - run > 1) {
      if (longer) {
        SortNames(run, end, depth + 8);
      } else {
        std::sort(run, end, [](const Keyed& a, const Keyed& b) { return a.name < b.name; });
      }
    }
    run = end;
  }
}

// A corrupt timing can be near the int64 limit; a node's sum stays at the limit instead of
// wrapping to a negative load that would attract every later atom.
int64_t SaturatingAdd(int64_t a, int64_t b) {
  if (b > 0 && a > std::numeric_limits<int64_t>::max() - b) {
    return std::numeric_limits<int64_t>::max();
  }
  return a + b;
}

// TestTimings::TimeFor of every atom (distinct, in name order). Both lists are in byte-wise
// order, so one walk along the timings replaces a lookup per atom (a third of the plan's time for
// a million atoms).
std::vector<int64_t> Weights(const std::vector<std::string_view>& atoms,
                             const TestTimings& timings) {
  const auto& known = timings.timings();
  const int64_t fallback = SplitWeight(timings.default_time(), timings.default_time());
  std::vector<int64_t> weights(atoms.size(), fallback);
  auto it = known.begin();
  for (size_t i = 0; i < atoms.size() && it != known.end(); ++i) {
    int order = -1;
    while (it != known.end() && (order = std::string_view(it->first).compare(atoms[i])) < 0) ++it;
    if (order == 0) weights[i] = SplitWeight(it->second.run_time, timings.default_time());
  }
  return weights;
}

// Assigns the atoms (distinct, in name order) heaviest first to the least-loaded node.
void Balance(const TestTimings& timings, SplitPlan& plan) {
  const size_t n = plan.atoms.size();
  const std::vector<int64_t> weights = Weights(plan.atoms, timings);
  std::vector<std::pair<int64_t, uint32_t>> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = {weights[i], static_cast<uint32_t>(i)};
  // Index order is name order, so comparing indices breaks ties by name.
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });
  // With more nodes than atoms, the extra nodes never get the least load before they are empty:
  // only the first n nodes can own anything.
  const int used = static_cast<int>(std::min<size_t>(static_cast<size_t>(plan.nodes), n));
  using Load = std::pair<int64_t, int>;  // (weight so far, node): the smallest pair comes first
  std::vector<Load> heap_storage;
  heap_storage.reserve(static_cast<size_t>(used));
  for (int node = 0; node < used; ++node) heap_storage.emplace_back(0, node);
  std::priority_queue<Load, std::vector<Load>, std::greater<>> loads(std::greater<>(),
                                                                     std::move(heap_storage));
  for (const auto& [w, index] : order) {
    auto [load, node] = loads.top();
    loads.pop();
    plan.owner[index] = node;
    plan.expected[static_cast<size_t>(node)] =
        SaturatingAdd(plan.expected[static_cast<size_t>(node)], w);
    loads.emplace(SaturatingAdd(load, w), node);
  }
}

}  // namespace

int64_t SplitWeight(int64_t run_time, int64_t default_time) {
  if (run_time > 0) return run_time;
  return default_time >= 2 ? default_time : 1;
}

uint64_t SplitNameHash(std::string_view name) {
  return Mix(Fnv1a(kFnvOffsetBasis, name.data(), name.size()));
}

int SplitOwnerByName(std::string_view atom, int nodes) {
  return static_cast<int>(SplitNameHash(atom) % static_cast<uint64_t>(std::max(nodes, 1)));
}

std::string FormatFingerprint(uint32_t fingerprint) { return fmt::format("{:08x}", fingerprint); }

SplitPlan PlanSplit(const std::vector<std::string>& atoms, int nodes, const TestTimings* timings) {
  SplitPlan plan;
  plan.nodes = std::max(nodes, 1);
  plan.by_weight = timings != nullptr;

  std::vector<Keyed> keyed(atoms.size());
  for (size_t i = 0; i < atoms.size(); ++i) keyed[i].name = atoms[i];
  SortNames(keyed.data(), keyed.data() + keyed.size(), 0);
  plan.atoms.reserve(keyed.size());
  for (const Keyed& k : keyed) {
    if (plan.atoms.empty() || plan.atoms.back() != k.name) plan.atoms.push_back(k.name);
  }
  plan.owner.assign(plan.atoms.size(), 0);
  plan.counts.assign(static_cast<size_t>(plan.nodes), 0);

  if (plan.by_weight) {
    plan.expected.assign(static_cast<size_t>(plan.nodes), 0);
    Balance(*timings, plan);
  } else {
    for (size_t i = 0; i < plan.atoms.size(); ++i) {
      plan.owner[i] = SplitOwnerByName(plan.atoms[i], plan.nodes);
    }
  }

  uint64_t hash = FnvInt(kFnvOffsetBasis, static_cast<uint32_t>(plan.nodes));
  for (size_t i = 0; i < plan.atoms.size(); ++i) {
    ++plan.counts[static_cast<size_t>(plan.owner[i])];
    // The terminating zero keeps "ab"+"c" apart from "a"+"bc".
    hash = Fnv1a(hash, plan.atoms[i].data(), plan.atoms[i].size());
    hash = Fnv1a(hash, "", 1);
    hash = FnvInt(hash, static_cast<uint32_t>(plan.owner[i]));
  }
  hash = Mix(hash);
  plan.fingerprint = static_cast<uint32_t>(hash ^ (hash >> 32));
  return plan;
}

bool SplitPlan::Owns(int node, std::string_view atom) const {
  auto it = std::lower_bound(atoms.begin(), atoms.end(), atom);
  return it != atoms.end() && *it == atom && owner[static_cast<size_t>(it - atoms.begin())] == node;
}

std::vector<std::string> SplitPlan::Share(int node) const {
  std::vector<std::string> share;
  share.reserve(static_cast<size_t>(CountOf(node)));
  for (size_t i = 0; i < atoms.size(); ++i) {
    if (owner[i] == node) share.emplace_back(atoms[i]);
  }
  return share;
}

int64_t SplitPlan::CountOf(int node) const {
  return node >= 0 && static_cast<size_t>(node) < counts.size() ? counts[static_cast<size_t>(node)]
                                                                : 0;
}

}  // namespace timings
