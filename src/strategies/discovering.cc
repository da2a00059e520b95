/*
 * Runs the suite's discover command inside a trace span and reports the atom count and the elapsed
 * time on success and failure alike, then hands the command's result back untouched.
 */
#include "strategies/discovering.h"

#include <chrono>
#include <cstdint>

#include "observability/observability.h"
#include "testsuite/exec.h"

namespace strategies {

base::Result<std::vector<std::string>> Discoverer::Discover(const base::Context& ctx,
                                                            testsuite::Testsuite& suite) {
  auto [span_ctx, finish] = observability::StartSpan(ctx, "strategies: discover");
  observability::SetSpanSampledIn(span_ctx);
  const auto start = clock_();
  logger_.Infof("Discovering...");

  base::Result<std::vector<std::string>> atoms =
      testsuite::RunDiscover(span_ctx, logger_, *fs_, suite);
  // A failed result holds no list to read, so it counts as 0 atoms in the span and summary below.
  const size_t count = atoms.ok() ? atoms->size() : 0;
  if (atoms.ok() && logger_.Enabled(console::Level::kDebug)) {
    for (const std::string& atom : *atoms) logger_.Debugf("Discovered {}", atom);
  }

  observability::SetSpanAttribute(
      span_ctx, "com.tarnwick.info",
      observability::Fields{{"discovered_count", static_cast<int64_t>(count)}});
  logger_.Infof("Discovered {} test atoms in {}\n", count, Elapsed(clock_, start));
  finish(atoms.error());
  return atoms;
}

}  // namespace strategies
