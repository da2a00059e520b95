// Runs a callable when the scope ends, on every way out (release of a context, a closing log
// line).
#pragma once

#include <utility>

namespace base {

template <typename F>
class Defer {
 public:
  explicit Defer(F f) : f_(std::move(f)) {}
  ~Defer() { f_(); }
  Defer(const Defer&) = delete;
  Defer& operator=(const Defer&) = delete;

 private:
  F f_;
};

}  // namespace base
