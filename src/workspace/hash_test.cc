/*
 * Checks the content hash against fixed texts and against itself when fed in chunks, then the
 * cache that keeps computed values by key. The cache tests count calls and make computations wait
 * for each other, so that they see when a value is computed and not just what comes back.
 */
#include "workspace/hash.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "workspace/cache.h"

namespace workspace {
namespace {

TEST(HashTest, Fnv1KnownVectors) {
  struct Case {
    std::string in;
    const char* want;
  };
  // FNV-1 (not 1a: "a" would give af63dc4c8601ec8c there).
  const Case kCases[] = {
      {"", "cbf29ce484222325"},
      {"a", "af63bd4c8601b7be"},
      {"foobar", "340d8765a4dda9c2"},
      {"chongo was here!\n", "e0aca20b624e4235"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(FormatHash(Hash(c.in)), c.want);
  }
}

// The splits lie around the eight-byte step of the hash loop: 7 goes through the tail loop alone,
// 8 is exactly one step, 9 is a step and one byte. An empty first chunk (0) must leave the hash
// unchanged.
TEST(HashTest, ChunkedEqualsWhole) {
  std::string data;
  // 37 * i alone would repeat every 256 bytes; adding i >> 3 shifts each such round by 32.
  for (int i = 0; i < 1000; ++i) data.push_back(static_cast<char>(i * 37 + (i >> 3)));
  const uint64_t whole = Hash(data);
  for (size_t split : {size_t{0}, size_t{1}, size_t{7}, size_t{8}, size_t{9}, size_t{999}}) {
    SCOPED_TRACE(split);
    uint64_t h = Fnv1Update(kFnv1OffsetBasis, data.data(), split);
    h = Fnv1Update(h, data.data() + split, data.size() - split);
    EXPECT_EQ(h, whole);
  }
}

TEST(HashTest, FormatHasNoLeadingZeros) {
  EXPECT_EQ(FormatHash(0), "0");
  EXPECT_EQ(FormatHash(0x0abcULL), "abc");
  EXPECT_EQ(FormatHash(0xFFFFFFFFFFFFFFFFULL), "ffffffffffffffff");
}

TEST(CacheTest, ComputesOnceAndKeepsNoErrors) {
  Cache<std::string, int> cache;
  int calls = 0;
  auto compute = [&]() -> base::Result<int> { return ++calls * 10; };

  EXPECT_EQ(cache.Get("k", compute).value(), 10);
  EXPECT_EQ(cache.Get("k", compute).value(), 10);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(cache.Find("k"), 10);
  EXPECT_EQ(cache.Find("other"), std::nullopt);

  const base::Error boom = base::Error::New("boom");
  auto failed = cache.Get("bad", [&]() -> base::Result<int> { return boom; });
  EXPECT_EQ(failed.error(), boom);
  EXPECT_EQ(cache.Find("bad"), std::nullopt);
  // The error was not stored, so compute runs a second time: calls becomes 2 and the value 20.
  EXPECT_EQ(cache.Get("bad", compute).value(), 20);

  cache.Set("k", 99);
  EXPECT_EQ(cache.Get("k", compute).value(), 99);
  EXPECT_EQ(cache.Size(), 2u);
}

// Values are computed outside the lock: a computation that waits for another one to start
// finishes only when both run at the same time.
TEST(CacheTest, ComputesInParallel) {
  Cache<std::string, int> cache;
  std::mutex mu;
  std::condition_variable cv;
  int started = 0;
  auto compute = [&](int value) {
    // value is copied because the parameter is gone once compute returns; the shared state
    // outlives the threads and is captured by reference.
    return [&, value]() -> base::Result<int> {
      std::unique_lock<std::mutex> lock(mu);
      ++started;
      cv.notify_all();
      // Bounded, so that a cache that computes under its lock fails instead of hanging.
      if (!cv.wait_for(lock, std::chrono::seconds(10), [&] { return started == 2; })) {
        return base::Error::New("the other computation never started");
      }
      return value;
    };
  };
  base::Result<int> a = base::Error::New("not run");
  std::thread other([&] { a = cache.Get("a", compute(1)); });
  base::Result<int> b = cache.Get("b", compute(2));
  other.join();
  ASSERT_TRUE(a.ok()) << a.error().Message();
  ASSERT_TRUE(b.ok()) << b.error().Message();
  EXPECT_EQ(*a, 1);
  EXPECT_EQ(*b, 2);

  // Two threads that missed the same key get the value stored first.
  started = 0;
  // started had to go back to 0: counting on to 3 and 4 would never meet started == 2. Either 3 or
  // 4 may win, so only agreement is checked.
  std::thread same([&] { a = cache.Get("c", compute(3)); });
  b = cache.Get("c", compute(4));
  same.join();
  ASSERT_TRUE(a.ok()) << a.error().Message();
  ASSERT_TRUE(b.ok()) << b.error().Message();
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(cache.Find("c"), *a);
}

}  // namespace
}  // namespace workspace
