// Annotating JUnit reports in place (AnnotateTestRun: stream through the tokenizer and writer
// into a temporary file, rename over the report), with warm page cache, medians of pairwise runs:
//   BENCH junit-annotate <s> s ratio=<ours/xmllint> vs=xmllint-stream      junit-large.xml
//   BENCH junit-annotate-peak-mib <MiB> MiB ratio=<peak/48> vs=limit       junit-huge-text.xml
// Every test case belongs to one of the atoms, so every case gets its properties. Each run works
// on a fresh copy of the fixture (the copy is not timed). The peak is the resident memory (VmHWM)
// of a child process (this program, run with --peak) that does nothing but annotate the report.
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/context.h"
#include "bench_util.h"
#include "junit_fixtures.h"
#include "testresults/annotate.h"
#include "testresults/read.h"
#include "workspace/fs.h"

namespace {

constexpr int kRuns = 5;
constexpr double kPeakLimitMiB = 48;

// The files of junit-large.xml (see the fixture generator): every case names one.
std::vector<std::string> LargeAtoms() {
  std::vector<std::string> atoms;
  for (int module = 0; module < 97; ++module) {
    for (int cls = 0; cls < 20; ++cls) {
      atoms.push_back(
          fmt::format("src/test/java/com/example/module{}/Service{}Test.java", module, cls));
    }
  }
  return atoms;
}

// The suites of junit-huge-text.xml, which are also the class names of its cases.
std::vector<std::string> HugeAtoms() {
  std::vector<std::string> atoms;
  for (int s = 0; s < 20; ++s) atoms.push_back(fmt::format("integration.Suite{}", s));
  return atoms;
}

bool Annotate(const std::string& dir, const std::string& path,
              const std::vector<std::string>& atoms) {
  auto fs = workspace::NewFS(dir, dir);
  if (!fs.ok()) {
    std::fprintf(stderr, "workspace: %s\n", fs.error().Message().c_str());
    return false;
  }
  if (base::Error err = testresults::AnnotateTestRun(path, **fs, atoms, 1)) {
    std::fprintf(stderr, "annotate: %s\n", err.Message().c_str());
    return false;
  }
  return true;
}

bool Copy(const std::string& from, const std::string& to) {
  std::error_code ec;
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) std::fprintf(stderr, "copy %s: %s\n", from.c_str(), ec.message().c_str());
  return !ec;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--peak") == 0) {
    if (!Annotate(argv[2], argv[3], HugeAtoms())) return 1;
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
  std::fprintf(stderr, "junit-annotate: load average %.2f at the start\n", bench::LoadAverage());
  const std::string work = dir + "/junit-annotate-work.xml";

  {
    const std::vector<std::string> atoms = LargeAtoms();
    bench::WarmCache(*large);
    // Check once that the annotated report reads back whole, every case with its atom.
    if (!Copy(*large, work) || !Annotate(dir, work, atoms)) return 1;
    {
      auto fs = workspace::NewFS(dir, dir);
      base::Result<testresults::TestResults> back =
          fs.ok() ? testresults::ReadXMLResults(base::Context::Background(), **fs, work)
                  : base::Result<testresults::TestResults>(fs.error());
      if (!back.ok() || static_cast<long>(back->size()) != bench::kJunitLargeCases ||
          (*back)[0].test_atom.empty() || (*back)[back->size() - 1].rerun_attempt != 1) {
        std::fprintf(stderr, "annotated report does not read back as expected\n");
        return 1;
      }
    }
    std::vector<double> ours, theirs, ratios;
    for (int i = 0; i < kRuns; ++i) {
      if (!Copy(*large, work)) return 1;
      bench::ChildRun peer = bench::RunChild({"xmllint", "--stream", "--noout", *large});
      if (!peer.ok) {
        std::fprintf(stderr, "xmllint failed\n");
        return 1;
      }
      const auto t0 = std::chrono::steady_clock::now();
      if (!Annotate(dir, work, atoms)) return 1;
      ours.push_back(bench::SecondsSince(t0));
      theirs.push_back(peer.seconds);
      ratios.push_back(ours.back() / theirs.back());
    }
    std::fprintf(stderr, "junit-annotate: xmllint median %.3f s\n", bench::Median(theirs));
    std::printf("BENCH junit-annotate %.3f s ratio=%.2f vs=xmllint-stream\n", bench::Median(ours),
                bench::Median(ratios));
    std::fflush(stdout);
  }

  {
    if (!Copy(*huge, work)) return 1;
    bench::ChildRun child = bench::RunChild({bench::SelfPath(), "--peak", dir, work});
    const double peak = child.ok ? std::atof(child.output.c_str()) : 0;
    if (!child.ok || peak <= 0) {
      std::fprintf(stderr, "peak: the annotating process failed\n");
      return 1;
    }
    std::printf("BENCH junit-annotate-peak-mib %.1f MiB ratio=%.2f vs=limit\n", peak,
                peak / kPeakLimitMiB);
  }
  std::filesystem::remove(work);
  std::fprintf(stderr, "junit-annotate: load average %.2f at the end\n", bench::LoadAverage());
  return 0;
}
