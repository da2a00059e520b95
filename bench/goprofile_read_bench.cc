// Reading a large Go coverage profile (about 115 MB: 4,500 files of one module listed by three
// test binaries, as -coverpkg writes them, and blocks of other modules) with our reader against
// a naive one (std::getline into nested std::unordered_maps):
//   BENCH goprofile-read <MB/s> MB/s ratio=<ours/naive> vs=naive
//   BENCH goprofile-read-peak-mib <MiB> MiB ratio=<ours/naive> vs=naive
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "coverage/goprofile.h"
#include "coverage_bench.h"

namespace {

constexpr const char* kModule = "example.com/monorepo";
constexpr int kFiles = 4500;
constexpr int kBinaries = 3;

struct Block {
  long start_line, start_col, end_line, end_col, stmts;
};

// Blocks as the cover tool lays them out: statement runs down a function, with the bodies of
// if and for statements listed after the run that contains them.
std::vector<Block> FileBlocks(std::mt19937_64& rng) {
  auto below = [&rng](long n) { return static_cast<long>(rng() % static_cast<unsigned long>(n)); };
  std::vector<Block> blocks;
  const long count = 40 + below(120);
  long line = 5 + below(20);
  while (static_cast<long>(blocks.size()) < count) {
    const long span = below(7);
    Block outer{line, 2 + below(40), line + span, 2 + below(60), 1 + below(5)};
    blocks.push_back(outer);
    if (span >= 2 && below(3) == 0) {
      // A nested body, written after its container.
      const long start = outer.start_line + 1;
      blocks.push_back({start, 10 + below(30), outer.end_line - 1, 3, 1 + below(3)});
    }
    line += span + 1 + below(4);
  }
  return blocks;
}

std::string MakeFixture(const std::string& root) {
  const std::string dir = root + "/goprofile";
  const std::string path = dir + "/cover.out";
  if (bench::FileSize(path) > 0) return path;
  ::mkdir(dir.c_str(), 0755);
  {
    std::ofstream gomod(dir + "/go.mod");
    gomod << "module " << kModule << "\n\ngo 1.19\n";
    if (!gomod) return "";
  }
  const std::string tmp = path + ".tmp";
  std::FILE* out = std::fopen(tmp.c_str(), "w");
  if (out == nullptr) {
    std::perror(tmp.c_str());
    return "";
  }
  std::mt19937_64 rng(7);
  auto below = [&rng](long n) { return static_cast<long>(rng() % static_cast<unsigned long>(n)); };
  std::vector<std::vector<Block>> files;
  for (int f = 0; f < kFiles; ++f) files.push_back(FileBlocks(rng));
  std::fprintf(out, "mode: count\n");
  for (int b = 0; b < kBinaries; ++b) {
    for (int f = 0; f < kFiles; ++f) {
      // A few files of dependencies come first in each package's listing.
      if (f % 50 == 0) {
        for (int d = 0; d < 30; ++d) {
          std::fprintf(out, "github.com/thirdparty/lib%d/codec.go:%d.2,%d.9 1 %ld\n", f % 7,
                       10 + d * 3, 12 + d * 3, below(3));
        }
      }
      for (const Block& blk : files[static_cast<size_t>(f)]) {
        const long roll = below(100);
        const long count = roll < 30 ? 0 : roll < 85 ? 1 + below(10) : below(100000);
        std::fprintf(out,
                     "%s/services/svc%02d/internal/pkg%03d/handler_%d.go:%ld.%ld,%ld.%ld %ld %ld\n",
                     kModule, f % 40, f / 40, f, blk.start_line, blk.start_col, blk.end_line,
                     blk.end_col, blk.stmts, count);
      }
    }
  }
  if (std::fclose(out) != 0 || std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::perror(path.c_str());
    return "";
  }
  return path;
}

std::string DirOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

bool Ours(const std::string& path, bench::ReadSummary* summary) {
  return bench::Summarize(coverage::goprofile::ParseReport(path, DirOf(path)), summary);
}

// Every block's lines set straight into the map, in file order.
bool Naive(const std::string& path, bench::ReadSummary* summary) {
  std::ifstream in(path);
  if (!in) return false;
  const std::string prefix = std::string(kModule) + "/";
  std::unordered_map<std::string, std::unordered_map<int, long>> cov;
  std::string line;
  std::getline(in, line);  // mode
  while (std::getline(in, line)) {
    const size_t colon = line.rfind(':');
    if (colon == std::string::npos) return false;
    if (line.compare(0, prefix.size(), prefix) != 0) continue;
    long start = 0, start_col = 0, end = 0, end_col = 0, stmts = 0, count = 0;
    if (std::sscanf(line.c_str() + colon + 1, "%ld.%ld,%ld.%ld %ld %ld", &start, &start_col, &end,
                    &end_col, &stmts, &count) != 6) {
      return false;
    }
    auto& lines = cov[line.substr(prefix.size(), colon - prefix.size())];
    for (long l = start; l <= end; ++l) {
      if (count > 0) lines[static_cast<int>(l)] = count;
    }
  }
  summary->files = cov.size();
  for (const auto& [file, lines] : cov) summary->lines += lines.size();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  return bench::BenchMain(argc, argv, "goprofile-read", 5, Ours, Naive, MakeFixture);
}
