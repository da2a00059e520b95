#include "out/attribute.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace out {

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

// Appends the fraction v / 10^prec without trailing zeros (nothing when it is zero) and returns
// the integer part.
uint64_t AppendFraction(std::string& reversed, uint64_t v, int prec) {
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    const uint64_t digit = v % 10;
    print = print || digit != 0;
    if (print) reversed.push_back(static_cast<char>('0' + digit));
    v /= 10;
  }
  if (print) reversed.push_back('.');
  return v;
}

void AppendInt(std::string& reversed, uint64_t v) {
  do {
    reversed.push_back(static_cast<char>('0' + v % 10));
    v /= 10;
  } while (v != 0);
}

// The conventional duration text: largest unit first (4h40m0s, 1.5s), sub-second values in the
// smallest fitting unit (250ms, 1.5µs, 12ns), zero as 0s.
std::string FormatDuration(std::chrono::nanoseconds d) {
  const int64_t ns = d.count();
  if (ns == 0) return "0s";
  const bool negative = ns < 0;
  uint64_t u = negative ? 0 - static_cast<uint64_t>(ns) : static_cast<uint64_t>(ns);
  std::string r;  // built back to front
  if (u < 1'000'000'000) {
    int prec;
    if (u < 1'000) {
      r = "sn";
      prec = 0;
    } else if (u < 1'000'000) {
      r = "s\xB5\xC2";  // "µs" reversed byte-wise
      prec = 3;
    } else {
      r = "sm";
      prec = 6;
    }
    u = AppendFraction(r, u, prec);
    AppendInt(r, u);
  } else {
    r = "s";
    u = AppendFraction(r, u, 9);
    AppendInt(r, u % 60);
    u /= 60;
    if (u > 0) {
      r.push_back('m');
      AppendInt(r, u % 60);
      u /= 60;
      if (u > 0) {
        r.push_back('h');
        AppendInt(r, u);
      }
    }
  }
  if (negative) r.push_back('-');
  return std::string(r.rbegin(), r.rend());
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
                        [](std::chrono::nanoseconds v) { return FormatDuration(v); },
                        [](const Attr& a) {
                          return a.command_counter ? fmt::format("{{{}}}", *a.command_counter)
                                                   : std::string("{<nil>}");
                        },
                        [](const base::Error& e) { return e ? e.Message() : std::string("<nil>"); },
                    },
                    v_);
}

}  // namespace out
