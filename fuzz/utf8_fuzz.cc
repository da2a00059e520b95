// Checks the UTF-8 helpers against each other on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/strings.h"
#include "base/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view s(reinterpret_cast<const char*>(data), size);

  size_t count = base::RuneCount(s);
  if (base::CutRunes(s, count) != s) __builtin_trap();
  if (count > 0 && base::CutRunes(s, count - 1).size() >= s.size()) __builtin_trap();

  // Re-encoding the decoded code points reproduces valid input exactly.
  std::string encoded;
  for (std::string_view rest = s; !rest.empty();) {
    base::DecodedRune r = base::DecodeRune(rest);
    if (r.size == 0 || r.size > rest.size()) __builtin_trap();
    base::AppendRune(&encoded, r.rune);
    rest.remove_prefix(r.size);
  }
  if (base::ValidUtf8(s) && encoded != s) __builtin_trap();

  // As a JSON string: valid UTF-8 that any JSON reader takes, and reads back as the decoded
  // code points (U+FFFD for each bad byte).
  std::string json;
  base::AppendJsonString(&json, s);
  if (!base::ValidUtf8(json)) __builtin_trap();
  const nlohmann::json back = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
  if (!back.is_string() || back.get<std::string>() != encoded) __builtin_trap();

  std::string_view trimmed = base::TrimSpace(s);
  if (s.find(trimmed) == std::string_view::npos) __builtin_trap();
  if (base::TrimSpace(trimmed) != trimmed) __builtin_trap();

  if (base::Join(base::Split(s, ","), ",") != s) __builtin_trap();
  for (const std::string& field : base::Fields(s)) {
    if (field.empty() || base::TrimSpace(field) != field) __builtin_trap();
  }
  std::string quoted = base::Quote(s);
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') __builtin_trap();
  (void)base::DisplayWidth(s);
  return 0;
}
