// The split of a suite's test atoms across the parallel nodes of a CI job. Nodes do not talk to
// each other, so every node computes the whole plan from what all of them see alike and runs its
// own share: each atom has exactly one owner as long as the nodes agree on the atoms and, when
// balancing, on their weights.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "timings/timings.h"

namespace timings {

struct SplitPlan {
  int nodes = 1;
  bool by_weight = false;
  // The distinct atoms in byte-wise order (views of the atoms planned, which must outlive the
  // plan), and the node (from 0) that owns each.
  std::vector<std::string_view> atoms;
  std::vector<int> owner;
  // Per node (one entry each): how many atoms it owns and, when balanced by weight, the sum of
  // their weights in microseconds (empty when split by name).
  std::vector<int64_t> counts;
  std::vector<int64_t> expected;
  // Hash of the atoms, their owners and the node count: equal plans give equal fingerprints.
  uint32_t fingerprint = 0;

  // Whether node owns the atom (false for atoms not in the plan).
  bool Owns(int node, std::string_view atom) const;
  // The atoms node owns, in byte-wise order.
  std::vector<std::string> Share(int node) const;
  int64_t CountOf(int node) const;
};

// Splits atoms (duplicates and order do not matter) across nodes (at least 1). The plan refers
// to the strings of atoms.
// Without timings, an atom's owner is SplitOwnerByName. With timings, atoms go heaviest
// (TestTimings::TimeFor) first to the node with the least weight so far; equal weights go in name
// order, and equally loaded nodes are taken lowest index first, so that every node computes the
// same plan.
SplitPlan PlanSplit(const std::vector<std::string>& atoms, int nodes,
                    const TestTimings* timings = nullptr);
// The plan would refer to strings that are gone.
SplitPlan PlanSplit(std::vector<std::string>&& atoms, int nodes,
                    const TestTimings* timings = nullptr) = delete;

// TestTimings::TimeFor of an atom whose stored run time is run_time (default_time when it has
// none).
int64_t SplitWeight(int64_t run_time, int64_t default_time);

// The stable hash of a name: 64-bit FNV-1a of its bytes, then the MurmurHash3 64-bit finaliser
// (FNV alone leaves the low and high bits of similar names too alike to spread them over nodes).
// Fixed forever: nodes built at different times must agree.
uint64_t SplitNameHash(std::string_view name);

// The node of an atom when splitting by name: SplitNameHash(atom) modulo nodes.
int SplitOwnerByName(std::string_view atom, int nodes);

// The fingerprint as 8 lower-case hexadecimal digits.
std::string FormatFingerprint(uint32_t fingerprint);

}  // namespace timings
