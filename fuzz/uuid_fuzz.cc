// Parses arbitrary text as a UUID; whatever parses must print canonically and parse back.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/uuid.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = base::Uuid::Parse(text);
  if (!parsed.ok()) {
    if (parsed.error().Message().empty()) __builtin_trap();
    return 0;
  }
  std::string printed = parsed->ToString();
  if (printed.size() != 36) __builtin_trap();
  auto again = base::Uuid::Parse(printed);
  if (!again.ok() || *again != *parsed) __builtin_trap();
  return 0;
}
