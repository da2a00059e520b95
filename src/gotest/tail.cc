/*
 * Runs a thread that reads a growing file in rounds: Follow calls ReadMore, which collects bytes
 * in partial_ and hands over the complete lines, then waits until the poll time is over or Stop
 * wakes it. The mutex guards only stopping_; partial_ belongs to the thread.
 */
#include "gotest/tail.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace gotest {

Tail::Tail(std::string path, LineFunc on_line, std::chrono::milliseconds poll)
    : path_(std::move(path)), on_line_(std::move(on_line)), poll_(poll) {
  thread_ = std::thread([this] { Follow(); });
}

Tail::~Tail() {
  Stop();
  if (fd_ >= 0) ::close(fd_);
}

void Tail::Stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Tail::Follow() {
  for (;;) {
    bool stopping;
    {
      std::unique_lock lock(mu_);
      // Taken before the read, so a stop is followed by one more full read. Tested after it, text
      // written between that read and Stop would be lost.
      stopping = stopping_;
    }
    ReadMore();
    if (stopping) break;
    std::unique_lock lock(mu_);
    wake_.wait_for(lock, poll_, [this] { return stopping_; });
  }
  if (!partial_.empty()) on_line_(partial_);
  partial_.clear();
}

bool Tail::ReadMore() {
  if (fd_ < 0) {
    fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return false;
  }
  char buf[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return true;  // the end for now; a read error ends nothing either
    partial_.append(buf, static_cast<size_t>(n));
    size_t start = 0;
    for (size_t nl; (nl = partial_.find('\n', start)) != std::string::npos; start = nl + 1) {
      on_line_(std::string_view(partial_).substr(start, nl - start));
    }
    partial_.erase(0, start);
  }
}

}  // namespace gotest
