// Test helpers: watching a process group from /proc.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>

namespace process::testing {

// Processes of the group that have not ended (zombies waiting for a reaper count as ended); -1
// when /proc cannot be read.
inline int LiveInGroup(pid_t pgid) {
  int live = 0;
  DIR* d = ::opendir("/proc");
  if (d == nullptr) return -1;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    // A plain read: a process that ends between the open and the read fails it with ESRCH,
    // which a stream buffer throws past the stream.
    std::string stat;
    const int fd = ::open((std::string("/proc/") + e->d_name + "/stat").c_str(), O_RDONLY);
    if (fd < 0) continue;
    char buf[1024];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    if (n > 0) stat.assign(buf, static_cast<size_t>(n));
    const size_t paren = stat.rfind(')');
    if (paren == std::string::npos) continue;
    std::istringstream fields(stat.substr(paren + 1));
    std::string state;
    pid_t ppid = 0, pgrp = 0;
    if (fields >> state >> ppid >> pgrp && pgrp == pgid && state != "Z") ++live;
  }
  ::closedir(d);
  return live;
}

// Whether the group has no live process left within limit (polled every 20 ms).
inline bool WaitGroupGone(pid_t pgid, std::chrono::steady_clock::duration limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  do {
    if (LiveInGroup(pgid) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

}  // namespace process::testing
