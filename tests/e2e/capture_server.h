// A tiny HTTP server on 127.0.0.1 that records every request to any path and answers 200 "{}",
// or, when told to stay silent, reads requests and never answers (until it stops).
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

struct CapturedRequest {
  std::string method;
  std::string target;                          // path and query as sent
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
};

class CaptureServer {
 public:
  // Listens at a free port; answer=false accepts and reads requests but never answers them.
  explicit CaptureServer(bool answer = true);
  ~CaptureServer();
  CaptureServer(const CaptureServer&) = delete;
  CaptureServer& operator=(const CaptureServer&) = delete;

  std::string url() const;
  std::vector<CapturedRequest> requests() const;
  // Waits until at least n requests arrived or the timeout passed; the requests so far.
  std::vector<CapturedRequest> WaitFor(size_t n, std::chrono::milliseconds timeout) const;

 private:
  void Accept();
  void Serve(int fd);

  const bool answer_;
  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  int port_ = 0;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<CapturedRequest> requests_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

}  // namespace e2e
