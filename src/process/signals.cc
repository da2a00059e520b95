#include "process/signals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace process {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<int> g_received{0};
// Written once by InstallSignalHandlers before the handlers exist; read by the handler.
std::atomic<int> g_wake_write{-1};

static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free int");

std::mutex g_groups_mu;
std::vector<pid_t>& Groups() {
  static std::vector<pid_t> groups;
  return groups;
}

// Held while callbacks run, so that a SignalCallback's destructor waits for its call.
std::mutex g_callbacks_mu;
bool g_callbacks_ran = false;
uint64_t g_next_callback = 1;
std::map<uint64_t, std::function<void()>>& Callbacks() {
  static std::map<uint64_t, std::function<void()>> callbacks;
  return callbacks;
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

void RunCallbacks() {
  std::lock_guard<std::mutex> lock(g_callbacks_mu);
  if (g_callbacks_ran) return;
  g_callbacks_ran = true;
  for (auto& [id, f] : Callbacks()) f();
  Callbacks().clear();
}

// Lives as long as the program: forwards each signal to the running commands' groups, then
// runs the callbacks once.
void Watch(int wake_read) {
  for (;;) {
    pollfd p = {wake_read, POLLIN, 0};
    if (::poll(&p, 1, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    unsigned char buf[64];
    const ssize_t n = ::read(wake_read, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return;
    {
      std::lock_guard<std::mutex> lock(g_groups_mu);
      for (ssize_t i = 0; i < n; ++i) {
        for (pid_t pgid : Groups()) ::kill(-pgid, buf[i]);
      }
    }
    RunCallbacks();
  }
}

}  // namespace

base::Error InstallSignalHandlers() {
  static std::mutex install_mu;
  std::lock_guard<std::mutex> lock(install_mu);
  if (g_wake_write.load() >= 0) return nullptr;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    return base::ErrnoError("create signal pipe", errno);
  }
  try {
    std::thread(Watch, fds[0]).detach();
  } catch (const std::system_error& e) {
    ::close(fds[0]);
    ::close(fds[1]);
    return base::ErrnoError("start signal watcher", e.code().value());
  }
  g_wake_write.store(fds[1]);
  struct sigaction sa = {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  // Restarted calls keep the rest of the program unaware of the signal until its next step;
  // the watcher's poll is never restarted, so it wakes up.
  sa.sa_flags = SA_RESTART;
  for (int sig : kSignals) {
    if (::sigaction(sig, &sa, nullptr) != 0)
      return base::ErrnoError("install signal handler", errno);
  }
  return nullptr;
}

int ReceivedSignal() { return g_received.load(); }

SignalCallback::SignalCallback(std::function<void()> on_signal) {
  std::unique_lock<std::mutex> lock(g_callbacks_mu);
  if (!g_callbacks_ran) {
    id_ = g_next_callback++;
    Callbacks().emplace(id_, std::move(on_signal));
    return;
  }
  lock.unlock();
  on_signal();
}

SignalCallback::~SignalCallback() {
  if (id_ == 0) return;
  std::lock_guard<std::mutex> lock(g_callbacks_mu);
  Callbacks().erase(id_);
}

void AddRunningGroup(pid_t pgid) {
  std::lock_guard<std::mutex> lock(g_groups_mu);
  Groups().push_back(pgid);
}

void RemoveRunningGroup(pid_t pgid) {
  std::lock_guard<std::mutex> lock(g_groups_mu);
  auto& groups = Groups();
  groups.erase(std::remove(groups.begin(), groups.end(), pgid), groups.end());
}

}  // namespace process
