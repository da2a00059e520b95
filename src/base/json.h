// Small helpers for reading JSON with nlohmann.
#pragma once

#include <nlohmann/json.hpp>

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

}  // namespace base
