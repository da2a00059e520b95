// Arbitrary bytes as a suite file: decoding, template parsing, validation and printing must never
// crash, whatever the input.
#include <cstddef>
#include <cstdint>
#include <string>

#include "replacer/parser.h"
#include "testsuite/reader.h"
#include "testsuite/validate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto suites = testsuite::DecodeSuites(std::string(reinterpret_cast<const char*>(data), size));
  if (!suites.ok()) {
    (void)suites.error().Message();
    return 0;
  }
  for (testsuite::Testsuite& suite : *suites) {
    for (auto& [name, c] : suite.Commands()) {
      if (c->Empty()) continue;
      auto blocks = replacer::Parse(c->command);
      if (blocks.ok()) c->blocks = *blocks;
    }
    (void)testsuite::ValidateSuite(suite).Message();
    auto yaml = suite.ToYaml();
    // What we print must read back (texts that cannot be printed make ToYaml fail instead).
    if (yaml.ok() && !testsuite::DecodeSuites(*yaml).ok()) __builtin_trap();
  }
  return 0;
}
