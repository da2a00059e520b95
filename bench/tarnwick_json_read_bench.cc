// Reading a large platform coverage JSON (about 200 MB: 3,000 source files, each with many test
// keys and their lines) with our streaming reader against a naive one (nlohmann json::parse of
// the whole file, then nested std::unordered_maps):
//   BENCH tarnwick-json-read <MB/s> MB/s ratio=<ours/naive> vs=naive
//   BENCH tarnwick-json-read-peak-mib <MiB> MiB ratio=<ours/naive> vs=naive
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "coverage/platform_json.h"
#include "coverage_bench.h"

namespace {

// About 3,000 sources with 8 to 40 keys each and 100 to 1,099 line numbers per key give the
// fixture its size. Changing a constant has no effect on a fixture already on disk, because
// MakeFixture reuses it.
constexpr int kSourceFiles = 3000;
constexpr int kTestFiles = 2000;

// Test keys as test-runner plugins write them: a spec file, a file and a test title, names
// joined by "!!", and now and then a key that is not a run.
std::string TestKey(std::mt19937_64& rng) {
  auto below = [&rng](long n) { return static_cast<long>(rng() % static_cast<unsigned long>(n)); };
  // One draw picks the shape of the key: 55 in 100 are a single spec, 25 a file with a test title,
  // 12 two specs joined, and the last 8 end in "|setup", which Naive skips.
  const long roll = below(100);
  const long t = below(kTestFiles);
  if (roll < 55) return "spec/models/account_" + std::to_string(t) + "_spec.rb|run";
  if (roll < 80) {
    return "tests/test_service_" + std::to_string(t) + ".py::test_case_" +
           std::to_string(below(50)) + "|run";
  }
  if (roll < 92) {
    return "spec/a_" + std::to_string(t) + "_spec.js!!spec/b_" + std::to_string(below(kTestFiles)) +
           "_spec.js|run";
  }
  return "spec/models/account_" + std::to_string(t) + "_spec.rb|setup";
}

// Returns the fixture's path, or an empty string on failure. The seed is fixed, so a regenerated
// file has the same content. Any non-empty file under the final name is reused unread, so delete
// it after changing the generator.
std::string MakeFixture(const std::string& dir) {
  const std::string path = dir + "/coverage-tarnwick.json";
  if (bench::FileSize(path) > 0) return path;
  // Writing under a temporary name keeps an interrupted run from leaving a partial file that the
  // size check above would accept next time.
  const std::string tmp = path + ".tmp";
  std::FILE* out = std::fopen(tmp.c_str(), "w");
  if (out == nullptr) {
    std::perror(tmp.c_str());
    return "";
  }
  std::mt19937_64 rng(11);
  auto below = [&rng](long n) { return static_cast<long>(rng() % static_cast<unsigned long>(n)); };
  std::fputc('{', out);
  for (int f = 0; f < kSourceFiles; ++f) {
    std::fprintf(out, "%s\"app/services/billing/module_%d/invoice_builder_%d.rb\":{", f ? "," : "",
                 f % 60, f);
    // A writer serialises a map: the keys of one file are unique.
    std::set<std::string> keys;
    // 8 to 40 keys. TestKey can repeat itself, so the loop draws until the set holds that many
    // distinct ones.
    const size_t key_count = static_cast<size_t>(8 + below(33));
    while (keys.size() < key_count) keys.insert(TestKey(rng));
    bool first = true;
    for (const std::string& key : keys) {
      std::fprintf(out, "%s\"%s\":[", first ? "" : ",", key.c_str());
      first = false;
      const long lines = 100 + below(1000);
      long line = 0;
      for (long l = 0; l < lines; ++l) {
        // Steps of 1 to 5 keep the numbers strictly increasing, so no line repeats within one key.
        line += 1 + below(5);
        std::fprintf(out, "%s%ld", l ? "," : "", line);
      }
      std::fputc(']', out);
    }
    std::fputc('}', out);
  }
  std::fputs("}\n", out);
  // The rename runs only if fclose succeeded in flushing the last buffered data.
  if (std::fclose(out) != 0 || std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::perror(path.c_str());
    return "";
  }
  return path;
}

bool Ours(const std::string& path, bench::ReadSummary* summary) {
  base::Result<coverage::TestCoverage> tests = coverage::platform::Parse(path);
  if (!tests.ok()) {
    std::fprintf(stderr, "%s\n", tests.error().Message().c_str());
    return false;
  }
  // Files are counted per test: a source covered by ten tests adds ten. Naive adds up its totals
  // the same way, which keeps the two summaries comparable.
  for (const auto& [test, cov] : *tests) {
    summary->files += cov.size();
    for (const auto& [file, record] : cov) summary->lines += record.line_data.size();
  }
  return true;
}

bool Naive(const std::string& path, bench::ReadSummary* summary) {
  std::ifstream in(path);
  if (!in) return false;
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(in);
  } catch (const nlohmann::json::exception& ex) {
    std::fprintf(stderr, "%s\n", ex.what());
    return false;
  }
  // Test name, then source file, then line number, down to the number of times the line was
  // credited.
  std::unordered_map<std::string, std::unordered_map<std::string, std::unordered_map<int, long>>>
      tests;
  for (const auto& [file, keys] : doc.items()) {
    for (const auto& [key, lines] : keys.items()) {
      constexpr std::string_view kRun = "|run";
      // Compare returns non-zero when the key does not end in "|run". The size test comes first so
      // that the subtraction cannot wrap, and it also drops a bare "|run", so spec is never empty.
      if (key.size() <= kRun.size() || key.compare(key.size() - kRun.size(), kRun.size(), kRun)) {
        continue;
      }
      const std::string spec = key.substr(0, key.size() - kRun.size());
      std::vector<std::string> names;
      // A title is cut off only when no "!!" is present: "tests/test_service_7.py::test_case_3"
      // credits tests/test_service_7.py, while a joined key keeps its names whole.
      if (spec.find("!!") == std::string::npos && spec.find("::") != std::string::npos) {
        names.push_back(spec.substr(0, spec.find("::")));
      } else {
        size_t start = 0;
        for (;;) {
          const size_t sep = spec.find("!!", start);
          // For "a!!b" the first pass takes "a" and moves start to 3. The second finds no
          // separator, and the huge count then makes substr run to the end, giving "b". Empty
          // names are dropped.
          std::string name = spec.substr(start, sep - start);
          if (!name.empty()) names.push_back(name);
          if (sep == std::string::npos) break;
          start = sep + 2;
        }
      }
      for (const std::string& name : names) {
        auto& record = tests[name][file];
        for (const auto& line : lines) record[line.get<int>()] += 1;
      }
    }
  }
  for (const auto& [test, files] : tests) {
    summary->files += files.size();
    for (const auto& [file, lines] : files) summary->lines += lines.size();
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  return bench::BenchMain(argc, argv, "tarnwick-json-read", 3, Ours, Naive, MakeFixture);
}
