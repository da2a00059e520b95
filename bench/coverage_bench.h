// The harness of the coverage reader benchmarks: our reader and a naive one, each run in a fresh
// child process (this program again) that reads the report once and reports its own time and
// peak memory, so that neither run inherits the other's heap. Pairs alternate their order; the
// ratios are taken pair by pair and their medians printed:
//   BENCH <name> <MB/s> MB/s ratio=<our time/naive time> vs=naive
//   BENCH <name>-peak-mib <MiB> MiB ratio=<our peak/naive peak> vs=naive
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench_util.h"
#include "coverage/coverage.h"

namespace bench {

// What a reader kept: files and line entries. Ours and the naive reader must agree.
struct ReadSummary {
  size_t files = 0;
  size_t lines = 0;
};

using Reader = std::function<bool(const std::string& path, ReadSummary* summary)>;

// Adds what our reader kept, or prints its error and returns false.
inline bool Summarize(const base::Result<coverage::Coverage>& cov, ReadSummary* summary) {
  if (!cov.ok()) {
    std::fprintf(stderr, "%s\n", cov.error().Message().c_str());
    return false;
  }
  summary->files += cov->size();
  for (const auto& [file, record] : *cov) summary->lines += record.line_data.size();
  return true;
}

// Run as a child: read once, print "<seconds> <peak MiB> <files> <lines>".
inline int RunChildMode(const Reader& reader, const std::string& path) {
  ReadSummary summary;
  const auto t0 = std::chrono::steady_clock::now();
  if (!reader(path, &summary)) return 1;
  const double seconds = SecondsSince(t0);
  std::printf("%.6f %.1f %zu %zu\n", seconds, PeakMiB(), summary.files, summary.lines);
  return 0;
}

struct ChildResult {
  double seconds = 0;
  double peak = 0;
  ReadSummary summary;
};

inline bool RunReader(const std::string& mode, const std::string& path, ChildResult* out) {
  ChildRun child = RunChild({SelfPath(), mode, path});
  if (!child.ok) {
    std::fprintf(stderr, "%s %s: the reading process failed\n", mode.c_str(), path.c_str());
    return false;
  }
  if (std::sscanf(child.output.c_str(), "%lf %lf %zu %zu", &out->seconds, &out->peak,
                  &out->summary.files, &out->summary.lines) != 4) {
    std::fprintf(stderr, "%s: unreadable output: %s\n", mode.c_str(), child.output.c_str());
    return false;
  }
  return true;
}

// The main of one benchmark: "--ours PATH" and "--naive PATH" run a reader as a child; otherwise
// argv[1] is the fixture directory, make_fixture returns the report's path (or "" on failure),
// and runs pairs are measured.
inline int BenchMain(int argc, char** argv, const char* name, int runs, const Reader& ours,
                     const Reader& naive,
                     const std::function<std::string(const std::string& dir)>& make_fixture) {
  if (argc == 3 && std::strcmp(argv[1], "--ours") == 0) return RunChildMode(ours, argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "--naive") == 0) return RunChildMode(naive, argv[2]);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FIXTURE_DIR\n", argv[0]);
    return 2;
  }
  const std::string path = make_fixture(argv[1]);
  if (path.empty()) return 1;
  const double mb = static_cast<double>(FileSize(path)) / 1e6;
  std::fprintf(stderr, "%s: %s, %.1f MB; load average %.2f at the start\n", name, path.c_str(), mb,
               LoadAverage());
  WarmCache(path);
  std::vector<double> ours_s, naive_s, time_ratios, ours_peak, naive_peak, peak_ratios;
  for (int i = 0; i < runs; ++i) {
    ChildResult a, b;
    // Alternate which reader goes first, so that neither always finds a warmer machine.
    const bool ours_first = i % 2 == 0;
    if (ours_first && !RunReader("--ours", path, &a)) return 1;
    if (!RunReader("--naive", path, &b)) return 1;
    if (!ours_first && !RunReader("--ours", path, &a)) return 1;
    if (a.summary.files != b.summary.files || a.summary.lines != b.summary.lines) {
      std::fprintf(stderr,
                   "%s: readers disagree: ours %zu files %zu lines, naive %zu files %zu lines\n",
                   name, a.summary.files, a.summary.lines, b.summary.files, b.summary.lines);
      return 1;
    }
    std::fprintf(
        stderr, "%s: run %d: ours %.3f s %.1f MiB, naive %.3f s %.1f MiB (%zu files, %zu lines)\n",
        name, i + 1, a.seconds, a.peak, b.seconds, b.peak, a.summary.files, a.summary.lines);
    ours_s.push_back(a.seconds);
    naive_s.push_back(b.seconds);
    time_ratios.push_back(a.seconds / b.seconds);
    ours_peak.push_back(a.peak);
    naive_peak.push_back(b.peak);
    peak_ratios.push_back(a.peak / b.peak);
  }
  std::fprintf(stderr, "%s: naive median %.3f s, %.1f MiB; load average %.2f at the end\n", name,
               Median(naive_s), Median(naive_peak), LoadAverage());
  std::printf("BENCH %s %.1f MB/s ratio=%.2f vs=naive\n", name, mb / Median(ours_s),
              Median(time_ratios));
  std::printf("BENCH %s-peak-mib %.1f MiB ratio=%.2f vs=naive\n", name, Median(ours_peak),
              Median(peak_ratios));
  std::fflush(stdout);
  return 0;
}

}  // namespace bench
