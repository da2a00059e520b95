// Follows a file that another process is writing, such as the events of a running `go test
// -json`, and hands over each line as it is completed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace gotest {

class Tail {
 public:
  using LineFunc = std::function<void(std::string_view line)>;

  // Starts following path on a thread of its own, which calls on_line with each line (without its
  // line end) and looks for more every poll. The file need not exist yet.
  Tail(std::string path, LineFunc on_line,
       std::chrono::milliseconds poll = std::chrono::milliseconds(100));
  ~Tail();
  Tail(const Tail&) = delete;
  Tail& operator=(const Tail&) = delete;

  // Reads what is left, a last line without line end included, and ends the thread. No call of
  // on_line happens after it returns. Idempotent.
  void Stop();

 private:
  void Follow();
  // Reads what the file has now; false when it cannot be opened (yet).
  bool ReadMore();

  const std::string path_;
  const LineFunc on_line_;
  const std::chrono::milliseconds poll_;
  int fd_ = -1;
  std::string partial_;
  std::mutex mu_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace gotest
