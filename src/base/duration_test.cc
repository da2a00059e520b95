/*
 * Pins down the conversion between nanosecond counts and duration text, and the rounding that may
 * come before it. One shared table is run in both directions, so formatting and parsing are held
 * to each other; two more tables cover further spellings that only have to parse and rejected
 * input with its exact message. Rounding has its own table, which reaches both limits of int64_t,
 * and the last test feeds rounded values into formatting. The loops put the current row into a
 * SCOPED_TRACE, so a failure names the row that caused it.
 */
#include "base/duration.h"

#include <gtest/gtest.h>

#include <limits>

namespace base {
namespace {

using std::chrono::nanoseconds;
// Each unit builds on the one before, which keeps the expected values in exact integer
// nanoseconds: 2.2 ms is written 2200 * kUs, with no floating point involved.
constexpr int64_t kUs = 1000;
constexpr int64_t kMs = 1000 * kUs;
constexpr int64_t kSec = 1000 * kMs;
constexpr int64_t kMin = 60 * kSec;
constexpr int64_t kHour = 60 * kMin;
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
// The limits are not symmetric: this magnitude is one larger than kMax, so negating kMin64 would
// overflow. The tables therefore test the two ends separately.
constexpr int64_t kMin64 = std::numeric_limits<int64_t>::min();

// Texts that FormatDuration produces and ParseDuration reads back to the same value.
struct TextCase {
  const char* text;
  int64_t ns;
};
// A row belongs here only if its text is exactly what formatting yields; "1.50s" would parse but
// fail the first check. Several rows sit at a change of unit: 999 stays "999ns", 1000 becomes
// "1µs", and one nanosecond less than a second is still written in ms.
const TextCase kCanonical[] = {
    {"0s", 0},
    {"1ns", 1},
    {"999ns", 999},
    {"1µs", kUs},
    {"1.1µs", 1100},
    {"1.5µs", 1500},
    {"2.2ms", 2200 * kUs},
    {"250ms", 250 * kMs},
    {"999.999999ms", kSec - 1},
    {"1s", kSec},
    {"1.5s", 1500 * kMs},
    {"3.3s", 3300 * kMs},
    {"59.999999999s", kMin - 1},
    {"2m0s", 2 * kMin},
    {"4m5s", 4 * kMin + 5 * kSec},
    {"4m5.001s", 4 * kMin + 5001 * kMs},
    {"1h0m0s", kHour},
    {"4h40m0s", 4 * kHour + 40 * kMin},
    {"5h6m7.001s", 5 * kHour + 6 * kMin + 7001 * kMs},
    {"8m0.000000001s", 8 * kMin + 1},
    {"72h3m0.5s", 72 * kHour + 3 * kMin + 500 * kMs},
    {"-1ns", -1},
    {"-1.5µs", -1500},
    {"-250ms", -250 * kMs},
    {"-2m3.4s", -(2 * kMin + 3400 * kMs)},
    {"2562047h47m16.854775807s", kMax},
    {"-2562047h47m16.854775808s", kMin64},
};

TEST(DurationTest, FormatAndParseRoundTrip) {
  for (const TextCase& c : kCanonical) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FormatDuration(nanoseconds(c.ns)), c.text);
    auto parsed = ParseDuration(c.text);
    // Must come before the value is read, because dereferencing a failed Result aborts the whole
    // test program. A failed ASSERT leaves the test, so later rows are then not run.
    ASSERT_TRUE(parsed.ok()) << parsed.error().Message();
    EXPECT_EQ(parsed->count(), c.ns);
  }
}

