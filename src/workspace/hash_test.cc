#include "workspace/hash.h"

#include <gtest/gtest.h>

#include <string>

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

TEST(HashTest, ChunkedEqualsWhole) {
  std::string data;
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

  auto first = cache.Get("k", compute);
  EXPECT_EQ(first.value, 10);
  EXPECT_FALSE(first.found);
  EXPECT_TRUE(first.err.ok());
  auto second = cache.Get("k", compute);
  EXPECT_EQ(second.value, 10);
  EXPECT_TRUE(second.found);
  EXPECT_EQ(calls, 1);

  const base::Error boom = base::Error::New("boom");
  auto failed = cache.Get("bad", [&]() -> base::Result<int> { return boom; });
  EXPECT_EQ(failed.err, boom);
  EXPECT_FALSE(failed.found);
  auto retried = cache.Get("bad", compute);
  EXPECT_FALSE(retried.found);
  EXPECT_EQ(retried.value, 20);

  cache.Set("k", 99);
  EXPECT_EQ(cache.Get("k", compute).value, 99);
  EXPECT_EQ(cache.Size(), 2u);
}

}  // namespace
}  // namespace workspace
