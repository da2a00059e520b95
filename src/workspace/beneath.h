// Opening paths confined beneath a directory descriptor. Nothing outside the directory is ever
// opened, read or stat-ed: not by "..", not as an absolute path, not through a symbolic link
// (links are followed only while they stay beneath the directory).
#pragma once

#include <string_view>

namespace workspace {

// Owns a file descriptor and closes it once.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = other.Release();
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the descriptor; returns close's errno or 0.
  int Reset();

 private:
  int fd_ = -1;
};

enum class Resolver {
  kAuto,  // openat2 with RESOLVE_BENEATH where the kernel allows it, else kWalk
  kWalk,  // walk the path one component at a time, resolving symbolic links here
};

// Maximum number of symbolic links followed while resolving one path (the kernel's limit).
inline constexpr int kMaxSymlinkHops = 40;

// Opens the relative path beneath dir_fd with open(2) flags (O_CLOEXEC is added; O_CREAT is
// not supported). Symbolic links are followed, the last one included. Returns the descriptor,
// or -errno: -EXDEV when the path would leave the directory, -ELOOP after kMaxSymlinkHops links,
// -ENOENT for the empty path.
int OpenBeneath(int dir_fd, std::string_view path, int flags, Resolver resolver);

// Whether this kernel (and its seccomp policy) lets the process use openat2.
bool Openat2Available();

}  // namespace workspace
