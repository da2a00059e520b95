/*
 * Checks the text form, equality and typed access of Value. The tables rely on its implicit
 * constructors, so they also check which kind each C++ type turns into.
 */
#include "base/value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace base {
namespace {

using namespace std::chrono_literals;

TEST(ValueTest, DefaultTextForm) {
  struct Case {
    Value value;
    std::string want;
  };
  // Durations of any unit are stored as nanoseconds, so 2min and 1500ms print by size, not by the
  // unit written. The smallest int64_t count is an edge case because its positive counterpart does
  // not fit in 64 bits. The map rows list keys out of order to show that the output is sorted.
  const Case kCases[] = {
      {Value(), "<nil>"},
      {"text", "text"},
      {std::string("with space"), "with space"},
      {std::string_view("view"), "view"},
      {-3, "-3"},
      {std::numeric_limits<uint64_t>::max(), "18446744073709551615"},
      {std::numeric_limits<int64_t>::min(), "-9223372036854775808"},
      {true, "true"},
      {false, "false"},
      {0.0, "0"},
      {1.5, "1.5"},
      {-0.25, "-0.25"},
      {123456.0, "123456"},
      {1e6, "1e+06"},
      {123456789.0, "1.23456789e+08"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {1e100, "1e+100"},
      {std::nan(""), "NaN"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {0ns, "0s"},
      {12ns, "12ns"},
      {1500ns, "1.5µs"},
      {250ms, "250ms"},
      {1500ms, "1.5s"},
      {2min, "2m0s"},
      {4h + 40min, "4h40m0s"},
      {1h + 1ms, "1h0m0.001s"},
      {-1500ms, "-1.5s"},
      {std::chrono::nanoseconds(std::numeric_limits<int64_t>::min()), "-2562047h47m16.854775808s"},
      {Error::New("boom"), "boom"},
      {Error(), "<nil>"},
      {ValueMap{}, "map[]"},
      {ValueMap{{"b", "x y"}, {"a", 1}, {"c", 250ms}}, "map[a:1 b:x y c:250ms]"},
      {ValueMap{{"n", ValueMap{{"k", true}}}, {"e", Value()}}, "map[e:<nil> n:map[k:true]]"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.want, c.value.String());
  }
}

TEST(ValueTest, Equality) {
  const Error err = Error::New("e");
  // Two maps built separately, so this holds only if their contents are compared; the next check
  // needs the same one level down.
  EXPECT_EQ(Value(ValueMap{{"x", 1}}), Value(ValueMap{{"x", 1}}));
  EXPECT_EQ(Value(ValueMap{{"x", ValueMap{{"y", "z"}}}}),
            Value(ValueMap{{"x", ValueMap{{"y", "z"}}}}));
  EXPECT_NE(Value(ValueMap{{"x", 1}}), Value(ValueMap{{"x", 2}}));
  // An empty map is still a value, unlike nothing.
  EXPECT_NE(Value(ValueMap{}), Value());
  EXPECT_NE(Value(1), Value(1u));  // different kinds
  EXPECT_NE(Value(1), Value(true));
  EXPECT_NE(Value(1), Value(1.0));
  EXPECT_EQ(Value("s"), Value(std::string("s")));
  // Both sides are 1500000000 ns once stored.
  EXPECT_EQ(Value(1500ms), Value(1500000us));
  // Both values are made from the same err, so they keep its identity.
  EXPECT_EQ(Value(err), Value(err));
  EXPECT_NE(Value(err), Value(Error::New("e")));  // errors by identity, not by text
  EXPECT_EQ(Value(), Value());
}

TEST(ValueTest, GetReturnsOnlyTheHeldKind) {
  const Value map(ValueMap{{"k", 7}});
  ASSERT_NE(nullptr, map.Get<ValueMap>());
  // The literal 7 is an int and is stored as int64_t, so that is the type to ask for; Get<int> is
  // not available.
  EXPECT_EQ(7, *map.Get<ValueMap>()->at("k").Get<int64_t>());
  EXPECT_EQ(nullptr, map.Get<std::string>());

  const Value n(7u);
  ASSERT_NE(nullptr, n.Get<uint64_t>());
  EXPECT_EQ(7u, *n.Get<uint64_t>());
  // No conversion takes place: 7 would fit in int64_t, but the value is held as uint64_t.
  EXPECT_EQ(nullptr, n.Get<int64_t>());
  EXPECT_EQ(nullptr, n.Get<ValueMap>());
  EXPECT_TRUE(Value().empty());
  // Here empty means that nothing is held; a text of length zero is still a text.
  EXPECT_FALSE(Value("").empty());
}

}  // namespace
}  // namespace base
