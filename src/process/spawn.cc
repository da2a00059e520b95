#include "process/spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>

#include "process/errors.h"
#include "process/lookpath.h"
#include "process/signals.h"
#include "process/watchdog.h"

extern char** environ;

namespace process {

namespace {

template <typename F>
auto RetryOnEintr(F f) {
  decltype(f()) r;
  do {
    r = f();
  } while (r < 0 && errno == EINTR);
  return r;
}

// Owns a descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { Close(); }
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      Close();
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // close is not retried on EINTR: on Linux the descriptor is gone either way.
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read;
  Fd write;
};

// Both ends close-on-exec; the end that stays with us is made non-blocking for the poll loop
// (the command's end stays blocking, as programs expect).
base::Error MakePipe(Pipe& p, bool our_end_is_read) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return base::ErrnoError("pipe", errno);
  p.read = Fd(fds[0]);
  p.write = Fd(fds[1]);
  const int ours = our_end_is_read ? fds[0] : fds[1];
  const int flags = ::fcntl(ours, F_GETFL);
  if (flags < 0 || ::fcntl(ours, F_SETFL, flags | O_NONBLOCK) != 0) {
    return base::ErrnoError("pipe", errno);
  }
  return nullptr;
}

// posix_spawn's attribute and file-action objects, destroyed on every exit.
class SpawnSetup {
 public:
  SpawnSetup() {
    ::posix_spawnattr_init(&attr_);
    ::posix_spawn_file_actions_init(&actions_);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  posix_spawnattr_t* attr() { return &attr_; }
  posix_spawn_file_actions_t* actions() { return &actions_; }

 private:
  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t actions_;
};

// Writing to a command that stopped reading raises SIGPIPE, which would end this program. Keep
// it blocked on this thread while commands run and swallow the one our writes caused; a
// SIGPIPE that was already pending stays pending.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigemptyset(&pipe_set_);
    sigaddset(&pipe_set_, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_set_, &old_mask_);
    sigset_t pending;
    sigemptyset(&pending);
    ::sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
  }
  ~SigpipeGuard() {
    if (raised_ && !was_pending_) {
      const timespec zero = {0, 0};
      RetryOnEintr([&] { return ::sigtimedwait(&pipe_set_, nullptr, &zero); });
    }
    ::pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

  void Raised() { raised_ = true; }

 private:
  sigset_t pipe_set_;
  sigset_t old_mask_;
  bool was_pending_ = false;
  bool raised_ = false;
};

bool HasNul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

base::Error CheckWords(const Command& c) {
  if (HasNul(c.program)) return base::Error::New("program name contains a NUL byte");
  for (size_t i = 0; i < c.args.size(); ++i) {
    if (HasNul(c.args[i]))
      return base::Error::New(fmt::format("argument {} contains a NUL byte", i + 1));
  }
  for (const auto& [name, value] : c.env) {
    if (name.empty() || name.find('=') != std::string::npos || HasNul(name)) {
      return base::Error::New(fmt::format("invalid environment variable name \"{}\"", name));
    }
    if (HasNul(value)) {
      return base::Error::New(fmt::format("environment variable {} contains a NUL byte", name));
    }
  }
  return nullptr;
}

bool HasName(std::string_view entry, std::string_view name) {
  return entry.size() > name.size() && entry.substr(0, name.size()) == name &&
         entry[name.size()] == '=';
}

// Our environment with the command's entries: a present name is replaced where it stands
// (later duplicates dropped, so the new value is the only one), a new name appended.
std::vector<std::string> BuildEnv(const Command& c) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  for (const auto& [name, value] : c.env) {
    std::string entry = name + "=" + value;
    bool placed = false;
    for (auto it = env.begin(); it != env.end();) {
      if (!HasName(*it, name)) {
        ++it;
      } else if (!placed) {
        *it = entry;
        placed = true;
        ++it;
      } else {
        it = env.erase(it);
      }
    }
    if (!placed) env.push_back(std::move(entry));
  }
  return env;
}

std::vector<char*> Pointers(std::vector<std::string>& words) {
  std::vector<char*> ptrs;
  ptrs.reserve(words.size() + 1);
  for (std::string& w : words) ptrs.push_back(w.data());
  ptrs.push_back(nullptr);
  return ptrs;
}

