// Reads arbitrary bytes as an LCOV tracefile. A result must be a well-formed coverage; a failure
// a parse error with the reader's outer message.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "coverage/lcov.h"
#include "coverage_fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  base::Result<coverage::Coverage> cov = coverage::lcov::ParseContent(content, "fuzz.info");
  if (cov.ok()) {
    fuzz::CheckCoverage(*cov);
  } else {
    fuzz::CheckParseError(cov.error(), "lcov");
    fuzz::Check(cov.error().Message().starts_with("unable to parse coverage profile: "),
                "outer message");
  }
  return 0;
}
