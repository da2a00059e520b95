#include "junit/signal.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <thread>

namespace junit {
namespace {

// Enough to cover the time a busy peer needs to produce or take one test case, short enough not
// to burn a shared core while the peer is stuck in a long text run.
constexpr int kSpins = 4000;
constexpr int kYields = 4;

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield" ::: "memory");
#endif
}

// std::atomic<uint32_t> is a plain 32-bit word on Linux, which is what the futex calls need.
uint32_t* Addr(std::atomic<uint32_t>* word) { return reinterpret_cast<uint32_t*>(word); }

}  // namespace

void Signal::Bump() {
  word_.fetch_add(1, std::memory_order_seq_cst);
  // Paired with the increment of sleepers_ before FUTEX_WAIT: either the sleeper's futex sees the
  // new word, or this load sees the sleeper.
  if (sleepers_.load(std::memory_order_seq_cst) != 0) {
    syscall(SYS_futex, Addr(&word_), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
  }
}

void Signal::Wait(uint32_t seen, std::chrono::nanoseconds timeout) {
  for (int i = 0; i < kSpins; ++i) {
    if (word_.load(std::memory_order_acquire) != seen) return;
    CpuRelax();
  }
  // On a loaded machine the peer may be waiting for this very core.
  for (int i = 0; i < kYields; ++i) {
    std::this_thread::yield();
    if (word_.load(std::memory_order_acquire) != seen) return;
  }
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(timeout);
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(secs.count());
  ts.tv_nsec = static_cast<long>((timeout - secs).count());
  sleepers_.fetch_add(1, std::memory_order_seq_cst);
  syscall(SYS_futex, Addr(&word_), FUTEX_WAIT_PRIVATE, seen, &ts, nullptr, 0);
  sleepers_.fetch_sub(1, std::memory_order_seq_cst);
}

}  // namespace junit