TEST(DurationTest, ParseAcceptsEveryForm) {
  // In the precision rows, 0.8301034832854775807 h is about 2988372539827.72 ns and the expected
  // value drops the .72. The exact product for 0.3333333333333333333 h falls about 0.00000012 ns
  // short of 20 minutes, yet the full 20 minutes are expected, so cutting an exact product down to
  // whole nanoseconds would fail that row.
  const TextCase kCases[] = {
      // zero needs no unit, with or without a sign
      {"0", 0},
      {"-0", 0},
      {"+0", 0},
      {"0s", 0},
      {"-0s", 0},
      {"+5s", 5 * kSec},
      {"1478s", 1478 * kSec},
      // fractions
      {"5.0s", 5 * kSec},
      {"5.s", 5 * kSec},
      {".5s", 500 * kMs},
      {"1.0040s", kSec + 4 * kMs},
      {"100.00100s", 100 * kSec + kMs},
      {"1.5h", 90 * kMin},
      // units, with both micro signs
      {"10ns", 10},
      {"11us", 11 * kUs},
      {"12\u00b5s", 12 * kUs},
      {"12\u03bcs", 12 * kUs},
      {"13ms", 13 * kMs},
      {"15m", 15 * kMin},
      {"16h", 16 * kHour},
      // combined units, in any order
      {"1h30m", 90 * kMin},
      {"10.5s4m", 4 * kMin + 10500 * kMs},
      {"1h2m3s4ms5us6ns", kHour + 2 * kMin + 3 * kSec + 4 * kMs + 5 * kUs + 6},
      {"39h9m14.425s", 39 * kHour + 9 * kMin + 14 * kSec + 425 * kMs},
      // precision: integers beyond 2^53 stay exact, long fractions are truncated
      {"9007199254740993ns", (int64_t{1} << 53) + 1},
      {"0.3333333333333333333h", 20 * kMin},
      {"0.100000000000000000000h", 6 * kMin},
      {"0.830103483285477580700h", 49 * kMin + 48 * kSec + 372539827},
      // the limits
      {"9223372036854775807ns", kMax},
      {"9223372036854775.807us", kMax},
      {"9223372036s854ms775us807ns", kMax},
      {"-9223372036854775808ns", kMin64},
      {"-9223372036854775.808us", kMin64},
      {"-9223372036s854ms775us808ns", kMin64},
  };
  for (const TextCase& c : kCases) {
    SCOPED_TRACE(c.text);
    auto parsed = ParseDuration(c.text);
    ASSERT_TRUE(parsed.ok()) << parsed.error().Message();
    EXPECT_EQ(parsed->count(), c.ns);
  }
}

TEST(DurationTest, ParseErrors) {
  struct Case {
    // A std::string because one row contains a NUL byte: the explicit length 3 keeps it, whereas a
    // plain literal would end at "1s", which is valid input.
    std::string in;
    const char* message;
  };
  // Expected messages are raw strings, so \xc2 there is four visible characters, while the inputs
  // hold the real bytes. The "hello" input is split in two because a hex escape would otherwise
  // swallow the following "ff". In "9223372036854ms775us808ns" every term fits by itself and only
  // the sum passes kMax, by one.
  const Case kCases[] = {
      {"", R"(time: invalid duration "")"},
      {"-", R"(time: invalid duration "-")"},
      {"+", R"(time: invalid duration "+")"},
      {"s", R"(time: invalid duration "s")"},
      {".", R"(time: invalid duration ".")"},
      {"-.", R"(time: invalid duration "-.")"},
      {".s", R"(time: invalid duration ".s")"},
      {"+.s", R"(time: invalid duration "+.s")"},
      {"--5s", R"(time: invalid duration "--5s")"},
      {" 5s", R"(time: invalid duration " 5s")"},
      {"5s ", R"(time: unknown unit "s " in duration "5s ")"},
      {"3", R"(time: missing unit in duration "3")"},
      {"1h3", R"(time: missing unit in duration "1h3")"},
      {"1.5", R"(time: missing unit in duration "1.5")"},
      {"00", R"(time: missing unit in duration "00")"},
      {"1d", R"(time: unknown unit "d" in duration "1d")"},
      {"1S", R"(time: unknown unit "S" in duration "1S")"},
      {"1hour", R"(time: unknown unit "hour" in duration "1hour")"},
      {"1\u00b5", R"(time: unknown unit "\xc2\xb5" in duration "1\xc2\xb5")"},
      {"5 s", R"(time: unknown unit " s" in duration "5 s")"},
      {"1\"x\\", R"(time: unknown unit "\"x\\" in duration "1\"x\\")"},
      {"1\t", R"(time: unknown unit "\x09" in duration "1\x09")"},
      {std::string("1s\0", 3), R"(time: unknown unit "s\x00" in duration "1s\x00")"},
      {"\x85\x85", R"(time: invalid duration "\x85\x85")"},
      {"hello \xff"
       "ff world",
       R"(time: invalid duration "hello \xffff world")"},
      {"\uFFFD", R"(time: invalid duration "\xef\xbf\xbd")"},
      // overflow
      {"9223372036854775808ns", R"(time: invalid duration "9223372036854775808ns")"},
      {"9223372036854775810ns", R"(time: invalid duration "9223372036854775810ns")"},
      {"-9223372036854775809ns", R"(time: invalid duration "-9223372036854775809ns")"},
      {"99999999999999999999ns", R"(time: invalid duration "99999999999999999999ns")"},
      {"9223372036854776us", R"(time: invalid duration "9223372036854776us")"},
      {"3000000h", R"(time: invalid duration "3000000h")"},
      {"2562048h", R"(time: invalid duration "2562048h")"},
      {"9223372036854775.808us", R"(time: invalid duration "9223372036854775.808us")"},
      {"9223372036854ms775us808ns", R"(time: invalid duration "9223372036854ms775us808ns")"},
      {"2562047h47m16.854775808s", R"(time: invalid duration "2562047h47m16.854775808s")"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.in);
    auto parsed = ParseDuration(c.in);
    // The streamed count is evaluated only when the assertion fails, which is when a value exists
    // to be read.
    ASSERT_FALSE(parsed.ok()) << parsed->count();
    EXPECT_EQ(parsed.error().Message(), c.message);
  }
}

