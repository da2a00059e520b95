// The program's own cost, medians of pairwise runs measured in the same run:
//   BENCH run-overhead <s> s ratio=<ours/sh> vs=sh
//     a suite of 1,000 atoms whose run command writes a JUnit report of 1,000 cases and then
//     sleeps a second, run by the program versus its discover and run commands run directly by
//     the same shell (bash -eo pipefail). The command's own time is one steady sleep rather than
//     a fork per atom: a thousand forks vary by 10 % from run to run on a 2-core machine, which
//     hid the program's own cost (about 30 ms) in noise. Each pair alternates its order so that
//     a drift of the machine favours neither side;
//   BENCH startup <ms> ms ratio=<ours/true> vs=true
//     `tarnwick-testsuite --help`, and a run that fails at once for want of a suite file, versus
//     /bin/true (the value is the slower of the two; stderr shows both).
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_util.h"

namespace {

constexpr int kRuns = 9;
constexpr int kStartupRuns = 30;
constexpr int kAtoms = 1000;

constexpr const char* kDiscover = "i=0; while [ $i -lt 1000 ]; do echo atom$i; i=$((i+1)); done";
// Reads the atoms from standard input, reports each as passed, then sleeps a second.
constexpr const char* kRun =
    "out=<< outputs.junit >>; mkdir -p \"$(dirname \"$out\")\"; "
    "echo '<testsuite name=\"bench\">' > \"$out\"; "
    "while read -r a || [ -n \"$a\" ]; do "
    "echo \"<testcase classname=\\\"$a\\\" name=\\\"t\\\" time=\\\"0.001\\\"/>\" >> \"$out\"; done; "
    "echo '</testsuite>' >> \"$out\"; sleep 1";

bool WriteFile(const std::string& path, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::trunc);
  out << content;
  return out.good();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FIXTURE_DIR\n", argv[0]);
    return 2;
  }
  const std::string fixtures = std::filesystem::absolute(argv[1]).string();
  const std::string repo = fixtures + "/run-overhead";
  const std::string empty = fixtures + "/run-overhead-empty";
  std::filesystem::create_directories(empty);
  // The run command as sh runs it directly: the template's output path filled in, the atoms on
  // standard input as the program gives them.
  std::string direct_run = kRun;
  direct_run.replace(direct_run.find("<< outputs.junit >>"), 19, "reports/direct.xml");
  if (!WriteFile(repo + "/.tarnwick/test-suites.yml",
                 std::string("name: bench\ndiscover: |-\n  ") + kDiscover + "\nrun: |-\n  " + kRun +
                     "\noutputs:\n  junit: reports/junit.xml\n") ||
      !WriteFile(repo + "/direct.sh", std::string("(") + kDiscover + ") | (" + direct_run + ")\n")) {
    std::fprintf(stderr, "fixture: cannot write %s\n", repo.c_str());
    return 1;
  }
  if (::chdir(repo.c_str()) != 0) return 1;
  std::fprintf(stderr, "run-overhead: load average %.2f at the start\n", bench::LoadAverage());

  {
    std::vector<double> ours, theirs, ratios;
    for (int i = 0; i < kRuns; ++i) {
      // The suite's commands run under the default shell, so the peer uses it too.
      const auto peer_run = [] { return bench::RunChild({"bash", "-eo", "pipefail", "direct.sh"}, false); };
      const auto our_run = [] { return bench::RunChild({TT_BINARY, "bench"}, false); };
      bench::ChildRun peer, run;
      if (i % 2 == 0) {
        peer = peer_run();
        run = our_run();
      } else {
        run = our_run();
        peer = peer_run();
      }
      if (!peer.ok || !run.ok) {
        std::fprintf(stderr, "run-overhead: a run failed (sh %d, ours %d)\n", peer.ok, run.ok);
        return 1;
      }
      ours.push_back(run.seconds);
      theirs.push_back(peer.seconds);
      ratios.push_back(run.seconds / peer.seconds);
    }
    std::fprintf(stderr, "run-overhead: %d atoms; sh median %.3f s\n", kAtoms,
                 bench::Median(theirs));
    std::printf("BENCH run-overhead %.3f s ratio=%.3f vs=sh\n", bench::Median(ours),
                bench::Median(ratios));
    std::fflush(stdout);
  }

  {
    if (::chdir(empty.c_str()) != 0) return 1;
    std::vector<double> help, missing, truth;
    for (int i = 0; i < kStartupRuns; ++i) {
      truth.push_back(bench::RunChild({"/bin/true"}, false).seconds);
      help.push_back(bench::RunChild({TT_BINARY, "--help"}, false).seconds);
      // Fails with exit status 1: only its time counts.
      missing.push_back(bench::RunChild({TT_BINARY, "bench"}, false).seconds);
    }
    const double t = bench::Median(truth) * 1e3;
    const double h = bench::Median(help) * 1e3;
    const double m = bench::Median(missing) * 1e3;
    std::fprintf(stderr, "startup: --help %.2f ms, missing suite file %.2f ms, /bin/true %.2f ms\n",
                 h, m, t);
    const double worst = h > m ? h : m;
    std::printf("BENCH startup %.2f ms ratio=%.2f vs=true\n", worst, worst / t);
  }
  std::fprintf(stderr, "run-overhead: load average %.2f at the end\n", bench::LoadAverage());
  return 0;
}
