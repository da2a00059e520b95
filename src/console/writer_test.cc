#include "console/writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace console {
namespace {

// Reads a pipe to its end on a thread of its own.
class PipeReader {
 public:
  explicit PipeReader(int fd, std::chrono::milliseconds delay = {}) : fd_(fd) {
    thread_ = std::thread([this, delay] {
      std::this_thread::sleep_for(delay);
      char buf[4096];
      ssize_t n;
      while ((n = ::read(fd_, buf, sizeof buf)) > 0) data_.append(buf, static_cast<size_t>(n));
    });
  }
  std::string Finish() {
    thread_.join();
    ::close(fd_);
    return data_;
  }

 private:
  int fd_;
  std::string data_;
  std::thread thread_;
};

TEST(FdWriterTest, WritesEverythingThroughPartialWrites) {
  for (const bool nonblocking : {false, true}) {
    SCOPED_TRACE(nonblocking ? "non-blocking" : "blocking");
    int fds[2];
    ASSERT_EQ(0, ::pipe(fds));
    if (nonblocking) {
      ASSERT_EQ(0, ::fcntl(fds[1], F_SETFL, O_NONBLOCK));
    }
    // Much larger than a pipe buffer, and the reader starts late, so the writer must resume
    // after partial writes (and EAGAIN on the non-blocking descriptor).
    std::string data;
    for (int i = 0; data.size() < 1'000'000; ++i) data += std::to_string(i) + ",";
    PipeReader reader(fds[0], std::chrono::milliseconds(50));
    FdWriter writer(fds[1]);
    writer.Write(data);
    writer.Write("end");
    ::close(fds[1]);
    EXPECT_EQ(data + "end", reader.Finish());
  }
}

TEST(BufferWriterTest, KeepsConcurrentWritesWhole) {
  BufferWriter writer;
  const std::string a(1000, 'a'), b(1000, 'b');
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) writer.Write(t % 2 ? a : b);
    });
  }
  for (auto& t : threads) t.join();
  const std::string contents = writer.Contents();
  ASSERT_EQ(400u * 1000u, contents.size());
  for (size_t i = 0; i < contents.size(); i += 1000) {
    EXPECT_EQ(contents.substr(i, 1000), contents[i] == 'a' ? a : b) << "at " << i;
  }
}

}  // namespace
}  // namespace console
