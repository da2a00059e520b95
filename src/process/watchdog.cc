#include "process/watchdog.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <mutex>

namespace process {

namespace {

// One message on the channel; a sequenced-packet socket keeps each whole.
struct Record {
  int32_t op;
  int32_t pgid;
};
constexpr int32_t kGuard = 1;
constexpr int32_t kLeave = 2;

// In the watchdog the channel is moved to this descriptor and every other one above 2 is closed.
constexpr int kChannelFd = 3;
// How often the watchdog forgets groups that have no process left. A group id can only be
// reused once its group is empty, and the pid allocator has to go all the way round to reach it
// again, so a check every second leaves no practical window.
constexpr int kPruneMs = 1000;
// Time the groups get to end on SIGTERM before SIGKILL.
constexpr int kKillGraceMs = 1000;
constexpr int kKillPollMs = 20;
// Groups with processes at one time; more are not guarded.
constexpr size_t kMaxGroups = 8192;

std::mutex g_mu;
int g_channel = -1;
pid_t g_owner = 0;  // the process that started the watchdog; a fork of it has none of its own
pid_t g_watchdog = -1;

// ---- The watchdog: after fork, only async-signal-safe calls --------------------------------

pid_t g_groups[kMaxGroups];

void SleepMs(int ms) {
  timespec ts = {0, static_cast<long>(ms) * 1000000L};
  while (::nanosleep(&ts, &ts) < 0 && errno == EINTR) {
  }
}

size_t Prune(size_t n) {
  size_t kept = 0;
  for (size_t i = 0; i < n; ++i) {
    if (::kill(-g_groups[i], 0) == 0 || errno != ESRCH) g_groups[kept++] = g_groups[i];
  }
  return kept;
}

[[noreturn]] void EndGroups(size_t n) {
  for (size_t i = 0; i < n; ++i) {
    ::kill(-g_groups[i], SIGTERM);
    ::kill(-g_groups[i], SIGCONT);  // a stopped process acts on SIGTERM only once continued
  }
  for (int waited = 0; n > 0 && waited < kKillGraceMs; waited += kKillPollMs) {
    SleepMs(kKillPollMs);
    n = Prune(n);
  }
  for (size_t i = 0; i < n; ++i) ::kill(-g_groups[i], SIGKILL);
  ::_exit(0);
}

void CloseFrom(int first) {
  if (::close_range(static_cast<unsigned>(first), ~0U, 0) == 0) return;
  const long max = ::sysconf(_SC_OPEN_MAX);
  for (int fd = first; fd < (max > 0 && max < 65536 ? max : 65536); ++fd) ::close(fd);
}

[[noreturn]] void WatchdogMain(int channel) {
  // Out of the program's session and group: a signal to either, or a hang-up of its terminal,
  // must leave the watchdog running.
  ::setsid();
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction dflt = {};
  dflt.sa_handler = SIG_DFL;
  for (int sig : {SIGINT, SIGHUP, SIGPIPE, SIGQUIT}) ::sigaction(sig, &ignore, nullptr);
  ::sigaction(SIGTERM, &dflt, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // No descriptor of the program's: a copy of its output would keep whoever reads it waiting,
  // and a copy of the channel's other end would hide the program's end.
  if (channel != kChannelFd) {
    ::dup2(channel, kChannelFd);
    ::close(channel);
  }
  CloseFrom(kChannelFd + 1);
  const int null = ::open("/dev/null", O_RDWR);
  for (int fd = 0; fd <= 2 && null >= 0; ++fd) ::dup2(null, fd);
  if (null > 2) ::close(null);
  [[maybe_unused]] const int rc = ::chdir("/");

  size_t n = 0;
  for (;;) {
    pollfd p = {kChannelFd, POLLIN, 0};
    const int ready = ::poll(&p, 1, kPruneMs);
    if (ready < 0 && errno != EINTR) EndGroups(n);
    n = Prune(n);
    if (ready <= 0) continue;
    Record r;
    const ssize_t got = ::recv(kChannelFd, &r, sizeof r, 0);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // End of file: the program is gone without a word.
    if (got != static_cast<ssize_t>(sizeof r)) EndGroups(n);
    if (r.op == kLeave) ::_exit(0);
    if (r.op == kGuard && n < kMaxGroups) g_groups[n++] = r.pgid;
  }
}

// ---- The program's side --------------------------------------------------------------------

base::Error StartLocked() {
  if (g_channel >= 0 && g_owner == ::getpid()) return nullptr;
  // Inherited through a fork: the parent's watchdog, not ours.
  if (g_channel >= 0) ::close(g_channel);
  g_channel = -1;
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) {
    return base::ErrnoError("start watchdog", errno);
  }
  // A fork, not an exec of a helper: the process layer is used by binaries other than the
  // program. Measured: about a millisecond for a process of a few megabytes, ten for 100 MB.
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int e = errno;
    ::close(sv[0]);
    ::close(sv[1]);
    return base::ErrnoError("start watchdog", e);
  }
  if (pid == 0) WatchdogMain(sv[1]);
  ::close(sv[1]);
  g_channel = sv[0];
  g_owner = ::getpid();
  g_watchdog = pid;
  return nullptr;
}

base::Error SendLocked(Record r) {
  for (int attempt = 0;; ++attempt) {
    if (base::Error err = StartLocked()) return err;
    ssize_t n;
    do {
      n = ::send(g_channel, &r, sizeof r, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(sizeof r)) return nullptr;
    const int e = errno;
    // The watchdog is gone (someone killed it): start another one for the groups to come.
    ::close(g_channel);
    g_channel = -1;
    ::waitpid(g_watchdog, nullptr, WNOHANG);
    if (attempt > 0) return base::ErrnoError("watchdog", e);
  }
}

}  // namespace

base::Error StartWatchdog() {
  std::lock_guard<std::mutex> lock(g_mu);
  return StartLocked();
}

base::Error GuardGroup(pid_t pgid) {
  std::lock_guard<std::mutex> lock(g_mu);
  return SendLocked(Record{kGuard, static_cast<int32_t>(pgid)});
}

void LeaveGroupsRunning() {
  std::lock_guard<std::mutex> lock(g_mu);
  if (g_channel < 0 || g_owner != ::getpid()) return;
  const Record r = {kLeave, 0};
  ssize_t n;
  do {
    n = ::send(g_channel, &r, sizeof r, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  ::close(g_channel);
  g_channel = -1;
}

}  // namespace process
