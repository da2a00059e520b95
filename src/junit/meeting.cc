#include "junit/meeting.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <thread>

namespace junit {
namespace {

// Spinning costs about 20 ns per round here; the most is about 40 microseconds, enough to cover
// the time a busy peer needs to produce or take one test case.
constexpr int kMinSpins = 8;
constexpr int kMaxSpins = 2048;
// A yield costs about a microsecond when nobody else wants the core.
constexpr int kYields = 64;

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

void Meeting::WakeIfAsleep(uint32_t old) {
  if (old & (kConsumerAsleep | kProducerAsleep)) {
    syscall(SYS_futex, Addr(&word_), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
  }
}

uint32_t Meeting::Set(uint32_t bits) {
  const uint32_t old = word_.fetch_or(bits, std::memory_order_acq_rel);
  WakeIfAsleep(old);
  return old;
}

uint32_t Meeting::Clear(uint32_t bits) {
  const uint32_t old = word_.fetch_and(~bits, std::memory_order_acq_rel);
  WakeIfAsleep(old);
  return old;
}

bool Meeting::SpinWhile(uint32_t seen, int* budget) const {
  for (int i = 0; i < *budget; ++i) {
    if (word_.load(std::memory_order_acquire) != seen) {
      if (*budget < kMaxSpins) *budget = std::min(kMaxSpins, *budget * 2);
      return true;
    }
    CpuRelax();
  }
  // On a loaded machine the peer may be waiting for this very core: let it run, a while before
  // paying for a sleep and a wake-up in the kernel. Spinning did not help, so its budget shrinks.
  if (*budget > kMinSpins) *budget = std::max(kMinSpins, *budget / 2);
  for (int i = 0; i < kYields; ++i) {
    std::this_thread::yield();
    if (word_.load(std::memory_order_acquire) != seen) return true;
  }
  return false;
}

void Meeting::Sleep(uint32_t seen, uint32_t asleep, std::chrono::nanoseconds timeout) {
  uint32_t expected = seen;
  // Marking ourselves asleep fails when the state moved on: then there is no need to sleep.
  if (!word_.compare_exchange_strong(expected, seen | asleep, std::memory_order_acq_rel)) return;
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(timeout);
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(secs.count());
  ts.tv_nsec = static_cast<long>((timeout - secs).count());
  syscall(SYS_futex, Addr(&word_), FUTEX_WAIT_PRIVATE, seen | asleep, &ts, nullptr, 0);
  word_.fetch_and(~asleep, std::memory_order_acq_rel);
}

}  // namespace junit
