// Raw output streams of the console logger.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

namespace console {

// A byte sink. Each Write call is delivered as one unit: implementations must not interleave the
// bytes of two concurrent calls, so a whole log line stays whole.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual void Write(std::string_view data) = 0;
};

// Writes to a file descriptor it does not own (normally 1 or 2). A call retries interrupted and
// partial writes until all bytes are written or the descriptor fails; a failure drops the rest of
// that call's bytes, since console output has nowhere else to report to. Thread-safe.
class FdWriter : public Writer {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  void Write(std::string_view data) override;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Collects everything written, for tests. Thread-safe.
class BufferWriter : public Writer {
 public:
  void Write(std::string_view data) override;
  std::string Contents() const;

 private:
  mutable std::mutex mu_;
  std::string contents_;
};

}  // namespace console
