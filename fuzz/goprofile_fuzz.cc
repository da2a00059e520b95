// Reads arbitrary bytes as a go.mod file and a Go coverage profile: the bytes before the first
// NUL are the go.mod, the rest the profile (all of it when there is no NUL). The module is the
// one go.mod names, or "example.com/m" when it names none.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "coverage/goprofile.h"
#include "coverage_fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t nul = input.find('\0');
  std::string module = "example.com/m";
  std::string_view profile = input;
  if (nul != std::string_view::npos) {
    base::Result<std::string> named = coverage::goprofile::ModulePath(input.substr(0, nul));
    if (named.ok()) {
      fuzz::Check(!named->empty(), "a module path is never empty");
      module = *named;
    } else {
      fuzz::Check(!named.error().Message().empty(), "an error has a text");
    }
    profile = input.substr(nul + 1);
  }
  base::Result<coverage::Coverage> cov = coverage::goprofile::ParseProfile(profile, module);
  if (cov.ok()) {
    fuzz::CheckCoverage(*cov);
  } else {
    fuzz::Check(!cov.error().Message().empty(), "an error has a text");
  }
  return 0;
}
