/*
 * Feeds bytes to a pulling reader from a file descriptor or from memory. Each Read continues where
 * the last one stopped, with the position kept by the descriptor or by the shrinking view.
 */
#include "xml/source.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "base/eintr.h"

namespace xml {

FdSource::~FdSource() {
  if (owns_ && fd_ >= 0) ::close(fd_);
}

base::Result<std::unique_ptr<FdSource>> FdSource::Open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::ErrnoError("open " + path, errno);
  return std::make_unique<FdSource>(fd, path, true);
}

base::Result<size_t> FdSource::Read(char* buf, size_t n) {
  const ssize_t got = base::RetryOnEintr([&] { return ::read(fd_, buf, n); });
  if (got < 0) return base::ErrnoError("read " + name_, errno);
  return static_cast<size_t>(got);
}

base::Result<size_t> StringSource::Read(char* buf, size_t n) {
  const size_t take = n < data_.size() ? n : data_.size();
  if (take > 0) std::memcpy(buf, data_.data(), take);
  // With 5 bytes left and n = 3, successive reads return 3, 2 and 0.
  data_.remove_prefix(take);
  return take;
}

}  // namespace xml
