#include "console/writer.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace console {

namespace {
// A partial write lets another thread's bytes in between; serialising per descriptor keeps every
// call whole even when several FdWriter objects share a descriptor.
std::mutex& LockFor(int fd) {
  static std::mutex locks[16];
  return locks[static_cast<unsigned>(fd) % 16];
}
}  // namespace

void FdWriter::Write(std::string_view data) {
  std::lock_guard<std::mutex> lock(LockFor(fd_));
  while (!data.empty()) {
    const ssize_t n = ::write(fd_, data.data(), data.size());
    if (n > 0) {
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A non-blocking descriptor inherited from the caller: wait until it drains instead of
      // spinning or losing the line.
      pollfd pfd{fd_, POLLOUT, 0};
      if (::poll(&pfd, 1, -1) >= 0 || errno == EINTR) continue;
    }
    return;
  }
}

void BufferWriter::Write(std::string_view data) {
  std::lock_guard<std::mutex> lock(mu_);
  contents_.append(data);
}

std::string BufferWriter::Contents() const {
  std::lock_guard<std::mutex> lock(mu_);
  return contents_;
}

}  // namespace console
