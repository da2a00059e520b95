// Where the scanner's producer and consumer threads meet: one word of state in a cache line of
// its own, so that a hand-off moves as few cache lines between the two cores as possible. Each
// side spins briefly on the word before it sleeps in the kernel (with a timeout, so that it can
// look at its context now and then); a side that changes the word wakes the other only when that
// one sleeps, so a hand-off between two busy threads costs no system call.
//
//   for (;;) {
//     const uint32_t s = meeting.Load();
//     if (s & Meeting::kCase) break;
//     if (meeting.SpinWhile(s, &spins)) continue;
//     if (ctx.Done()) ...;
//     meeting.Sleep(s, Meeting::kConsumerAsleep, timeout);
//   }
//
// Thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace junit {

class alignas(64) Meeting {
 public:
  enum : uint32_t {
    kCase = 1,    // a case waits in the hand-off slot
    kErrors = 2,  // the error queue is not empty
    kClosed = 4,  // the producer has finished
    kStop = 8,    // the consumer wants the producer to stop
    kConsumerAsleep = 16,
    kProducerAsleep = 32,
  };

  Meeting() = default;
  Meeting(const Meeting&) = delete;
  Meeting& operator=(const Meeting&) = delete;

  uint32_t Load() const { return word_.load(std::memory_order_acquire); }

  // Set or clear bits, waking a sleeper; they return the state before the change.
  uint32_t Set(uint32_t bits);
  uint32_t Clear(uint32_t bits);

  // Spins while the state is seen; true when it changed within the spinning budget. Each side
  // keeps its own budget: it shrinks when spinning does not pay (a peer that is slow, or that
  // waits for this very core on a loaded machine) and grows again when it does.
  bool SpinWhile(uint32_t seen, int* budget) const;
  static constexpr int kInitialSpinBudget = 256;

  // Sleeps while the state is seen, for at most timeout, with asleep marked in the word so that
  // a change wakes it. May return early; the caller re-checks.
  void Sleep(uint32_t seen, uint32_t asleep, std::chrono::nanoseconds timeout);

 private:
  void WakeIfAsleep(uint32_t old);

  std::atomic<uint32_t> word_{0};
};

}  // namespace junit
