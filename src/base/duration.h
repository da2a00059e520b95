// Durations in the text form users know from Go tools: "4h40m0s", "1.5s", "250ms", "0s".
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

// The duration with the largest unit first ("72h3m0.5s", "2m0s", "1.5µs", "-3ns"). Durations under
// one second use the smallest unit that gives a non-zero integer part (ns, µs with U+00B5, ms);
// fractions lose their trailing zeros; zero is "0s".
std::string FormatDuration(std::chrono::nanoseconds d);

// Parses a signed sequence of decimal numbers, each with an optional fraction and a unit suffix,
// such as "300ms", "-1.5h" or "2h45m". Units: "ns", "us", "µs" (U+00B5), "μs" (U+03BC), "ms", "s",
// "m", "h". A lone "0" (optionally signed) needs no unit. Errors (plain, with the input quoted):
//   time: invalid duration "<input>"            (syntax, overflow, empty)
//   time: missing unit in duration "<input>"
//   time: unknown unit "<unit>" in duration "<input>"
// Quoting escapes '"' and '\' with a backslash and every byte below 0x20 or above 0x7f as \xNN.
Result<std::chrono::nanoseconds> ParseDuration(std::string_view s);

// d rounded to the nearest multiple of m, halfway values away from zero. Saturates at the
// minimum/maximum duration instead of overflowing. m <= 0 returns d unchanged.
std::chrono::nanoseconds RoundDuration(std::chrono::nanoseconds d, std::chrono::nanoseconds m);

}  // namespace base
