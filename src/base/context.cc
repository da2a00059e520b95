/*
 * Keeps contexts as a chain of shared states, each pointing only to its parent. Nothing is pushed
 * down to children: Err and Deadline walk upwards on every call and stop after a detached state,
 * while Value walks the whole chain. Cancel marks one state and then wakes every sleeper in the
 * process, and each sleeper rechecks its own chain.
 */
#include "base/context.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace base {

const Error kCanceled = Error::New("context canceled");
const Error kDeadlineExceeded = Error::New("context deadline exceeded");

struct Context::State {
  std::shared_ptr<State> parent;
  bool detached = false;  // WithoutCancel: stop looking at the parent's cancellation
  std::optional<Clock::time_point> deadline;
  const void* key = nullptr;
  std::shared_ptr<const void> value;

  mutable std::mutex mu;
  Error err;  // set once, by cancel or the deadline
  std::atomic<bool> cancelled{false};
};

namespace {
// Sleepers wait on one process-wide condition variable; cancellation is rare, so a broadcast on
// every cancel is cheaper than tracking waiters per context.
std::mutex g_wait_mu;
std::condition_variable g_wait_cv;

void Cancel(const std::shared_ptr<Context::State>& state, const Error& err) {
  {
    std::lock_guard<std::mutex> lock(state->mu);
    // The first cancel wins; a later one leaves err as it is and wakes nobody.
    if (state->cancelled.load()) return;
    // A deadline that already passed stays the reason, as if it had fired on time.
    const bool expired = state->deadline && Context::Clock::now() >= *state->deadline;
    state->err = expired ? kDeadlineExceeded : err;
    state->cancelled.store(true);
  }
  // Taken only after state->mu is released, because SleepFor holds g_wait_mu while Err locks a
  // state's mu, and nesting them the other way round could deadlock. Holding it also keeps the
  // broadcast from falling between a sleeper's check and its wait.
  std::lock_guard<std::mutex> lock(g_wait_mu);
  g_wait_cv.notify_all();
}
}  // namespace

Context Context::Background() { return Context(std::make_shared<State>()); }

Error Context::Err() const {
  const auto now = Clock::now();
  for (const State* s = state_.get(); s != nullptr; s = s->parent.get()) {
    if (s->cancelled.load()) {
      // Cancel sets err before cancelled under this lock, so err is filled in here.
      std::lock_guard<std::mutex> lock(s->mu);
      return s->err;
    }
    if (s->deadline && now >= *s->deadline) return kDeadlineExceeded;
    if (s->detached) break;
  }
  return nullptr;
}

std::optional<Context::Clock::time_point> Context::Deadline() const {
  std::optional<Clock::time_point> earliest;
  for (const State* s = state_.get(); s != nullptr; s = s->parent.get()) {
    if (s->deadline && (!earliest || *s->deadline < *earliest)) earliest = s->deadline;
    if (s->detached) break;
  }
  return earliest;
}

Error Context::SleepFor(std::chrono::nanoseconds d) const {
  const auto until = Clock::now() + d;
  std::unique_lock<std::mutex> lock(g_wait_mu);
  while (true) {
    // Checked before the time, so a context that is already done returns its error even when d is
    // zero. Spurious wakes and cancels of unrelated contexts just go round again.
    if (Error err = Err()) return err;
    auto now = Clock::now();
    if (now >= until) return nullptr;
    auto wake = until;
    // With d of 1h and a deadline 1ms away, the wait ends at 1ms and the next Err reports the
    // deadline.
    if (auto dl = Deadline(); dl && *dl < wake) wake = *dl;
    g_wait_cv.wait_until(lock, wake);
  }
}

std::shared_ptr<const void> Context::Value(const void* key) const {
  for (const State* s = state_.get(); s != nullptr; s = s->parent.get()) {
    // The nearest state with the key wins, so a child can shadow its parent's value.
    if (s->key == key) return s->value;
  }
  return nullptr;
}

Context Context::WithValue(const void* key, std::shared_ptr<const void> value) const {
  auto state = std::make_shared<State>();
  state->parent = state_;
  state->key = key;
  state->value = std::move(value);
  return Context(std::move(state));
}

std::pair<Context, CancelFunc> WithCancel(const Context& parent) {
  auto state = std::make_shared<Context::State>();
  state->parent = parent.state_;
  // The callable shares ownership of the state, so it works even after the Context handles are
  // gone.
  CancelFunc cancel = [state] { Cancel(state, kCanceled); };
  return {Context(state), std::move(cancel)};
}

std::pair<Context, CancelFunc> WithDeadline(const Context& parent,
                                            Context::Clock::time_point deadline) {
  auto state = std::make_shared<Context::State>();
  state->parent = parent.state_;
  state->deadline = deadline;
  CancelFunc cancel = [state] { Cancel(state, kCanceled); };
  return {Context(state), std::move(cancel)};
}

std::pair<Context, CancelFunc> WithTimeout(const Context& parent, std::chrono::nanoseconds d) {
  return WithDeadline(parent, Context::Clock::now() +
                                  std::chrono::duration_cast<Context::Clock::duration>(d));
}

Context WithoutCancel(const Context& parent) {
  auto state = std::make_shared<Context::State>();
  state->parent = parent.state_;
  state->detached = true;
  return Context(std::move(state));
}

}  // namespace base
