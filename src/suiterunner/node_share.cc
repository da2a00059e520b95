#include "suiterunner/node_share.h"

#include <algorithm>
#include <chrono>

#include "base/duration.h"
#include "base/strings.h"
#include "timings/split.h"

namespace suiterunner {
namespace {

// Past this many nodes the per-node times make a line nobody reads; the range says enough.
constexpr int kListedNodes = 32;

// Whole seconds past a minute, centiseconds past a second: enough to compare nodes.
std::string FormatExpected(int64_t microseconds) {
  using std::chrono::nanoseconds;
  const auto d = std::chrono::duration_cast<nanoseconds>(std::chrono::microseconds(
      std::min<int64_t>(microseconds, std::chrono::microseconds::max().count() / 1000)));
  nanoseconds unit = std::chrono::milliseconds(1);
  if (d >= std::chrono::minutes(1)) {
    unit = std::chrono::seconds(1);
  } else if (d >= std::chrono::seconds(1)) {
    unit = std::chrono::milliseconds(10);
  }
  return base::FormatDuration(base::RoundDuration(d, unit));
}

std::string DescribeExpected(const timings::SplitPlan& plan) {
  const auto [least, most] = std::minmax_element(plan.expected.begin(), plan.expected.end());
  std::string text = "expected " + FormatExpected(*most) + " per node";
  if (plan.nodes > kListedNodes) {
    return text + " (least " + FormatExpected(*least) + ")";
  }
  std::vector<std::string> each;
  for (int64_t e : plan.expected) each.push_back(FormatExpected(e));
  return text + ": " + base::Join(each, " ");
}

}  // namespace

std::vector<std::string> TakeNodeShare(const console::Logger& logger, const NodeSplit& split,
                                       const std::vector<std::string>& discovered,
                                       const timings::TestTimings* weights) {
  const timings::SplitPlan plan = timings::PlanSplit(discovered, split.total, weights);

  std::vector<std::string> share;
  share.reserve(static_cast<size_t>(plan.CountOf(split.index)));
  for (const std::string& atom : discovered) {
    if (plan.Owns(split.index, atom)) share.push_back(atom);
  }

  std::string how =
      plan.by_weight ? "split by timings; " + DescribeExpected(plan) : "split by name";
  logger.Infof("Node {} (of nodes 0-{}) runs {} of {} test atoms ({}; plan {})", split.index,
               split.total - 1, plan.CountOf(split.index), plan.atoms.size(), how,
               timings::FormatFingerprint(plan.fingerprint));
  return share;
}

}  // namespace suiterunner
