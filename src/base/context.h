// Cancellation, deadlines and request-scoped values, passed first to every operation that may
// wait. A Context is a cheap handle (shared pointer); copies observe the same state.
//
// Cancellation is polled (Done/Err) and awaited (SleepFor); nothing is interrupted.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "base/error.h"

namespace base {

// Err() of a context that was cancelled / whose deadline passed.
extern const Error kCanceled;          // "context canceled"
extern const Error kDeadlineExceeded;  // "context deadline exceeded"

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // The root context: never cancelled, no deadline, no values.
  static Context Background();

  // True once this context or an ancestor (up to a WithoutCancel boundary) is cancelled or
  // past its deadline.
  bool Done() const { return !Err().ok(); }

  // Null while not done; kCanceled or kDeadlineExceeded afterwards (the first that happened).
  Error Err() const;

  // The earliest deadline of this context and its ancestors, if any.
  std::optional<Clock::time_point> Deadline() const;

  // Waits for d or until the context is done, whichever is first. Returns Err() at the end.
  Error SleepFor(std::chrono::nanoseconds d) const;

  // Request-scoped values keyed by the address of a tag object.
  std::shared_ptr<const void> Value(const void* key) const;
  Context WithValue(const void* key, std::shared_ptr<const void> value) const;

  struct State;

 private:
  explicit Context(std::shared_ptr<State> state) : state_(std::move(state)) {}
  friend std::pair<Context, std::function<void()>> WithCancel(const Context&);
  friend std::pair<Context, std::function<void()>> WithDeadline(const Context&,
                                                               Clock::time_point);
  friend Context WithoutCancel(const Context&);

  std::shared_ptr<State> state_;
};

using CancelFunc = std::function<void()>;

// A child that is done when cancel is called or the parent is done. Calling cancel more than once
// is harmless.
std::pair<Context, CancelFunc> WithCancel(const Context& parent);

// A child that is also done at the deadline (Err: kDeadlineExceeded).
std::pair<Context, CancelFunc> WithDeadline(const Context& parent,
                                            Context::Clock::time_point deadline);
std::pair<Context, CancelFunc> WithTimeout(const Context& parent, std::chrono::nanoseconds d);

// A child that keeps the parent's values but is never cancelled and has no deadline.
Context WithoutCancel(const Context& parent);

}  // namespace base