// One command from spawn to reaping.
class Execution {
 public:
  explicit Execution(const Command& c) : c_(c) {}
  base::Result<Captured> Run();

 private:
  base::Error PlanInput();
  base::Error PlanOutput(const Output& o, int target, Fd& ours);
  base::Error Spawn(const std::string& path);
  base::Error Pump();
  base::Error Reap();
  void Deliver(const Output& o, std::string& captured, std::string_view data);
  // Reads what one output pipe has; closes it at end of file.
  void Drain(Fd& fd, const Output& o, std::string& captured);
  // Reads everything the pipe holds at this moment, however many reads that takes; closes it at
  // end of file. Bounded by the pipe's content, so a writer that never stops cannot hold it.
  void DrainHeld(Fd& fd, const Output& o, std::string& captured);
  void Feed();
  bool ChildEnded();

  const Command& c_;
  SpawnSetup setup_;
  std::vector<Fd> child_ends_;  // the command's pipe ends; closed once it has its copies
  Fd in_;                       // we write the input here
  Fd out_;
  Fd err_;
  size_t in_done_ = 0;
  pid_t pid_ = -1;
  Fd pidfd_;
  bool ended_ = false;
  std::chrono::steady_clock::time_point grace_end_;
  SigpipeGuard sigpipe_;
  Captured captured_;
};

base::Error Execution::PlanInput() {
  if (!c_.input) {
    // The command must see end of file, not wait on our terminal.
    const int rc =
        ::posix_spawn_file_actions_addopen(setup_.actions(), 0, "/dev/null", O_RDONLY, 0);
    return rc == 0 ? nullptr : base::ErrnoError("posix_spawn_file_actions_addopen", rc);
  }
  Pipe p;
  TT_RETURN_IF_ERROR(MakePipe(p, /*our_end_is_read=*/false));
  const int rc = ::posix_spawn_file_actions_adddup2(setup_.actions(), p.read.get(), 0);
  if (rc != 0) return base::ErrnoError("posix_spawn_file_actions_adddup2", rc);
  in_ = std::move(p.write);
  child_ends_.push_back(std::move(p.read));
  // Nothing to write: closing now gives the command its end of file at once.
  if (c_.input->empty()) in_.Close();
  return nullptr;
}

base::Error Execution::PlanOutput(const Output& o, int target, Fd& ours) {
  if (o.kind() == Output::Kind::kDiscard) {
    const int rc =
        ::posix_spawn_file_actions_addopen(setup_.actions(), target, "/dev/null", O_WRONLY, 0);
    return rc == 0 ? nullptr : base::ErrnoError("posix_spawn_file_actions_addopen", rc);
  }
  // Our own output goes to the command as it is, as a shell hands it on: nothing to wait for,
  // and a server the command leaves in the background can go on logging. Not a terminal: the
  // command is not in the terminal's foreground group, where reading it or changing its modes
  // (a pager, a prompt) would stop the command with SIGTTIN or SIGTTOU and hang the run.
  if (auto* fd_sink = dynamic_cast<console::FdWriter*>(o.writer());
      fd_sink != nullptr && ::isatty(fd_sink->fd()) == 0) {
    // A copy above 2, so that handing 2 to 1 and 1 to 2 cannot overwrite each other.
    Fd copy(::fcntl(fd_sink->fd(), F_DUPFD_CLOEXEC, 3));
    if (copy.valid()) {
      const int rc = ::posix_spawn_file_actions_adddup2(setup_.actions(), copy.get(), target);
      if (rc != 0) return base::ErrnoError("posix_spawn_file_actions_adddup2", rc);
      child_ends_.push_back(std::move(copy));
      return nullptr;
    }
    // A closed descriptor: the pipe below, and the sink drops what it cannot write.
  }
  Pipe p;
  TT_RETURN_IF_ERROR(MakePipe(p, /*our_end_is_read=*/true));
  // dup2 onto the target clears close-on-exec on the copy the command gets.
  const int rc = ::posix_spawn_file_actions_adddup2(setup_.actions(), p.write.get(), target);
  if (rc != 0) return base::ErrnoError("posix_spawn_file_actions_adddup2", rc);
  ours = std::move(p.read);
  child_ends_.push_back(std::move(p.write));
  return nullptr;
}

