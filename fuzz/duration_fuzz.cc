// Parses arbitrary text as a duration; whatever parses must print and parse back to itself.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/duration.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = base::ParseDuration(text);
  if (!parsed.ok()) {
    if (parsed.error().Message().rfind("time: ", 0) != 0) __builtin_trap();
    return 0;
  }
  std::string printed = base::FormatDuration(*parsed);
  auto again = base::ParseDuration(printed);
  if (!again.ok() || *again != *parsed) __builtin_trap();
  if (base::FormatDuration(*again) != printed) __builtin_trap();

  // Rounding to any positive unit stays a multiple of it unless it saturated.
  auto unit = std::chrono::nanoseconds(size > 0 ? data[0] + 1 : 1);
  auto rounded = base::RoundDuration(*parsed, unit);
  if (rounded.count() % unit.count() != 0 && rounded != std::chrono::nanoseconds::max() &&
      rounded != std::chrono::nanoseconds::min()) {
    __builtin_trap();
  }
  return 0;
}
