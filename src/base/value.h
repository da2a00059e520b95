// A small dynamically typed value: the attributes of log lines, span attributes, metric tags.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/error.h"

namespace base {

class Value;
// Values by name, in key order.
using ValueMap = std::map<std::string, Value, std::less<>>;

// Holds nothing (the zero value), text, a signed or unsigned integer, a floating-point number, a
// boolean, a duration, an error or a nested map. Integers keep their signedness: Value(1) and
// Value(1u) are different values. A nested map is shared and never changed, so copies are cheap.
class Value {
 public:
  Value() = default;
  Value(std::string v) : v_(std::move(v)) {}         // NOLINT: implicit by design
  Value(std::string_view v) : v_(std::string(v)) {}  // NOLINT
  Value(const char* v) : v_(std::string(v)) {}       // NOLINT
  Value(bool v) : v_(v) {}                           // NOLINT
  Value(double v) : v_(v) {}                         // NOLINT
  Value(Error v) : v_(std::move(v)) {}               // NOLINT
  Value(ValueMap v);                                 // NOLINT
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

  // The default text form: integers in decimal, floating-point numbers in their shortest form
  // (exponent notation below 1e-4 and from 1e+06 on, as in 1.5e+06; NaN, +Inf, -Inf), booleans as
  // true/false, durations as 1h2m3.5s / 250ms / 0s, errors by their message, maps as
  // map[a:1 b:x] in key order, nothing (and a null error) as <nil>.
  std::string String() const;

  // The value when it is a T (one of std::string, int64_t, uint64_t, double, bool,
  // std::chrono::nanoseconds, Error, ValueMap), else null.
  template <typename T>
  const T* Get() const {
    if constexpr (std::is_same_v<T, ValueMap>) {
      const auto* p = std::get_if<std::shared_ptr<const ValueMap>>(&v_);
      return p != nullptr ? p->get() : nullptr;
    } else {
      return std::get_if<T>(&v_);
    }
  }

  // Same kind and equal value; maps compare by content, errors by identity.
  friend bool operator==(const Value& a, const Value& b);

 private:
  std::variant<std::monostate, std::string, int64_t, uint64_t, double, bool,
               std::chrono::nanoseconds, Error, std::shared_ptr<const ValueMap>>
      v_;
};

}  // namespace base
