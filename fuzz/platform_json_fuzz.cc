// Reads arbitrary bytes as the platform's coverage JSON. A result must hold well-formed
// coverages; a failure must be a parse error.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "coverage/platform_json.h"
#include "coverage_fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  base::Result<coverage::TestCoverage> tests =
      coverage::platform::ParseContent(content, "fuzz.json");
  if (tests.ok()) {
    for (const auto& [name, cov] : *tests) fuzz::CheckCoverage(cov);
  } else {
    fuzz::CheckParseError(tests.error(), "tarnwick-coverage");
  }
  return 0;
}
