/*
 * A small HTTP/1.1 server on the loopback interface that records the requests it receives. The
 * constructor opens the socket and starts an acceptor thread, which gives each connection its own
 * thread running Serve. Those threads append to requests_ under mu_ and signal cv_, and readers
 * get copies. To stop, the destructor writes one byte to stop_pipe_; nobody reads it, so it stays
 * visible to each thread that polls the pipe.
 */
#include "tests/e2e/capture_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <stdexcept>

namespace e2e {

namespace {

// Takes unsigned char because std::tolower is undefined for negative values.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

void WriteAll(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    // send may take part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into an
    // error return instead of a SIGPIPE that would kill the test process.
    const ssize_t n = send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace

CaptureServer::CaptureServer(bool answer) : answer_(answer) {
  if (pipe(stop_pipe_) != 0) throw std::runtime_error("pipe");
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The port in addr is still 0, so the kernel picks a free one, and getsockname reads it back.
  if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      listen(listen_fd_, 16) != 0 ||
      getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("capture server cannot listen");
  }
  port_ = ntohs(addr.sin_port);
  // Started last, when the socket is listening and port_ is set, so url() is usable as soon as the
  // constructor returns.
  acceptor_ = std::thread([this] { Accept(); });
}

CaptureServer::~CaptureServer() {
  (void)!write(stop_pipe_[1], "x", 1);
  // The acceptor goes first: it alone adds to connections_, so the loop below cannot miss a
  // thread.
  acceptor_.join();
  for (std::thread& t : connections_) t.join();
  close(listen_fd_);
  close(stop_pipe_[0]);
  close(stop_pipe_[1]);
}

std::string CaptureServer::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<CapturedRequest> CaptureServer::requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

// Returns once n requests have arrived or the timeout is over; in the latter case the result may
// hold fewer than n.
std::vector<CapturedRequest> CaptureServer::WaitFor(size_t n,
                                                    std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
  return requests_;
}

void CaptureServer::Accept() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    // Checked before accepting, so a stop wins over a waiting connection.
    if (fds[1].revents != 0) return;
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    connections_.emplace_back([this, fd] {
      Serve(fd);
      close(fd);
    });
  }
}

// Reads requests off one connection until it closes or the server stops.
void CaptureServer::Serve(int fd) {
  std::string buf;
  // Reads more into buf; false when the connection ended or the server stops.
  auto fill = [&] {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) <= 0 || fds[1].revents != 0) return false;
    char chunk[8192];
    const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buf.append(chunk, static_cast<size_t>(n));
    return true;
  };
  for (;;) {
    size_t head_end;
    // buf lives across requests, so bytes that arrived behind the previous body are used before
    // reading more.
    while ((head_end = buf.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) return;
    }
    CapturedRequest req;
    const std::string head = buf.substr(0, head_end);
    buf.erase(0, head_end + 4);
    size_t line_end = head.find("\r\n");
    const std::string request_line = head.substr(0, line_end);
    const size_t sp1 = request_line.find(' ');
    const size_t sp2 = request_line.find(' ', sp1 + 1);
    req.method = request_line.substr(0, sp1);
    req.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
    while (line_end != std::string::npos) {
      const size_t start = line_end + 2;
      line_end = head.find("\r\n", start);
      // For the last header line_end is npos, and substr then runs to the end of head.
      const std::string line = head.substr(start, line_end - start);
      const size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      req.headers[Lower(line.substr(0, colon))] = value;
    }
    // Some clients hold back the body until they get this interim answer.
    if (Lower(req.headers["expect"]) == "100-continue")
      WriteAll(fd, "HTTP/1.1 100 Continue\r\n\r\n");
    if (Lower(req.headers["transfer-encoding"]) == "chunked") {
      for (;;) {
        size_t size_end;
        while ((size_end = buf.find("\r\n")) == std::string::npos) {
          if (!fill()) return;
        }
        const size_t size = std::strtoul(buf.substr(0, size_end).c_str(), nullptr, 16);
        // Waits for the size line, the data and both line breaks: "5\r\nhello\r\n" has size_end 1
        // and needs 1 + 2 + 5 + 2 = 10 bytes.
        while (buf.size() < size_end + 2 + size + 2) {
          if (!fill()) return;
        }
        req.body += buf.substr(size_end + 2, size);
        buf.erase(0, size_end + 2 + size + 2);
        if (size == 0) break;
      }
    } else {
      // A missing header reads as an empty string, which gives length 0 and an empty body.
      const size_t length = std::strtoul(req.headers["content-length"].c_str(), nullptr, 10);
      while (buf.size() < length) {
        if (!fill()) return;
      }
      req.body = buf.substr(0, length);
      buf.erase(0, length);
    }
    {
      // Stored before the answer goes out, so a client that has its answer can count on the
      // request being in requests().
      std::lock_guard<std::mutex> lock(mu_);
      requests_.push_back(std::move(req));
    }
    cv_.notify_all();
    if (!answer_) {
      // Holds the connection open without a word until the server stops.
      while (fill()) {
      }
      return;
    }
    WriteAll(fd,
             "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}");
  }
}

}  // namespace e2e
