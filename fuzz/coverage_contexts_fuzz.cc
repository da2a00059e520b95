// Reads arbitrary bytes as a coverage.py data file. The bytes go into a scratch file after
// SQLite's 16-byte header (without it the reader stops at once), so that SQLite's page parsing and
// our schema checks and numbits decoding see them. A result must be well-formed coverage; a
// failure a parse error naming the file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "coverage/contexts.h"
#include "coverage_fuzz_util.h"

namespace {

// A file of our own (SQLite opens databases by name, and not those of /proc/self/fd), removed when
// the fuzzer exits.
struct Scratch {
  std::string path;
  int fd = -1;
  Scratch() {
    const char* dir = std::getenv("TMPDIR");
    path = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/coverage-db-fuzz.XXXXXX";
    fd = mkstemp(path.data());
  }
  ~Scratch() {
    if (fd >= 0) {
      close(fd);
      unlink(path.c_str());
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Scratch scratch;
  if (scratch.fd < 0) return 0;
  const std::string& path = scratch.path;
  const int fd = scratch.fd;
  if (ftruncate(fd, 0) != 0 || pwrite(fd, "SQLite format 3", 16, 0) != 16) return 0;
  if (size > 0 && pwrite(fd, data, size, 16) != static_cast<ssize_t>(size)) return 0;
  base::Result<coverage::TestCoverage> tests = coverage::contexts::Parse(path);
  if (tests.ok()) {
    for (const auto& [test, cov] : *tests) {
      fuzz::Check(!test.empty(), "tests have names");
      fuzz::CheckCoverage(cov);
    }
  } else {
    fuzz::CheckParseError(tests.error(), "tarnwick-coverage");
    fuzz::Check(tests.error().Message().find(path) != std::string::npos,
                "the error names the file");
  }
  base::Result<coverage::Coverage> all = coverage::contexts::ParseAll(path);
  if (all.ok()) fuzz::CheckCoverage(*all);
  return 0;
}