base::Error Execution::Spawn(const std::string& path) {
  // Own process group, so that a signal can reach everything the command starts; default
  // dispositions and an empty mask, whatever this program ignores or blocks (SIGPIPE here).
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  int rc = ::posix_spawnattr_setflags(
      setup_.attr(), POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  if (rc == 0) rc = ::posix_spawnattr_setpgroup(setup_.attr(), 0);
  if (rc == 0) rc = ::posix_spawnattr_setsigdefault(setup_.attr(), &all);
  if (rc == 0) rc = ::posix_spawnattr_setsigmask(setup_.attr(), &none);
  if (rc != 0) return base::ErrnoError("posix_spawnattr", rc);

  std::vector<std::string> argv_words;
  argv_words.reserve(c_.args.size() + 1);
  argv_words.push_back(c_.program);
  argv_words.insert(argv_words.end(), c_.args.begin(), c_.args.end());
  std::vector<std::string> env_words = BuildEnv(c_);
  std::vector<char*> argv = Pointers(argv_words);
  std::vector<char*> envp = Pointers(env_words);

  // A signal received before this point stops the command from starting at all.
  if (ReceivedSignal() != 0) return kErrInterrupted;
  pid_t pid;
  rc = ::posix_spawn(&pid, path.c_str(), setup_.actions(), setup_.attr(), argv.data(), envp.data());
  if (rc != 0) return base::ErrnoError("", rc);
  pid_ = pid;
  // First, to keep short the time in which a SIGKILL to the program would leave the command
  // behind. Without a watchdog the command still runs; only a killed program would leave it.
  [[maybe_unused]] const base::Error unguarded = GuardGroup(pid_);
  AddRunningGroup(pid_);
  // A signal that arrived between the check above and the registration may have been forwarded
  // already; send it here too.
  if (const int sig = ReceivedSignal()) ::kill(-pid_, sig);
  child_ends_.clear();
  // Without a pidfd the loop falls back to checking for the end every few milliseconds.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  if (pidfd >= 0) pidfd_ = Fd(pidfd);
  return nullptr;
}

void Execution::Deliver(const Output& o, std::string& captured, std::string_view data) {
  if (o.kind() == Output::Kind::kWriter) {
    o.writer()->Write(data);
  } else {
    captured.append(data);
  }
}

void Execution::Drain(Fd& fd, const Output& o, std::string& captured) {
  char buf[65536];
  const ssize_t n = RetryOnEintr([&] { return ::read(fd.get(), buf, sizeof buf); });
  if (n > 0) {
    Deliver(o, captured, std::string_view(buf, static_cast<size_t>(n)));
  } else if (n == 0 || errno != EAGAIN) {
    fd.Close();
  }
}

void Execution::DrainHeld(Fd& fd, const Output& o, std::string& captured) {
  int held = 0;
  if (::ioctl(fd.get(), FIONREAD, &held) != 0) held = 0;
  char buf[65536];
  while (fd.valid() && held > 0) {
    const size_t want = std::min(sizeof buf, static_cast<size_t>(held));
    const ssize_t n = RetryOnEintr([&] { return ::read(fd.get(), buf, want); });
    if (n <= 0) break;
    Deliver(o, captured, std::string_view(buf, static_cast<size_t>(n)));
    held -= static_cast<int>(n);
  }
  // End of file already there: no need to wait for it.
  if (fd.valid()) Drain(fd, o, captured);
}

void Execution::Feed() {
  const std::string& input = *c_.input;
  const ssize_t n = RetryOnEintr(
      [&] { return ::write(in_.get(), input.data() + in_done_, input.size() - in_done_); });
  if (n > 0) {
    in_done_ += static_cast<size_t>(n);
    if (in_done_ == input.size()) in_.Close();
  } else if (errno != EAGAIN) {
    // The command closed its input: what it did not read is not wanted.
    if (errno == EPIPE) sigpipe_.Raised();
    in_.Close();
  }
}

// True once the command has ended; it stays a zombie until Reap, so its process group id
// cannot be taken by another process while we may still signal it.
bool Execution::ChildEnded() {
  siginfo_t info = {};
  const int rc = RetryOnEintr(
      [&] { return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT); });
  return rc != 0 || info.si_pid == pid_;
}

