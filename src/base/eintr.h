// Retrying system calls that a signal interrupted before they did anything.
#pragma once

#include <cerrno>

namespace base {

// Calls fn (a system call returning -1 and setting errno on failure) until it does not fail with
// EINTR, and returns its last result; errno is that of the last call. Never wrap close(2): a
// descriptor whose close was interrupted is already released.
//
//   ssize_t n = base::RetryOnEintr([&] { return ::read(fd, buf, size); });
template <typename Fn>
auto RetryOnEintr(Fn&& fn) -> decltype(fn()) {
  for (;;) {
    auto result = fn();
    if (!(result == -1 && errno == EINTR)) return result;
  }
}

}  // namespace base
