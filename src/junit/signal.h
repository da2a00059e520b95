// A wake-up word shared by one waiting thread and the threads that wake it: the primitive under
// the scanner's hand-off. A waiter reads the word, checks its condition, and waits for the word
// to change; whoever changes the condition bumps the word afterwards. Waiting spins briefly before
// it sleeps in the kernel, so a hand-off between two busy threads costs no system call, and a
// sleep has a timeout so that the waiter can poll things nobody bumps for (a context).
//
//   for (;;) {
//     uint32_t seen = signal.Load();
//     if (ready()) break;
//     signal.Wait(seen, std::chrono::milliseconds(20));
//   }
//
// Thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace junit {

class Signal {
 public:
  Signal() = default;
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;

  uint32_t Load() const { return word_.load(std::memory_order_seq_cst); }

  // Changes the word and wakes every waiter. Issues a system call only when someone sleeps.
  void Bump();

  // Returns once the word differs from seen, after timeout, or spuriously; the caller re-checks
  // its condition in every case.
  void Wait(uint32_t seen, std::chrono::nanoseconds timeout);

 private:
  std::atomic<uint32_t> word_{0};
  std::atomic<uint32_t> sleepers_{0};
};

}  // namespace junit
