// Loading learned test timings: the suite's records of a timings file of 1,000,000 test cases
// (read, decoded, filtered by suite), against the floor of 150 MB/s that a CI start can afford.
//
//   bench_timings_load FIXTURE_DIR
//   BENCH timings-load <MB/s> MB/s ratio=<ours/150> vs=target
//
// Standard error gets the parts (decoding alone, reading alone) and, for reference, merging a
// run's 1,000,000 results into the 1,000,000 records and encoding the file.
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_util.h"
#include "store/timings.h"
#include "testresults/results.h"
#include "timings/json.h"

namespace {

// 1,000,000 cases over 20,000 files make 50 per file. The checks in main compare record counts
// with this value, so a fixture generated with another value must be deleted first.
constexpr int kCases = 1000000;
constexpr int kFiles = 20000;
constexpr int kRuns = 7;
constexpr double kTargetMBps = 150;

// A xorshift step that advances the caller's state in place. The state must not start at zero,
// since zero only ever yields zero.
uint64_t Next(uint64_t& x) {
  x ^= x << 13;
  x ^= x >> 7;
  x ^= x << 17;
  return x;
}

// Depends only on i modulo kFiles, so cases 501 and 20501 both land in
// tests/pkg1/test_module_501.py.
std::string FileOf(int i) {
  return "tests/pkg" + std::to_string(i % kFiles % 500) + "/test_module_" +
         std::to_string(i % kFiles) + ".py";
}

// The timings file of one suite's 1M cases in 20,000 test files, as the program writes it.
bool MakeFixture(const std::string& path) {
  struct stat st;
  // Any non-empty file is taken as the finished fixture; its content is not compared with the
  // constants above.
  if (::stat(path.c_str(), &st) == 0 && st.st_size > 0) return true;
  std::vector<timings::Record> records;
  records.reserve(kCases);
  uint64_t x = 0x9e3779b97f4a7c15ULL;
  for (int i = 0; i < kCases; ++i) {
    const int f = i % kFiles;
    // Case 20501 becomes test_case_1[param5] of tests.pkg1.test_module_501. The file number and i
    // / kFiles together make each case unique, and the classname follows the same numbering as
    // FileOf.
    records.push_back(
        {"unit",
         {"tests.pkg" + std::to_string(f % 500) + ".test_module_" + std::to_string(f), FileOf(i),
          "test_case_" + std::to_string(i / kFiles) + "[param" + std::to_string(i % 7) + "]",
          static_cast<float>(Next(x) % 100000) / 7919.0f}});
  }
  return bench::WriteFixture(path, timings::EncodeRecords(records));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FIXTURE_DIR\n", argv[0]);
    return 2;
  }
  // The directory given on the command line must already exist, as mkdir creates just this last
  // level. Its result is ignored: an existing directory is fine, and a missing one shows up when
  // the fixture is written.
  const std::string dir = std::string(argv[1]) + "/timings-load";
  ::mkdir(dir.c_str(), 0755);
  const std::string path = dir + "/timings.json";
  if (!MakeFixture(path)) {
    std::fprintf(stderr, "timings-load: cannot write the fixture under %s\n", dir.c_str());
    return 1;
  }
  // Decimal megabytes, the unit of kTargetMBps, so that the two can be divided.
  const double mb = static_cast<double>(bench::FileSize(path)) / 1e6;
  // Done before the first timed load, so that run does not pay for the disk alone.
  bench::WarmCache(path);
  std::fprintf(stderr, "timings-load: %.1f MB; load average %.2f at the start\n", mb,
               bench::LoadAverage());

  std::vector<double> load_s, decode_s, read_s;
  std::vector<timings::Record> last;
  for (int i = 0; i < kRuns; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    auto loaded = store::LoadTimings(path, "unit");
    load_s.push_back(bench::SecondsSince(t0));
    // Every record in the fixture belongs to suite "unit", so the filter must keep all of them. An
    // error, an empty optional and a wrong count all end the benchmark.
    if (!loaded.ok() || !loaded->has_value() || (*loaded)->size() != kCases) {
      std::fprintf(stderr, "load: %s\n",
                   loaded.ok() ? "wrong records" : loaded.error().Message().c_str());
      return 1;
    }
    // Reading and decoding are timed again on their own, outside the load measured above, so the
    // parts need not add up to it.
    t0 = std::chrono::steady_clock::now();
    const std::string text = bench::ReadAll(path);
    read_s.push_back(bench::SecondsSince(t0));
    t0 = std::chrono::steady_clock::now();
    auto decoded = timings::DecodeRecords(text, path);
    decode_s.push_back(bench::SecondsSince(t0));
    if (!decoded.ok()) return 1;
    // Each round replaces the records, and those of the final round feed the merge below.
    last = std::move(decoded).value();
  }

  // A run of every case again, with new times, merged into the records and encoded.
  testresults::TestResults results;
  results.reserve(kCases);
  std::vector<std::string> discovered;
  // The first kFiles indexes name every test file exactly once.
  for (int f = 0; f < kFiles; ++f) discovered.push_back(FileOf(f));
  for (const timings::Record& r : last) {
    testresults::TestResult result;
    result.classname = r.test.classname;
    result.file = r.test.file;
    result.test_name = r.test.test_name;
    result.run_time = std::chrono::milliseconds(250);
    results.Add(result);
  }
  std::vector<double> merge_s, encode_s;
  for (int i = 0; i < 3; ++i) {
    // The merge consumes its input, so each round gets a fresh copy, made before the clock starts.
    std::vector<timings::Record> previous = last;
    auto t0 = std::chrono::steady_clock::now();
    std::vector<timings::Record> merged =
        store::MergeTimings(std::move(previous), "unit", results, discovered);
    merge_s.push_back(bench::SecondsSince(t0));
    // The results name exactly the recorded cases, so merging must update records without adding
    // or dropping one.
    if (merged.size() != kCases) {
      std::fprintf(stderr, "merge: %zu records\n", merged.size());
      return 1;
    }
    t0 = std::chrono::steady_clock::now();
    const std::string text = timings::EncodeRecords(merged);
    encode_s.push_back(bench::SecondsSince(t0));
    if (text.size() < last.size()) return 1;
  }

  // Throughput, so higher is better: 180 MB loaded in a median of 0.9 s is 200 MB/s, a ratio of
  // 1.33 to the target.
  const double mbps = mb / bench::Median(load_s);
  std::fprintf(stderr,
               "timings-load: load median %.1f ms (decode alone %.1f ms, %.0f MB/s; read alone "
               "%.1f ms); merging 1M results into 1M records %.1f ms, encoding them %.1f ms\n",
               bench::Median(load_s) * 1e3, bench::Median(decode_s) * 1e3,
               mb / bench::Median(decode_s), bench::Median(read_s) * 1e3,
               bench::Median(merge_s) * 1e3, bench::Median(encode_s) * 1e3);
  // A missed target is only reported; the exit status stays 0.
  std::fprintf(stderr, "timings-load: target %.0f MB/s: %s; load average %.2f at the end\n",
               kTargetMBps, mbps >= kTargetMBps ? "met" : "MISSED", bench::LoadAverage());
  std::printf("BENCH timings-load %.1f MB/s ratio=%.2f vs=target\n", mbps, mbps / kTargetMBps);
  return 0;
}
