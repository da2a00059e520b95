// A node's share of the suite's atoms when a CI job runs the suite on parallel nodes.
#pragma once

#include <string>
#include <vector>

#include "console/logger.h"
#include "timings/timings.h"

namespace suiterunner {

// This node's place among the parallel nodes of a CI job, which do not talk to each other.
struct NodeSplit {
  int index = 0;  // from 0
  int total = 1;  // 1: no split
  // The timing records are the same on every node (read from shared reports), so the split may
  // balance by them; otherwise it must not depend on them.
  bool balance_by_timings = false;
};

// The discovered atoms this node owns, in discovery order (duplicates kept), and logs the share
// and the plan at info level. weights (built from every discovered atom) balance the split when
// given; without them atoms are split by a hash of their names. Every node that sees the same
// discovered atoms (in any order) and the same weights takes a disjoint share, together all.
std::vector<std::string> TakeNodeShare(const console::Logger& logger, const NodeSplit& split,
                                       const std::vector<std::string>& discovered,
                                       const timings::TestTimings* weights);

}  // namespace suiterunner
