// Key-value attributes of log records.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "base/error.h"

namespace console {

// The number of the shell command started last. Command execution owns the cell and replaces it
// with a new one for every command instead of changing it, so a reference taken earlier keeps
// showing the number it was taken with. May be null (no command yet).
using CommandCounter = std::shared_ptr<const uint64_t>;

// Attaches a command counter to a message (logged under the key "attr").
struct Attr {
  CommandCounter command_counter;
};

// An attribute value. Holds nothing (the zero value), text, a signed or unsigned integer, a
// floating-point number, a boolean, a duration, an Attr or an error.
class Value {
 public:
  using Variant = std::variant<std::monostate, std::string, int64_t, uint64_t, double, bool,
                               std::chrono::nanoseconds, Attr, base::Error>;

  Value() = default;
  Value(std::string v) : v_(std::move(v)) {}         // NOLINT: implicit by design
  Value(std::string_view v) : v_(std::string(v)) {}  // NOLINT
  Value(const char* v) : v_(std::string(v)) {}       // NOLINT
  Value(bool v) : v_(v) {}                           // NOLINT
  Value(double v) : v_(v) {}                         // NOLINT
  Value(Attr v) : v_(std::move(v)) {}                // NOLINT
  Value(base::Error v) : v_(std::move(v)) {}         // NOLINT
  template <typename Rep, typename Period>
  Value(std::chrono::duration<Rep, Period> d)  // NOLINT
      : v_(std::chrono::duration_cast<std::chrono::nanoseconds>(d)) {}
  template <typename T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                                             !std::is_same_v<T, char>,
                                         int> = 0>
  Value(T v)  // NOLINT
      : v_(static_cast<std::conditional_t<std::is_signed_v<T>, int64_t, uint64_t>>(v)) {}

  // True for the zero value.
  bool empty() const { return std::holds_alternative<std::monostate>(v_); }

  // The value's default text form: integers in decimal, floating-point numbers in their shortest
  // form (exponent notation below 1e-4 and from 1e+06 on, as in 1.5e+06), booleans as true/false,
  // durations as 1h2m3.5s / 250ms / 0s, errors by their message, nothing as <nil>.
  std::string String() const;

  const Variant& variant() const { return v_; }
  template <typename T>
  const T* Get() const {
    return std::get_if<T>(&v_);
  }

 private:
  Variant v_;
};

struct Attribute {
  std::string key;
  Value value;

  // The zero attribute (no key, no value) ends the examination of a record's attributes.
  bool empty() const { return key.empty() && value.empty(); }
};

}  // namespace console
