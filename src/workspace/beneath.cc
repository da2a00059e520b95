#include "workspace/beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <deque>
#include <string>
#include <vector>

#include "base/eintr.h"

namespace workspace {

int UniqueFd::Reset() {
  int err = 0;
  if (fd_ >= 0 && close(fd_) != 0) err = errno;  // never retry close: the fd is gone anyway
  fd_ = -1;
  return err;
}

namespace {

// Set once the kernel has answered ENOSYS: no use asking again.
std::atomic<bool> openat2_missing{false};

int Openat2(int dir_fd, const std::string& path, int flags) {
  open_how how{};
  how.flags = static_cast<uint64_t>(flags);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const long fd = base::RetryOnEintr(
      [&] { return syscall(SYS_openat2, dir_fd, path.c_str(), &how, sizeof(how)); });
  return fd < 0 ? -errno : static_cast<int>(fd);
}

// Appends the elements of path to the front of pending, in order; empty and "." elements are
// dropped.
void PushFrontElements(std::string_view path, std::deque<std::string>& pending) {
  std::vector<std::string> elements;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view element = path.substr(start, end - start);
    if (!element.empty() && element != ".") elements.emplace_back(element);
    start = end + 1;
  }
  for (auto it = elements.rbegin(); it != elements.rend(); ++it) pending.push_front(*it);
}

// The target of the symbolic link that fd (opened with O_PATH|O_NOFOLLOW) refers to.
int ReadLink(int fd, std::string& target) {
  std::string buf(256, '\0');
  while (true) {
    ssize_t n = readlinkat(fd, "", buf.data(), buf.size());
    if (n < 0) return -errno;
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      target = std::move(buf);
      return 0;
    }
    buf.resize(buf.size() * 2);
  }
}

int OpenAt(int dir_fd, const char* name, int flags) {
  const int fd = base::RetryOnEintr([&] { return openat(dir_fd, name, flags); });
  return fd < 0 ? -errno : fd;
}

// Resolves one element at a time with O_NOFOLLOW, so the kernel never follows a link or ".."
// on our behalf. Directories passed through stay open on a stack: ".." pops it, and popping
// past dir_fd is an escape.
int WalkBeneath(int dir_fd, std::string_view path, int flags) {
  if (path.empty()) return -ENOENT;
  if (path.front() == '/') return -EXDEV;
  std::deque<std::string> pending;
  PushFrontElements(path, pending);
  std::vector<UniqueFd> stack;
  int hops = 0;
  const bool want_path = (flags & O_PATH) != 0;
  while (!pending.empty()) {
    std::string name = std::move(pending.front());
    pending.pop_front();
    const int cur = stack.empty() ? dir_fd : stack.back().get();
    if (name == "..") {
      if (stack.empty()) return -EXDEV;
      stack.pop_back();
      continue;
    }
    UniqueFd fd(OpenAt(cur, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return fd.get();
    struct stat st;
    if (fstat(fd.get(), &st) != 0) return -errno;
    if (S_ISLNK(st.st_mode)) {
      if (++hops > kMaxSymlinkHops) return -ELOOP;
      std::string target;
      if (int err = ReadLink(fd.get(), target); err != 0) return err;
      if (target.empty()) return -ENOENT;
      // Absolute targets are escapes even when they name a place inside the directory: the
      // kernel's beneath-resolution treats them the same way.
      if (target.front() == '/') return -EXDEV;
      PushFrontElements(target, pending);
      continue;
    }
    if (!pending.empty()) {
      if (!S_ISDIR(st.st_mode)) return -ENOTDIR;
      stack.push_back(std::move(fd));
      continue;
    }
    // The last element, and not a link.
    if (want_path) {
      if ((flags & O_DIRECTORY) != 0 && !S_ISDIR(st.st_mode)) return -ENOTDIR;
      return fd.Release();
    }
    int opened = OpenAt(cur, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
    if (opened != -ELOOP) return opened;
    // It was replaced by a link since we looked: resolve the element again.
    if (++hops > kMaxSymlinkHops) return -ELOOP;
    pending.push_front(std::move(name));
  }
  // The path ended on a directory reached through ".." or a link to ".".
  return OpenAt(stack.empty() ? dir_fd : stack.back().get(), ".", flags | O_CLOEXEC);
}

}  // namespace

int OpenBeneath(int dir_fd, std::string_view path, int flags, Resolver resolver) {
  flags |= O_CLOEXEC;
  if (resolver == Resolver::kAuto && !openat2_missing.load(std::memory_order_relaxed)) {
    if (path.empty()) return -ENOENT;
    const std::string p(path);
    int fd = -EAGAIN;
    // EAGAIN: a concurrent rename made the kernel unsure that ".." stayed beneath; it asks us
    // to retry.
    for (int attempt = 0; attempt < 3 && fd == -EAGAIN; ++attempt) fd = Openat2(dir_fd, p, flags);
    switch (fd) {
      case -ENOSYS:
        openat2_missing.store(true, std::memory_order_relaxed);
        break;
      case -EPERM:   // a seccomp policy that refuses unknown system calls, or a real EPERM:
      case -EINVAL:  // resolve flags this kernel does not know; the walk tells them apart
      case -E2BIG:
      case -EAGAIN:
        break;
      default:
        return fd;
    }
  }
  return WalkBeneath(dir_fd, path, flags);
}

bool Openat2Available() {
  if (openat2_missing.load(std::memory_order_relaxed)) return false;
  int fd = Openat2(AT_FDCWD, ".", O_PATH | O_CLOEXEC);
  if (fd >= 0) {
    close(fd);
    return true;
  }
  if (fd == -ENOSYS) openat2_missing.store(true, std::memory_order_relaxed);
  return false;
}

}  // namespace workspace
