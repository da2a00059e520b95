// Reading a coverage.py data file with measured contexts (about 250 MB, 5,000 test contexts of
// 250 test files over 3,000 source files) into per-test coverage, each read in a fresh child:
//   BENCH coverage-contexts-read <MB/s> MB/s ratio=<ours/100 MB/s> vs=target
//   BENCH coverage-contexts-read-peak-mib <peak MiB> MiB ratio=<peak/result MiB> vs=result
// where the result is the heap the returned maps hold (malloc's count of bytes in use after the
// read), so the second ratio is what reading costs beyond keeping what it read.
#include <malloc.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench_util.h"
#include "coverage/contexts.h"
#include "coverage_bench.h"

namespace {

constexpr int kTestFiles = 250;
constexpr int kTestsPerFile = 20;  // 5,000 contexts
constexpr int kSourceFiles = 3000;
constexpr int kFilesPerTest = 150;  // files a test runs lines of
constexpr int kEmptyPerTest = 400;  // files traced with no line (coverage.py writes these too)

bool Exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::fprintf(stderr, "%s: %s\n", sql, err);
    sqlite3_free(err);
    return false;
  }
  return true;
}

// The tables as coverage.py 6.5 creates them; rows as a pytest run with --cov-context=test writes
// them: per context, the numbits of each file it ran (lines in a few runs, up to the file's
// length), and empty ones for files it only passed through.
std::string MakeFixture(const std::string& dir) {
  const std::string path = dir + "/coverage-contexts.db";
  if (bench::FileSize(path) > 0) return path;
  const std::string tmp = path + ".tmp";
  std::remove(tmp.c_str());
  sqlite3* db = nullptr;
  if (sqlite3_open(tmp.c_str(), &db) != SQLITE_OK) {
    std::fprintf(stderr, "%s: %s\n", tmp.c_str(), sqlite3_errmsg(db));
    return "";
  }
  bool ok = Exec(db, "PRAGMA synchronous = OFF; PRAGMA journal_mode = OFF; BEGIN;") &&
            Exec(db,
                 "CREATE TABLE coverage_schema (version integer);"
                 "CREATE TABLE meta (key text, value text, unique (key));"
                 "CREATE TABLE file (id integer primary key, path text, unique (path));"
                 "CREATE TABLE context (id integer primary key, context text, unique (context));"
                 "CREATE TABLE line_bits (file_id integer, context_id integer, numbits blob,"
                 " foreign key (file_id) references file (id),"
                 " foreign key (context_id) references context (id),"
                 " unique (file_id, context_id));"
                 "CREATE TABLE arc (file_id integer, context_id integer, fromno integer,"
                 " tono integer, foreign key (file_id) references file (id),"
                 " foreign key (context_id) references context (id),"
                 " unique (file_id, context_id, fromno, tono));"
                 "CREATE TABLE tracer (file_id integer primary key, tracer text,"
                 " foreign key (file_id) references file (id));"
                 "INSERT INTO coverage_schema (version) VALUES (7);"
                 "INSERT INTO meta (key, value) VALUES ('has_arcs', '0'), ('version', '6.5.0');");
  std::mt19937_64 rng(42);
  auto below = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  std::vector<int> length(kSourceFiles);
  sqlite3_stmt* file = nullptr;
  sqlite3_stmt* context = nullptr;
  sqlite3_stmt* bits = nullptr;
  ok = ok &&
       sqlite3_prepare_v2(db, "INSERT INTO file (id, path) VALUES (?, ?)", -1, &file, nullptr) ==
           SQLITE_OK &&
       sqlite3_prepare_v2(db, "INSERT INTO context (id, context) VALUES (?, ?)", -1, &context,
                          nullptr) == SQLITE_OK &&
       sqlite3_prepare_v2(db,
                          "INSERT INTO line_bits (file_id, context_id, numbits) VALUES (?, ?, ?)",
                          -1, &bits, nullptr) == SQLITE_OK;
  auto step = [&](sqlite3_stmt* s) {
    ok = ok && sqlite3_step(s) == SQLITE_DONE;
    sqlite3_reset(s);
  };
  for (int f = 0; ok && f < kSourceFiles; ++f) {
    length[f] = 200 + below(3800);
    const std::string name =
        "/builds/project/src/pkg" + std::to_string(f / 100) + "/module" + std::to_string(f) + ".py";
    sqlite3_bind_int(file, 1, f + 1);
    sqlite3_bind_text(file, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    step(file);
  }
  std::vector<unsigned char> blob;
  int id = 0;
  for (int t = 0; ok && t < kTestFiles; ++t) {
    // The tests of one file work on the same modules, mostly on the same lines of them: each
    // file has its modules (and the lines it uses in each), and every test takes most of them.
    std::vector<int> modules;
    std::vector<bool> taken(kSourceFiles, false);
    for (int n = 0; n < kFilesPerTest * 3 / 2; ++n) {
      int f = below(kSourceFiles);
      while (taken[f]) f = (f + 1) % kSourceFiles;
      taken[f] = true;
      modules.push_back(f);
    }
    for (int k = 0; ok && k < kTestsPerFile; ++k) {
      ++id;
      const std::string name = "tests/pkg" + std::to_string(t % 30) + "/test_feature" +
                               std::to_string(t) + ".py::TestFeature::test_case_" +
                               std::to_string(k) + "[param-" + std::to_string(k % 4) + "]|run";
      sqlite3_bind_int(context, 1, id);
      sqlite3_bind_text(context, 2, name.c_str(), -1, SQLITE_TRANSIENT);
      step(context);
      std::vector<bool> used(kSourceFiles, false);
      for (int n = 0; n < kFilesPerTest + kEmptyPerTest; ++n) {
        int f = n < kFilesPerTest ? modules[below(static_cast<int>(modules.size()))]
                                  : below(kSourceFiles);
        while (used[f]) f = (f + 1) % kSourceFiles;
        used[f] = true;
        blob.clear();
        if (n < kFilesPerTest) {
          // Runs of lines at places fixed by the test file and the module, most lines of each
          // run taken by every test.
          std::mt19937_64 place(static_cast<uint64_t>(t) * 7919 + static_cast<uint64_t>(f));
          blob.assign(static_cast<size_t>(length[f] / 8 + 1), 0);
          const int runs = 1 + static_cast<int>(place() % 12);
          for (int r = 0; r < runs; ++r) {
            const int start = static_cast<int>(place() % static_cast<uint64_t>(length[f]));
            const int len = 1 + static_cast<int>(place() % 40);
            for (int line = start; line < start + len && line < length[f]; ++line) {
              if (below(5) != 0) blob[line / 8] |= static_cast<unsigned char>(1 << (line % 8));
            }
          }
          while (!blob.empty() && blob.back() == 0) blob.pop_back();
        }
        sqlite3_bind_int(bits, 1, f + 1);
        sqlite3_bind_int(bits, 2, id);
        sqlite3_bind_blob(bits, 3, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
        step(bits);
      }
    }
  }
  sqlite3_finalize(file);
  sqlite3_finalize(context);
  sqlite3_finalize(bits);
  ok = ok && Exec(db, "COMMIT;");
  if (!ok) std::fprintf(stderr, "%s: %s\n", tmp.c_str(), sqlite3_errmsg(db));
  if (sqlite3_close(db) != SQLITE_OK || !ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::perror(path.c_str());
    return "";
  }
  return path;
}

size_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// Child: read once, print "<seconds> <peak MiB> <result MiB> <tests> <records> <lines>".
int Child(const std::string& path) {
  const size_t before = HeapInUse();
  const auto t0 = std::chrono::steady_clock::now();
  base::Result<coverage::TestCoverage> tests = coverage::contexts::Parse(path);
  const double seconds = bench::SecondsSince(t0);
  if (!tests.ok()) {
    std::fprintf(stderr, "%s\n", tests.error().Message().c_str());
    return 1;
  }
  const double result_mib = static_cast<double>(HeapInUse() - before) / (1024.0 * 1024.0);
  size_t records = 0, lines = 0;
  for (const auto& [test, cov] : *tests) {
    records += cov.size();
    for (const auto& [file, record] : cov) lines += record.line_data.size();
  }
  std::printf("%.6f %.1f %.1f %zu %zu %zu\n", seconds, bench::PeakMiB(), result_mib, tests->size(),
              records, lines);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--read") == 0) return Child(argv[2]);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FIXTURE_DIR\n", argv[0]);
    return 2;
  }
  const char* name = "coverage-contexts-read";
  const std::string path = MakeFixture(argv[1]);
  if (path.empty()) return 1;
  const double mb = static_cast<double>(bench::FileSize(path)) / 1e6;
  std::fprintf(stderr, "%s: %s, %.1f MB; load average %.2f at the start\n", name, path.c_str(), mb,
               bench::LoadAverage());
  bench::WarmCache(path);
  std::vector<double> seconds, peaks, results;
  for (int i = 0; i < 5; ++i) {
    bench::ChildRun child = bench::RunChild({bench::SelfPath(), "--read", path});
    double s = 0, peak = 0, result = 0;
    size_t tests = 0, records = 0, lines = 0;
    if (!child.ok || std::sscanf(child.output.c_str(), "%lf %lf %lf %zu %zu %zu", &s, &peak,
                                 &result, &tests, &records, &lines) != 6) {
      std::fprintf(stderr, "%s: the reading process failed: %s\n", name, child.output.c_str());
      return 1;
    }
    std::fprintf(stderr,
                 "%s: run %d: %.3f s, peak %.1f MiB, result %.1f MiB (%zu tests, %zu records, %zu "
                 "lines)\n",
                 name, i + 1, s, peak, result, tests, records, lines);
    seconds.push_back(s);
    peaks.push_back(peak);
    results.push_back(result);
  }
  const double mbps = mb / bench::Median(seconds);
  std::printf("BENCH %s %.1f MB/s ratio=%.2f vs=target\n", name, mbps, mbps / 100.0);
  std::printf("BENCH %s-peak-mib %.1f MiB ratio=%.2f vs=result\n", name, bench::Median(peaks),
              bench::Median(peaks) / bench::Median(results));
  std::fflush(stdout);
  return 0;
}
