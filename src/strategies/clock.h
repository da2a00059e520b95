// The clock the strategies measure elapsed time and time budgets with; tests substitute their own
// so that nothing waits.
#pragma once

#include <chrono>
#include <functional>

namespace strategies {

using Clock = std::function<std::chrono::steady_clock::time_point()>;

// The monotonic clock of the machine.
inline Clock SteadyClock() { return [] { return std::chrono::steady_clock::now(); }; }

}  // namespace strategies
