// Key-value attributes of log records.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/value.h"

namespace console {

// The number of the shell command started last. Command execution owns the cell and replaces it
// with a new one for every command instead of changing it, so a reference taken earlier keeps
// showing the number it was taken with. May be null (no command yet).
using CommandCounter = std::shared_ptr<const uint64_t>;

// Attaches a command counter to a message (logged under the key "attr").
struct Attr {
  CommandCounter command_counter;
};

// An attribute value: any base::Value, or an Attr.
class Value {
 public:
  Value() = default;
  Value(Attr v) : v_(std::move(v)) {}  // NOLINT: implicit by design
  template <typename T, std::enable_if_t<std::is_constructible_v<base::Value, T&&>, int> = 0>
  Value(T&& v) : v_(base::Value(std::forward<T>(v))) {}  // NOLINT

  // True for the zero value.
  bool empty() const;

  // base::Value's text form; an Attr shows its counter as {7}, or {<nil>} without a cell.
  std::string String() const;

  // The Attr, or the base::Value's content of kind T (see base::Value::Get); null for any other.
  template <typename T>
  const T* Get() const {
    if constexpr (std::is_same_v<T, Attr>) {
      return std::get_if<Attr>(&v_);
    } else {
      const auto* v = std::get_if<base::Value>(&v_);
      return v != nullptr ? v->Get<T>() : nullptr;
    }
  }

 private:
  std::variant<base::Value, Attr> v_;
};

struct Attribute {
  std::string key;
  Value value;

  // The zero attribute (no key, no value) ends the examination of a record's attributes.
  bool empty() const { return key.empty() && value.empty(); }
};

}  // namespace console
