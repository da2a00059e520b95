// Reading a large LCOV tracefile (20,000 records, 13 million DA lines, about 190 MB) with our
// reader against a naive one (std::getline into nested std::unordered_maps):
//   BENCH lcov-read <MB/s> MB/s ratio=<ours/naive> vs=naive
//   BENCH lcov-read-peak-mib <MiB> MiB ratio=<ours/naive> vs=naive
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <unordered_map>

#include "coverage/lcov.h"
#include "coverage_bench.h"

namespace {

constexpr int kRecords = 20000;
constexpr int kFiles = 16000;  // the other records repeat a file, as merged reports do
constexpr long kDaLines = 13000000;

// A report as a JavaScript coverage tool writes it: functions, lines and branches per record;
// most counts above 0, some 0, a few lines listed twice.
std::string MakeFixture(const std::string& dir) {
  const std::string path = dir + "/coverage-lcov.info";
  if (bench::FileSize(path) > 0) return path;
  const std::string tmp = path + ".tmp";
  std::FILE* out = std::fopen(tmp.c_str(), "w");
  if (out == nullptr) {
    std::perror(tmp.c_str());
    return "";
  }
  std::mt19937_64 rng(42);
  auto below = [&rng](long n) { return static_cast<long>(rng() % static_cast<unsigned long>(n)); };
  const long per_record = kDaLines / kRecords;
  for (int r = 0; r < kRecords; ++r) {
    const int file = r < kFiles ? r : static_cast<int>((r * 7919L) % kFiles);
    std::fprintf(out, "TN:\nSF:src/module%02d/components/widget%03d/index%d.js\n", file % 97,
                 file / 97, file);
    const long lines = per_record / 2 + below(per_record + 1);  // per_record on average
    const int functions = 5 + static_cast<int>(below(30));
    for (int f = 0; f < functions; ++f) std::fprintf(out, "FN:%d,handler%d\n", 1 + f * 20, f);
    for (int f = 0; f < functions; ++f) {
      std::fprintf(out, "FNDA:%ld,handler%d\n", below(4) == 0 ? 0 : below(50), f);
    }
    std::fprintf(out, "FNF:%d\nFNH:%d\n", functions, functions);
    long line = 0;
    long hit = 0;
    for (long i = 0; i < lines; ++i) {
      // Now and then a line comes again with another count.
      if (line > 0 && below(100) == 0) {
        std::fprintf(out, "DA:%ld,%ld\n", line, below(9));
        continue;
      }
      line += 1 + below(3);
      const long roll = below(100);
      const long count = roll < 15 ? 0 : roll < 80 ? 1 + below(20) : below(5000);
      if (count > 0) ++hit;
      std::fprintf(out, "DA:%ld,%ld\n", line, count);
      if (below(5) == 0) std::fprintf(out, "BRDA:%ld,0,%ld,%ld\n", line, below(4), below(3));
    }
    std::fprintf(out, "LF:%ld\nLH:%ld\nBRF:0\nBRH:0\nend_of_record\n", lines, hit);
  }
  if (std::fclose(out) != 0 || std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::perror(path.c_str());
    return "";
  }
  return path;
}

bool Ours(const std::string& path, bench::ReadSummary* summary) {
  return bench::Summarize(coverage::lcov::ParseReport(path), summary);
}

bool Naive(const std::string& path, bench::ReadSummary* summary) {
  std::ifstream in(path);
  if (!in) return false;
  std::unordered_map<std::string, std::unordered_map<int, long>> cov;
  std::unordered_map<int, long>* current = nullptr;
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, 3, "SF:") == 0) {
      current = &cov[line.substr(3)];
    } else if (line.compare(0, 3, "DA:") == 0 && current != nullptr) {
      char* end = nullptr;
      const long number = std::strtol(line.c_str() + 3, &end, 10);
      if (*end != ',') return false;
      const long count = std::strtol(end + 1, nullptr, 10);
      if (count > 0) (*current)[static_cast<int>(number)] = count;
    } else if (line == "end_of_record") {
      current = nullptr;
    }
  }
  summary->files = cov.size();
  for (const auto& [file, lines] : cov) summary->lines += lines.size();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  return bench::BenchMain(argc, argv, "lcov-read", 5, Ours, Naive, MakeFixture);
}
