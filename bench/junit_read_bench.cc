// Reading test results from JUnit reports (ReadXMLResults: scan, normalise, keep every result),
// with warm page cache, medians of pairwise runs against peers measured in the same run:
//   BENCH junit-read <s> s ratio=<ours/xmllint> vs=xmllint-stream        junit-large.xml
//   BENCH junit-read-1m-peak-mib <MiB> MiB ratio=<peak/128> vs=limit     junit-large.xml
//   BENCH junit-read-huge <s> s ratio=<ours/expat> vs=expat               junit-huge-text.xml
//   BENCH junit-read-peak-mib <MiB> MiB ratio=<peak/32> vs=limit          junit-huge-text.xml
// A peak is the resident memory (VmHWM) of a child process (this program, run with --peak) that
// does nothing but read the report and keep its results.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/context.h"
#include "bench_util.h"
#include "junit_fixtures.h"
#include "testresults/read.h"
#include "workspace/fs.h"
#include "xml/source.h"

namespace {

constexpr int kRuns = 5;
constexpr double kPeakLimitMiB = 32;
constexpr double kLargePeakLimitMiB = 128;

// Results read, or -1 on failure.
long ReadResults(const std::string& dir, const std::string& path) {
  auto fs = workspace::NewFS(dir, dir);
  if (!fs.ok()) {
    std::fprintf(stderr, "workspace: %s\n", fs.error().Message().c_str());
    return -1;
  }
  base::Result<testresults::TestResults> results =
      testresults::ReadXMLResults(base::Context::Background(), **fs, path);
  if (!results.ok()) {
    std::fprintf(stderr, "read: %s\n", results.error().Message().c_str());
    return -1;
  }
  return static_cast<long>(results->size());
}

// The resident peak of a child process that reads path and keeps the results; 0 on failure.
double PeakOfReading(const std::string& dir, const std::string& path) {
  bench::ChildRun child = bench::RunChild({bench::SelfPath(), "--peak", dir, path});
  const double peak = child.ok ? std::atof(child.output.c_str()) : 0;
  if (!child.ok || peak <= 0) std::fprintf(stderr, "peak: the reading process failed\n");
  return peak;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--peak") == 0) {
    if (ReadResults(argv[2], argv[3]) <= 0) return 1;
    std::printf("%.1f\n", bench::PeakMiB());
    return 0;
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FIXTURE_DIR\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  base::Result<std::string> large = bench::JunitLargeFixture(dir);
  base::Result<std::string> huge = bench::JunitHugeTextFixture(dir);
  if (!large.ok() || !huge.ok()) {
    std::fprintf(stderr, "fixture: %s\n",
                 (large.ok() ? huge.error() : large.error()).Message().c_str());
    return 1;
  }
  std::fprintf(stderr, "junit-read: load average %.2f at the start\n", bench::LoadAverage());

  // junit-read against xmllint --stream.
  {
    bench::WarmCache(*large);
    if (ReadResults(dir, *large) != bench::kJunitLargeCases) return 1;
    std::vector<double> ours, theirs, ratios;
    for (int i = 0; i < kRuns; ++i) {
      bench::ChildRun peer = bench::RunChild({"xmllint", "--stream", "--noout", *large});
      if (!peer.ok) {
        std::fprintf(stderr, "xmllint failed\n");
        return 1;
      }
      const auto t0 = std::chrono::steady_clock::now();
      if (ReadResults(dir, *large) != bench::kJunitLargeCases) return 1;
      ours.push_back(bench::SecondsSince(t0));
      theirs.push_back(peer.seconds);
      ratios.push_back(ours.back() / theirs.back());
    }
    // For the record: the scanner alone, nothing kept.
    std::vector<double> bare;
    for (int i = 0; i < 3; ++i) {
      auto source = xml::FdSource::Open(*large);
      if (!source.ok()) return 1;
      long cases = 0;
      const auto t0 = std::chrono::steady_clock::now();
      testresults::ExtractXML(base::Context::Background(), source->get(),
                              [&cases](const junit::Case&) -> base::Error {
                                ++cases;
                                return nullptr;
                              });
      bare.push_back(bench::SecondsSince(t0));
      if (cases != bench::kJunitLargeCases) return 1;
    }
    std::fprintf(stderr, "junit-read: xmllint median %.3f s; cases without results %.3f s\n",
                 bench::Median(theirs), bench::Median(bare));
    std::printf("BENCH junit-read %.3f s ratio=%.2f vs=xmllint-stream\n", bench::Median(ours),
                bench::Median(ratios));
    std::fflush(stdout);

    const double peak = PeakOfReading(dir, *large);
    if (peak <= 0) return 1;
    std::printf("BENCH junit-read-1m-peak-mib %.1f MiB ratio=%.2f vs=limit\n", peak,
                peak / kLargePeakLimitMiB);
    std::fflush(stdout);
  }

  // junit-read-huge against expat, and the peak memory of a reading process.
  {
    bench::WarmCache(*huge);
    const long cases = ReadResults(dir, *huge);
    if (cases <= 0 || bench::ExpatStartElements(*huge) <= 0) return 1;
    std::vector<double> ours, theirs, ratios;
    for (int i = 0; i < 3; ++i) {
      auto t0 = std::chrono::steady_clock::now();
      if (bench::ExpatStartElements(*huge) <= 0) return 1;
      theirs.push_back(bench::SecondsSince(t0));
      t0 = std::chrono::steady_clock::now();
      if (ReadResults(dir, *huge) != cases) return 1;
      ours.push_back(bench::SecondsSince(t0));
      ratios.push_back(ours.back() / theirs.back());
    }
    std::fprintf(stderr, "junit-read-huge: %ld cases; expat median %.3f s\n", cases,
                 bench::Median(theirs));
    std::printf("BENCH junit-read-huge %.3f s ratio=%.2f vs=expat\n", bench::Median(ours),
                bench::Median(ratios));

    const double peak = PeakOfReading(dir, *huge);
    if (peak <= 0) return 1;
    std::printf("BENCH junit-read-peak-mib %.1f MiB ratio=%.2f vs=limit\n", peak,
                peak / kPeakLimitMiB);
  }
  std::fprintf(stderr, "junit-read: load average %.2f at the end\n", bench::LoadAverage());
  return 0;
}
