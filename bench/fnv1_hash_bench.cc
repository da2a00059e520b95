// Hashes a 1 GiB file through the workspace (a fresh FS per run, so the hash cache does not hide
// the work) and compares the time with `cat file > /dev/null` on the same warm file.
//
//   bench_fnv1_hash FIXTURE_DIR
//   BENCH fnv1-hash <GB/s> GB/s ratio=<ours/cat> vs=cat
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench_util.h"
#include "workspace/fs.h"

extern char** environ;

namespace {

constexpr int64_t kFileSize = int64_t{1} << 30;
constexpr const char* kFileName = "fnv1-hash-1gib.bin";
constexpr int kRuns = 5;

using Clock = std::chrono::steady_clock;

bool MakeFixture(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && st.st_size == kFileSize) return true;
  const std::string tmp = path + ".tmp";
  FILE* out = std::fopen(tmp.c_str(), "wb");
  if (out == nullptr) return false;
  // Pseudo-random bytes: nothing in the file lets a reader skip work.
  std::vector<uint64_t> block(1 << 19);
  uint64_t x = 0x9e3779b97f4a7c15ULL;
  for (int64_t written = 0; written < kFileSize;
       written += static_cast<int64_t>(block.size() * sizeof(uint64_t))) {
    for (auto& w : block) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      w = x;
    }
    if (std::fwrite(block.data(), sizeof(uint64_t), block.size(), out) != block.size()) {
      std::fclose(out);
      return false;
    }
  }
  if (std::fclose(out) != 0) return false;
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

double TimeCat(const std::string& path) {
  const bench::ChildRun run = bench::RunChild({"cat", path}, /*capture=*/false);
  return run.ok ? run.seconds : -1;
}

double TimeHash(const std::string& dir, std::string* hash) {
  auto start = Clock::now();
  auto fs = workspace::NewFS(dir, dir);
  if (!fs.ok()) {
    std::fprintf(stderr, "bench_fnv1_hash: %s\n", fs.error().Message().c_str());
    return -1;
  }
  auto h = (*fs)->Root().HashFileContents(kFileName);
  auto end = Clock::now();
  if (!h.ok()) {
    std::fprintf(stderr, "bench_fnv1_hash: %s\n", h.error().Message().c_str());
    return -1;
  }
  *hash = *h;
  return std::chrono::duration<double>(end - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_fnv1_hash FIXTURE_DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  const std::string path = dir + "/" + kFileName;
  if (!MakeFixture(path)) {
    std::fprintf(stderr, "bench_fnv1_hash: cannot create %s\n", path.c_str());
    return 1;
  }
  // Warm the page cache so both sides read from memory.
  if (TimeCat(path) < 0) {
    std::fprintf(stderr, "bench_fnv1_hash: cat failed\n");
    return 1;
  }
  std::vector<double> ours, cat, ratios;
  std::string first_hash;
  for (int i = 0; i < kRuns; ++i) {
    std::string hash;
    double t_ours = TimeHash(dir, &hash);
    double t_cat = TimeCat(path);
    if (t_ours < 0 || t_cat < 0) return 1;
    if (i == 0) first_hash = hash;
    if (hash != first_hash) {
      std::fprintf(stderr, "bench_fnv1_hash: hash changed between runs\n");
      return 1;
    }
    ours.push_back(t_ours);
    cat.push_back(t_cat);
    ratios.push_back(t_ours / t_cat);
  }
  const double gbps = static_cast<double>(kFileSize) / bench::Median(ours) / 1e9;
  std::printf("BENCH fnv1-hash %.3f GB/s ratio=%.2f vs=cat\n", gbps, bench::Median(ratios));
  std::fprintf(stderr, "bench_fnv1_hash: median ours %.3f s, cat %.3f s\n", bench::Median(ours),
               bench::Median(cat));
  return 0;
}
