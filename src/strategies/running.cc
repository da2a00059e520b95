/*
 * Orders test atoms and runs them through the suite's run command in slices, and wraps such a run
 * to measure it. Prepare must come before Run, since atoms_ is the link between the two: Prepare
 * replaces it and Run reads it without clearing it, so a second Run repeats the same atoms.
 * AnalyticsRun puts its own clock readings around the wrapped Run and passes the outcome through.
 */
#include "strategies/running.h"

#include <algorithm>
#include <chrono>
#include <string_view>

#include "observability/observability.h"
#include "testsuite/exec.h"
#include "timings/sorter.h"

namespace strategies {

PartitionRunner::PartitionRunner(console::Logger logger, workspace::FS* fs, int64_t partition_size,
                                 Clock clock)
    : logger_(std::move(logger)),
      fs_(fs),
      partition_size_(partition_size < 1 ? kDefaultPartitionSize : partition_size),
      clock_(std::move(clock)) {}

base::Error PartitionRunner::Prepare(const base::Context&, testsuite::Testsuite&,
                                     const timings::TestTimings* timings,
                                     const std::vector<std::string>& atoms) {
  std::unique_ptr<timings::Sorter> sorter;
  if (timings != nullptr) {
    // The timings outlive this call, and the sorter does not.
    sorter = std::make_unique<timings::ByWeight>(
        atoms, [timings](std::string_view atom) -> base::Result<int64_t> {
          return timings->TimeFor(atom);
        });
  } else {
    sorter = std::make_unique<timings::Alphabetical>(atoms);
  }
  base::Result<std::vector<timings::WeightedItem>> sorted = sorter->SortedItems();
  // Returning before atoms_ is touched keeps the earlier list usable after a failed sort.
  if (!sorted.ok()) return sorted.error();
  std::vector<std::string> ordered;
  ordered.reserve(sorted->size());
  for (timings::WeightedItem& item : *sorted) ordered.push_back(std::move(item.item));
  atoms_ = std::move(ordered);
  return nullptr;
}

suiterunner::RunOutcome PartitionRunner::Run(const base::Context& ctx, testsuite::Testsuite& suite,
                                             int64_t attempt) {
  auto [span_ctx, finish] = observability::StartSpan(ctx, "strategies: run: local");
  observability::SetSpanSampledIn(span_ctx);
  const auto start = clock_();

  suiterunner::RunOutcome out;
  std::vector<base::Error> errs;
  const size_t size = static_cast<size_t>(partition_size_);
  for (size_t from = 0; from < atoms_.size(); from += size) {
    // With 25000 atoms and a size of 10000 the slices are 0-10000, 10000-20000 and 20000-25000;
    // min cuts the last one to the 5000 left, so the end never passes that of atoms_.
    const size_t to = from + std::min(size, atoms_.size() - from);
    const std::vector<std::string> partition(atoms_.begin() + from, atoms_.begin() + to);
    testsuite::AtomsRun ran =
        testsuite::RunTestAtoms(span_ctx, logger_, *fs_, suite, partition, attempt);
    out.results.Append(ran.results);
    // The results are already appended, so a failing partition still contributes the tests it did
    // report, and the loop goes on to the next one.
    if (ran.err) errs.push_back(ran.err);
  }
  out.atoms = atoms_;
  out.err = base::Join(std::move(errs));

  observability::SetSpanAttribute(
      span_ctx, "com.tarnwick.info",
      observability::Fields{{"partition_size", partition_size_},
                            {"test_count", static_cast<int64_t>(atoms_.size())}});
  logger_.Infof("Ran {} test atoms in {}\n", atoms_.size(), Elapsed(clock_, start));
  finish(out.err);
  return out;
}

suiterunner::RunOutcome AnalyticsRun::Run(const base::Context& ctx, testsuite::Testsuite& suite,
                                          int64_t attempt) {
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  const auto start = clock_();
  suiterunner::RunOutcome out = runner_->Run(ctx, suite, attempt);
  // The second reading comes before any analytics work, so wall covers the wrapped Run alone.
  const std::chrono::nanoseconds wall = clock_() - start;
  if (client_) {
    // The total is cut to whole milliseconds after summing: 1500.999 ms and 750.999 ms give 2251,
    // not 2250.
    client_->SetProperty(
        {{"total_run_time_ms",
          static_cast<int64_t>(duration_cast<milliseconds>(out.results.TotalTime()).count())},
         {"estimated_selected_test_cases", static_cast<int64_t>(out.results.size())},
         {"testsuite_run_command_duration_ms",
          static_cast<int64_t>(duration_cast<milliseconds>(wall).count())}});
  }
  return out;
}

}  // namespace strategies
