// Token loop of the XML Decoder against expat (start-element callback only) over junit-large.xml.
// Both read the file through read(2) in 64 KiB pieces with a warm page cache; the figure is the
// median of three runs of ours and the median of the three pairwise ratios ours/expat.
//   BENCH decoder-tokens <seconds> s ratio=<ours/expat> vs=expat
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_util.h"
#include "junit_fixtures.h"
#include "xml/decoder.h"
#include "xml/source.h"

namespace {

constexpr size_t kChunk = 64 * 1024;

long DecoderCount(const std::string& path) {
  base::Result<std::unique_ptr<xml::FdSource>> src = xml::FdSource::Open(path);
  if (!src.ok()) return -1;
  xml::Decoder dec(src->get(), 1 << 20, kChunk);
  long count = 0;
  for (;;) {
    base::Result<const xml::Token*> tok = dec.RawToken();
    if (!tok.ok()) {
      if (tok.error() == xml::kEOF) return count;
      std::fprintf(stderr, "decoder: %s\n", tok.error().Message().c_str());
      return -1;
    }
    count += (*tok)->kind == xml::TokenKind::kStartElement;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FIXTURE_DIR\n", argv[0]);
    return 2;
  }
  base::Result<std::string> path = bench::JunitLargeFixture(argv[1]);
  if (!path.ok()) {
    std::fprintf(stderr, "fixture: %s\n", path.error().Message().c_str());
    return 1;
  }
  // Warm the page cache and check that both readers see the same document.
  const long want = bench::ExpatStartElements(*path);
  const long got = DecoderCount(*path);
  if (want < 0 || got != want) {
    std::fprintf(stderr, "start elements: expat %ld, decoder %ld\n", want, got);
    return 1;
  }
  std::vector<double> ours, theirs, ratios;
  for (int i = 0; i < 3; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    if (bench::ExpatStartElements(*path) != want) return 1;
    theirs.push_back(bench::SecondsSince(t0));
    t0 = std::chrono::steady_clock::now();
    if (DecoderCount(*path) != want) return 1;
    ours.push_back(bench::SecondsSince(t0));
    ratios.push_back(ours.back() / theirs.back());
  }
  std::fprintf(stderr, "decoder-tokens: %ld start elements; expat median %.3f s\n", want,
               bench::Median(theirs));
  std::printf("BENCH decoder-tokens %.3f s ratio=%.2f vs=expat\n", bench::Median(ours),
              bench::Median(ratios));
  return 0;
}
