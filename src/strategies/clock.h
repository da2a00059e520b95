// The clock the strategies measure elapsed time and time budgets with; tests substitute their own
// so that nothing waits.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "base/duration.h"

namespace strategies {

using Clock = std::function<std::chrono::steady_clock::time_point()>;

// The monotonic clock of the machine.
inline Clock SteadyClock() {
  return [] { return std::chrono::steady_clock::now(); };
}

// The time since start, rounded to the millisecond, as console messages print it ("1.5s").
inline std::string Elapsed(const Clock& clock, std::chrono::steady_clock::time_point start) {
  return base::FormatDuration(base::RoundDuration(clock() - start, std::chrono::milliseconds(1)));
}

}  // namespace strategies
