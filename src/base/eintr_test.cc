#include "base/eintr.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

namespace base {
namespace {

void Ignore(int) {}

// A blocking read interrupted by signals (installed without SA_RESTART) is resumed until the
// data arrives.
TEST(RetryOnEintrTest, ResumesAnInterruptedRead) {
  struct sigaction sa = {};
  sa.sa_handler = Ignore;
  sigemptyset(&sa.sa_mask);
  struct sigaction old;
  ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);

  std::atomic<int> calls{0};
  const pthread_t reader = pthread_self();
  std::thread writer([&] {
    // Interrupt until the reader has been called again, then give it its byte.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (calls.load() < 2 && std::chrono::steady_clock::now() < deadline) {
      pthread_kill(reader, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    (void)!write(fds[1], "x", 1);
  });
  char c = 0;
  const ssize_t n = RetryOnEintr([&] {
    calls.fetch_add(1);
    return read(fds[0], &c, 1);
  });
  writer.join();
  sigaction(SIGUSR1, &old, nullptr);
  close(fds[0]);
  close(fds[1]);

  EXPECT_EQ(n, 1);
  EXPECT_EQ(c, 'x');
  EXPECT_GE(calls.load(), 2);
}

TEST(RetryOnEintrTest, OtherFailuresReturnAtOnce) {
  int calls = 0;
  const int got = RetryOnEintr([&] {
    ++calls;
    errno = EAGAIN;
    return -1;
  });
  EXPECT_EQ(got, -1);
  EXPECT_EQ(errno, EAGAIN);
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace base
