#include "console/attribute.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace console {
namespace {

using namespace std::chrono_literals;

TEST(ValueTest, DefaultTextForm) {
  struct Case {
    Value value;
    std::string want;
  };
  const Case kCases[] = {
      {Value(), "<nil>"},
      {"text", "text"},
      {std::string("with space"), "with space"},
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
      {Attr{std::make_shared<const uint64_t>(7)}, "{7}"},
      {Attr{}, "{<nil>}"},
      {base::Error::New("boom"), "boom"},
      {base::Error(), "<nil>"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.want, c.value.String());
  }
}

TEST(AttributeTest, OnlyTheZeroAttributeIsEmpty) {
  EXPECT_TRUE(Attribute{}.empty());
  EXPECT_FALSE((Attribute{"", ""}.empty()));
  EXPECT_FALSE((Attribute{"", 0}.empty()));
  EXPECT_FALSE((Attribute{"k", Value()}.empty()));
}

}  // namespace
}  // namespace console
