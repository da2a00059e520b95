#include "console/attribute.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "base/duration.h"

namespace console {

namespace {

// Shortest round-trip digits; exponent form when the decimal exponent is below -4 or at least 6,
// with a sign and at least two exponent digits (1e+06, 1.5e-05).
std::string FormatFloat(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[64];
  auto sci = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view text(buf, static_cast<size_t>(sci.ptr - buf));
  const size_t e = text.find('e');
  const int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
  if (exponent < -4 || exponent >= 6) return std::string(text);
  auto fixed = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, fixed.ptr);
}

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace

std::string Value::String() const {
  return std::visit(Overloaded{
                        [](std::monostate) -> std::string { return "<nil>"; },
                        [](const std::string& s) { return s; },
                        [](int64_t v) { return std::to_string(v); },
                        [](uint64_t v) { return std::to_string(v); },
                        [](double v) { return FormatFloat(v); },
                        [](bool v) -> std::string { return v ? "true" : "false"; },
                        [](std::chrono::nanoseconds v) { return base::FormatDuration(v); },
                        [](const Attr& a) {
                          return a.command_counter ? fmt::format("{{{}}}", *a.command_counter)
                                                   : std::string("{<nil>}");
                        },
                        [](const base::Error& e) { return e ? e.Message() : std::string("<nil>"); },
                    },
                    v_);
}

}  // namespace console
