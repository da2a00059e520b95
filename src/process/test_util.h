// Test helpers: watching a process group from /proc.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <iterator>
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
    std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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
