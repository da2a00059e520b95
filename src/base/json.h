// Small helpers for reading JSON with nlohmann.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace base {

// What a decoding error says was found instead: "null", "an object", "an array", "a string",
// "a boolean", "binary data" or "a number".
inline std::string_view JsonKindName(nlohmann::json::value_t kind) {
  using Kind = nlohmann::json::value_t;
  switch (kind) {
    case Kind::null:
      return "null";
    case Kind::object:
      return "an object";
    case Kind::array:
      return "an array";
    case Kind::string:
      return "a string";
    case Kind::boolean:
      return "a boolean";
    case Kind::binary:
      return "binary data";
    default:
      return "a number";
  }
}

// An exception's message without nlohmann's "[json.exception.parse_error.101] " tag, which
// means nothing to users.
inline std::string JsonErrorText(std::string_view what) {
  if (what.starts_with("[json.exception.")) {
    if (const size_t end = what.find("] "); end != std::string_view::npos) {
      what.remove_prefix(end + 2);
    }
  }
  return std::string(what);
}

}  // namespace base
