// Planning the split of 1,000,000 test atoms over 64 parallel nodes, balanced by timings (weights
// looked up in the run's TestTimings, as a node does), against std::sort of the same 1,000,000
// names, the floor of any plan that is independent of discovery order. Names come in shuffled;
// the ratio is taken pair by pair. Times are CPU seconds of the one thread.
//
//   bench_split_plan FIXTURE_DIR
//   BENCH split-plan <seconds> s ratio=<plan/sort> vs=sort
//
// Standard error gets the split by name as well.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench_util.h"
#include "timings/split.h"
#include "timings/timings.h"

namespace {

constexpr int kAtoms = 1'000'000;
constexpr int kNodes = 64;
constexpr int kRuns = 5;

std::vector<std::string> Names() {
  std::vector<std::string> names;
  names.reserve(kAtoms);
  for (int i = 0; i < kAtoms; ++i) {
    names.push_back("tests/pkg_" + std::to_string(i % 997) + "/test_module_" + std::to_string(i) +
                    ".py");
  }
  std::shuffle(names.begin(), names.end(), std::mt19937(20261216));
  return names;
}

// Skewed times as real suites have them: most atoms take well under a second, a few minutes;
// one in ten has no record and weighs the default.
timings::TestTimings Weights(const std::vector<std::string>& names) {
  std::map<std::string, timings::TestInfo, std::less<>> infos;
  std::mt19937_64 random(7);
  std::exponential_distribution<double> seconds(2.0);
  for (const std::string& name : names) {
    if (random() % 10 == 0) continue;
    const double s = seconds(random);
    infos.emplace(name, timings::TestInfo{"", name, "", static_cast<int64_t>(s * s * 1e6) + 1});
  }
  return timings::TestTimings(std::move(infos), 20'000);
}

// CPU time of this thread: "a second of one core", whatever else the machine runs.
double CpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

}  // namespace

int main() {
  const std::vector<std::string> names = Names();
  const timings::TestTimings weights = Weights(names);

  std::vector<double> plan_s, sort_s, ratios, by_name_s;
  uint32_t fingerprint = 0;
  int64_t most = 0, total = 0;
  for (int run = 0; run < kRuns; ++run) {
    double start = CpuSeconds();
    const timings::SplitPlan plan = timings::PlanSplit(names, kNodes, &weights);
    const double p = CpuSeconds() - start;

    std::vector<std::string> copy = names;
    start = CpuSeconds();
    std::sort(copy.begin(), copy.end());
    const double s = CpuSeconds() - start;

    start = CpuSeconds();
    const timings::SplitPlan by_name = timings::PlanSplit(names, kNodes);
    by_name_s.push_back(CpuSeconds() - start);

    if (run > 0 && plan.fingerprint != fingerprint) {
      std::fprintf(stderr, "bench_split_plan: the plan changed between runs\n");
      return 1;
    }
    fingerprint = plan.fingerprint;
    most = *std::max_element(plan.expected.begin(), plan.expected.end());
    total = 0;
    for (int64_t e : plan.expected) total += e;
    plan_s.push_back(p);
    sort_s.push_back(s);
    ratios.push_back(p / s);
  }
  std::fprintf(stderr,
               "split-plan: plan %.3f s, sort %.3f s, by name %.3f s; largest node %.4f x a "
               "%d-th of the total; plan %s\n",
               bench::Median(plan_s), bench::Median(sort_s), bench::Median(by_name_s),
               static_cast<double>(most) / (static_cast<double>(total) / kNodes), kNodes,
               timings::FormatFingerprint(fingerprint).c_str());
  std::printf("BENCH split-plan %.3f s ratio=%.2f vs=sort\n", bench::Median(plan_s),
              bench::Median(ratios));
  return 0;
}
