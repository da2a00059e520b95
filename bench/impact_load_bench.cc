// Loading local impact data: the local back end's get (read the file, decode it) and the path
// index that the store's Get builds on it, on impact data of 10,000 atoms, 50,000 files and
// 1,000,000 edges, against nlohmann's bare parse of the same file into a document (read
// included), measured pair by pair in the same run.
//
//   bench_impact_load FIXTURE_DIR
//   BENCH impact-load <MB/s> MB/s ratio=<ours/nlohmann> vs=nlohmann-parse
//
// Standard error gets the parts: get and index apart, reading the file alone, and the whole
// Store::Get.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "base/context.h"
#include "bench_util.h"
#include "console/logger.h"
#include "console/writer.h"
#include "impact/json.h"
#include "store/store.h"
#include "workspace/fs.h"

namespace {

constexpr int kAtoms = 10000;
constexpr int kFiles = 50000;
constexpr int kEdgesPerAtom = 100;  // 1,000,000 in all
constexpr int kRuns = 7;
constexpr double kTargetMBps = 150;

uint64_t Next(uint64_t& x) {
  x ^= x << 13;
  x ^= x >> 7;
  x ^= x << 17;
  return x;
}

// The workspace root holding .tarnwick/impact.json; generated once per fixture directory.
bool MakeFixture(const std::string& root) {
  const std::string path = root + "/.tarnwick/impact.json";
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && st.st_size > 0) return true;
  ::mkdir(root.c_str(), 0755);
  ::mkdir((root + "/.tarnwick").c_str(), 0755);
  impact::Data data;
  data.version = 42;
  uint64_t x = 0x9e3779b97f4a7c15ULL;
  char hash[17];
  for (int i = 1; i <= kFiles; ++i) {
    std::snprintf(hash, sizeof(hash), "%llx", static_cast<unsigned long long>(Next(x)));
    data.files[std::to_string(i)] = {
        "src/package" + std::to_string(i % 700) + "/module_" + std::to_string(i) + ".go", hash};
  }
  for (int a = 0; a < kAtoms; ++a) {
    std::vector<std::string>& ids =
        data.edges["github.com/example/project/pkg" + std::to_string(a)];
    for (int e = 0; e < kEdgesPerAtom; ++e) ids.push_back(std::to_string(Next(x) % kFiles + 1));
  }
  return bench::WriteFixture(path, impact::EncodeData(data));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FIXTURE_DIR\n", argv[0]);
    return 2;
  }
  const std::string root = std::string(argv[1]) + "/impact-load";
  if (!MakeFixture(root)) {
    std::fprintf(stderr, "impact-load: cannot write the fixture under %s\n", root.c_str());
    return 1;
  }
  const std::string path = root + "/.tarnwick/impact.json";
  const double mb = static_cast<double>(bench::FileSize(path)) / 1e6;
  bench::WarmCache(path);
  std::fprintf(stderr, "impact-load: %.1f MB; load average %.2f at the start\n", mb,
               bench::LoadAverage());

  auto fs = workspace::NewFS(root, root);
  if (!fs.ok()) {
    std::fprintf(stderr, "workspace: %s\n", fs.error().Message().c_str());
    return 1;
  }
  auto quiet = std::make_shared<console::BufferWriter>();
  const console::Logger logger = console::NewLogger(quiet, quiet, false);
  const base::Context ctx = base::Context::Background();

  auto backend = store::LocalBackend::New(root, "impact.json", "state.json");
  if (!backend.ok()) return 1;
  // The load: the back end's get and the path index that Store::Get builds on it.
  auto ours = [&](double* get_s, double* index_s) -> double {
    const auto t0 = std::chrono::steady_clock::now();
    base::Result<impact::Data> data = (*backend)->Get(ctx);
    const auto t1 = std::chrono::steady_clock::now();
    if (!data.ok()) {
      std::fprintf(stderr, "get: %s\n", data.error().Message().c_str());
      return -1;
    }
    store::IndexLoadedData(*data);
    const auto t2 = std::chrono::steady_clock::now();
    if (data->files.size() != kFiles || data->edges.size() != kAtoms ||
        data->file_path_index.size() != kFiles) {
      std::fprintf(stderr, "get: wrong data\n");
      return -1;
    }
    *get_s = std::chrono::duration<double>(t1 - t0).count();
    *index_s = std::chrono::duration<double>(t2 - t1).count();
    return std::chrono::duration<double>(t2 - t0).count();
  };
  auto floor = [&]() -> double {
    const auto t0 = std::chrono::steady_clock::now();
    const nlohmann::json j = nlohmann::json::parse(bench::ReadAll(path));
    const double s = bench::SecondsSince(t0);
    return j.at("files").size() == kFiles ? s : -1;
  };

  std::vector<double> ours_s, floor_s, ratios, get_s, index_s;
  for (int i = 0; i < kRuns; ++i) {
    double get = 0;
    double index = 0;
    const double a = ours(&get, &index);
    const double b = floor();
    if (a <= 0 || b <= 0) return 1;
    ours_s.push_back(a);
    floor_s.push_back(b);
    get_s.push_back(get);
    index_s.push_back(index);
    // A ratio of speeds: above 1 is faster than the peer.
    ratios.push_back(b / a);
  }

  // For the record: reading alone, and the whole Store::Get, which also copies the data it
  // keeps for Patch into the value it returns.
  std::vector<double> read_s, store_s;
  for (int i = 0; i < 3; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    const std::string text = bench::ReadAll(path);
    read_s.push_back(bench::SecondsSince(t0));
    if (text.empty()) return 1;
    auto store = store::NewLocal(logger, **fs, {}, "impact.json", "state.json");
    if (!store.ok()) return 1;
    t0 = std::chrono::steady_clock::now();
    base::Result<suiterunner::StoredData> got = (*store)->Get(ctx);
    store_s.push_back(bench::SecondsSince(t0));
    if (!got.ok() || got->data->files.size() != kFiles) return 1;
  }
  std::fprintf(stderr,
               "impact-load: get + index median %.1f ms (get %.1f, index %.1f); nlohmann parse "
               "%.1f ms; read alone %.1f ms; Store::Get with its copy %.1f ms\n",
               bench::Median(ours_s) * 1e3, bench::Median(get_s) * 1e3,
               bench::Median(index_s) * 1e3, bench::Median(floor_s) * 1e3,
               bench::Median(read_s) * 1e3, bench::Median(store_s) * 1e3);
  const double mbps = mb / bench::Median(ours_s);
  std::fprintf(stderr, "impact-load: target %.0f MB/s: %s; load average %.2f at the end\n",
               kTargetMBps, mbps >= kTargetMBps ? "met" : "MISSED", bench::LoadAverage());
  std::printf("BENCH impact-load %.1f MB/s ratio=%.2f vs=nlohmann-parse\n", mbps,
              bench::Median(ratios));
  return 0;
}
