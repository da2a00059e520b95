#include "process/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <vector>

namespace process {

namespace {

std::atomic<int> g_received{0};
// Written once by InstallSignalHandlers before the handlers exist; read by the handler.
std::atomic<int> g_wake_read{-1};
std::atomic<int> g_wake_write{-1};

static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free int");

std::mutex g_groups_mu;
std::vector<pid_t>& Groups() {
  static std::vector<pid_t> groups;
  return groups;
}

// Async-signal-safe: an atomic store and one write. The byte is the signal's number, so a
// SIGINT followed by a SIGTERM is forwarded as both.
extern "C" void OnSignal(int sig) {
  const int saved_errno = errno;
  int none = 0;
  g_received.compare_exchange_strong(none, sig);
  const int fd = g_wake_write.load();
  if (fd >= 0) {
    const unsigned char byte = static_cast<unsigned char>(sig);
    // A full pipe already holds wake-ups enough; a failed write loses nothing.
    [[maybe_unused]] ssize_t n;
    do {
      n = ::write(fd, &byte, 1);
    } while (n < 0 && errno == EINTR);
  }
  errno = saved_errno;
}

}  // namespace

base::Error InstallSignalHandlers() {
  static std::mutex install_mu;
  std::lock_guard<std::mutex> lock(install_mu);
  if (g_wake_read.load() >= 0) return nullptr;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    return base::ErrnoError("create signal pipe", errno);
  }
  g_wake_read.store(fds[0]);
  g_wake_write.store(fds[1]);
  struct sigaction sa = {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  // Restarted calls keep the rest of the program unaware of the signal until its next step;
  // poll is never restarted, so a waiting command loop still wakes up.
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGINT, SIGTERM}) {
    if (::sigaction(sig, &sa, nullptr) != 0)
      return base::ErrnoError("install signal handler", errno);
  }
  return nullptr;
}

int ReceivedSignal() { return g_received.load(); }

int SignalWakeFd() { return g_wake_read.load(); }

void AddRunningGroup(pid_t pgid) {
  std::lock_guard<std::mutex> lock(g_groups_mu);
  Groups().push_back(pgid);
}

void RemoveRunningGroup(pid_t pgid) {
  std::lock_guard<std::mutex> lock(g_groups_mu);
  auto& groups = Groups();
  groups.erase(std::remove(groups.begin(), groups.end(), pgid), groups.end());
}

void ForwardReceivedSignals() {
  const int fd = g_wake_read.load();
  if (fd < 0) return;
  unsigned char buf[64];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // EAGAIN: drained
    std::lock_guard<std::mutex> lock(g_groups_mu);
    for (ssize_t i = 0; i < n; ++i) {
      for (pid_t pgid : Groups()) ::kill(-pgid, buf[i]);
    }
  }
}

}  // namespace process