TEST(DurationTest, Round) {
  struct Case {
    int64_t d, m, want;
  };
  // With m = 5e18, 9e18 leaves a remainder of 4e18, more than half, and the next multiple, 1e19,
  // does not fit, hence kMax. In the last row the remainder is m - 1, about 6.9e18; doubling it to
  // compare with m would overflow int64_t, although the result, m itself, fits.
  const Case kCases[] = {
      {0, kSec, 0},
      {kMin, -11 * kSec, kMin},  // m <= 0 leaves d alone
      {kMin, 0, kMin},
      {kMin, 1, kMin},
      {2 * kMin + 10 * kSec, kMin, 2 * kMin},
      {2 * kMin + 30 * kSec, kMin, 3 * kMin},  // halfway rounds away from zero
      {2 * kMin + 50 * kSec, kMin, 3 * kMin},
      {-2 * kMin - 10 * kSec, kMin, -2 * kMin},
      {-2 * kMin - 30 * kSec, kMin, -3 * kMin},
      {-2 * kMin - 50 * kSec, kMin, -3 * kMin},
      {1234567890, kMs, 1235 * kMs},
      {1499 * kUs, kMs, kMs},
      {int64_t{8'000'000'000'000'000'000}, int64_t{3'000'000'000'000'000'000},
       int64_t{9'000'000'000'000'000'000}},
      // saturation instead of overflow
      {int64_t{9'000'000'000'000'000'000}, int64_t{5'000'000'000'000'000'000}, kMax},
      {-int64_t{9'000'000'000'000'000'000}, int64_t{5'000'000'000'000'000'000}, kMin64},
      {kMax, kSec, kMax},
      {kMin64, kSec, kMin64},
      {(int64_t{3} << 61) - 1, int64_t{3} << 61, int64_t{3} << 61},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.d << " rounded to " << c.m);
    EXPECT_EQ(RoundDuration(nanoseconds(c.d), nanoseconds(c.m)).count(), c.want);
  }
}

TEST(DurationTest, FormatOfRoundedElapsedTime) {
  // 1234.56789 ms rounds to 1235 ms; without the rounding the text would be "1.23456789s".
  EXPECT_EQ(FormatDuration(RoundDuration(nanoseconds(1234567890), std::chrono::milliseconds(1))),
            "1.235s");
  // 16799.6 s rounds up to 16800 s, exactly 4 h 40 min, and the zero seconds are still written.
  EXPECT_EQ(FormatDuration(RoundDuration(nanoseconds(16'799'600'000'000), std::chrono::seconds(1))),
            "4h40m0s");
}

}  // namespace
}  // namespace base
