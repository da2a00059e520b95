/*
 * Gives a Value its text form and its equality. Both depend on the kind held, and both recurse for
 * maps: String calls itself on each entry, and comparing two maps compares their entries with this
 * same operator.
 */
#include "base/value.h"

#include "base/duration.h"
#include "base/strings.h"

namespace base {

namespace {

// Joins several lambdas into one callable for std::visit. The using declaration puts their call
// operators into one overload set; visit needs a match for each alternative of the variant.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace

Value::Value(ValueMap v) : v_(std::make_shared<const ValueMap>(std::move(v))) {}

std::string Value::String() const {
  return std::visit(Overloaded{
                        [](std::monostate) -> std::string { return "<nil>"; },
                        [](const std::string& s) { return s; },
                        [](int64_t v) { return std::to_string(v); },
                        [](uint64_t v) { return std::to_string(v); },
                        [](double v) { return FormatFloat(v); },
                        [](bool v) -> std::string { return v ? "true" : "false"; },
                        [](std::chrono::nanoseconds v) { return FormatDuration(v); },
                        [](const Error& e) { return e ? e.Message() : std::string("<nil>"); },
                        [](const std::shared_ptr<const ValueMap>& m) {
                          std::string text = "map[";
                          for (const auto& [key, value] : *m) {
                            // "map[" is 4 characters long, so a longer text means an entry came
                            // before. Even an empty key adds its ':', so the test holds: "map[",
                            // "map[a:1", "map[a:1 b:x".
                            if (text.size() > 4) text.push_back(' ');
                            text.append(key).push_back(':');
                            text.append(value.String());
                          }
                          text.push_back(']');
                          return text;
                        },
                    },
                    v_);
}

bool operator==(const Value& a, const Value& b) {
  const ValueMap* ma = a.Get<ValueMap>();
  const ValueMap* mb = b.Get<ValueMap>();
  // The variant's own comparison would compare the shared pointers, making equal maps built
  // separately differ.
  if (ma != nullptr && mb != nullptr) return *ma == *mb;
  // Different kinds are unequal here, a map against a non-map included. A NaN is not equal even to
  // itself.
  return a.v_ == b.v_;
}

}  // namespace base