base::Error Execution::Pump() {
  using Clock = std::chrono::steady_clock;
  while (!ended_ || out_.valid() || err_.valid()) {
    pollfd fds[4];
    nfds_t n = 0;
    auto add = [&](int fd, short events) -> pollfd* {
      fds[n] = pollfd{fd, events, 0};
      return &fds[n++];
    };
    pollfd* p_end = !ended_ && pidfd_.valid() ? add(pidfd_.get(), POLLIN) : nullptr;
    pollfd* p_out = out_.valid() ? add(out_.get(), POLLIN) : nullptr;
    pollfd* p_err = err_.valid() ? add(err_.get(), POLLIN) : nullptr;
    pollfd* p_in = in_.valid() ? add(in_.get(), POLLOUT) : nullptr;
    int timeout = -1;
    if (ended_) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(grace_end_ - Clock::now());
      timeout = static_cast<int>(std::max<int64_t>(left.count(), 0));
    } else if (!pidfd_.valid()) {
      timeout = 10;
    }
    const int rc = ::poll(fds, n, timeout);
    if (rc < 0) {
      if (errno == EINTR) continue;
      return base::ErrnoError("poll", errno);
    }
    if (p_out && p_out->revents) Drain(out_, c_.out, captured_.out);
    if (p_err && p_err->revents) Drain(err_, c_.err, captured_.err);
    if (p_in && p_in->revents) Feed();
    if (!ended_ && (!pidfd_.valid() || (p_end && p_end->revents))) {
      ended_ = ChildEnded();
      if (ended_) {
        // Input is for the command itself; a background process it left behind gets none.
        in_.Close();
        // The command's own writes are all in the pipes now: take them before anything else.
        if (out_.valid()) DrainHeld(out_, c_.out, captured_.out);
        if (err_.valid()) DrainHeld(err_, c_.err, captured_.err);
        grace_end_ = Clock::now() + c_.output_grace;
      }
    }
    if (ended_ && Clock::now() >= grace_end_) {
      // Someone the command started still holds the pipes: take what they hold and leave them.
      if (out_.valid()) DrainHeld(out_, c_.out, captured_.out);
      if (err_.valid()) DrainHeld(err_, c_.err, captured_.err);
      out_.Close();
      err_.Close();
    }
  }
  return nullptr;
}

base::Error Execution::Reap() {
  RemoveRunningGroup(pid_);
  int status = 0;
  const pid_t rc = RetryOnEintr([&] { return ::waitpid(pid_, &status, 0); });
  if (rc < 0) return base::ErrnoError("wait", errno);
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return nullptr;
    return base::MakeError<ExitError>(WEXITSTATUS(status), 0);
  }
  if (WIFSIGNALED(status)) return base::MakeError<ExitError>(-1, WTERMSIG(status));
  return base::MakeError<ExitError>(-1, 0);
}

base::Result<Captured> Execution::Run() {
  if (base::Error err = CheckWords(c_)) return base::MakeError<ExecError>(c_.program, err);
  TT_ASSIGN_OR_RETURN(const std::string path, LookPath(c_.program));
  base::Error err = PlanInput();
  if (!err) err = PlanOutput(c_.out, 1, out_);
  if (!err) err = PlanOutput(c_.err, 2, err_);
  if (!err) err = Spawn(path);
  if (err) return base::MakeError<ExecError>(c_.program, err);
  base::Error pump_err = Pump();
  if (pump_err) {
    // poll itself failed, which leaves no way to wait for the command properly: end it.
    ::kill(-pid_, SIGKILL);
    in_.Close();
    out_.Close();
    err_.Close();
  }
  base::Error exit_err = Reap();
  if (pump_err) return pump_err;
  if (exit_err) return exit_err;
  return std::move(captured_);
}

}  // namespace

base::Result<Captured> Run(const Command& command) { return Execution(command).Run(); }

}  // namespace process
