/*
 * Answers emptiness and text for the two kinds a console value can hold; an Attr, even without a
 * counter, is never empty.
 */
#include "console/attribute.h"

#include <fmt/format.h>

namespace console {

bool Value::empty() const {
  const auto* v = std::get_if<base::Value>(&v_);
  return v != nullptr && v->empty();
}

std::string Value::String() const {
  if (const auto* v = std::get_if<base::Value>(&v_)) return v->String();
  const Attr& a = std::get<Attr>(v_);
  return a.command_counter ? fmt::format("{{{}}}", *a.command_counter) : std::string("{<nil>}");
}

}  // namespace console
