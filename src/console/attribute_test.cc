/*
 * Pins down how logged values turn into text, which kind a typed lookup finds, and which attribute
 * counts as the zero one that ends a record's list.
 */
#include "console/attribute.h"

#include <gtest/gtest.h>

#include <memory>

namespace console {
namespace {

using namespace std::chrono_literals;

// The text forms of base values are base::Value's (tested there); these are the logger's own.
TEST(ValueTest, DefaultTextForm) {
  struct Case {
    Value value;
    std::string want;
  };
  const Case kCases[] = {
      {Value(), "<nil>"},
      {"text", "text"},
      {-3, "-3"},
      {250ms, "250ms"},
      {base::Error::New("boom"), "boom"},
      {base::Value(1.5), "1.5"},
      {Attr{std::make_shared<const uint64_t>(7)}, "{7}"},
      {Attr{}, "{<nil>}"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.want, c.value.String());
  }
}

TEST(ValueTest, GetSeesAttrsAndBaseValues) {
  const Value attr = Attr{std::make_shared<const uint64_t>(3)};
  ASSERT_NE(nullptr, attr.Get<Attr>());
  EXPECT_EQ(3u, *attr.Get<Attr>()->command_counter);
  EXPECT_EQ(nullptr, attr.Get<int64_t>());

  const Value n = 5;
  // The int literal 5 is found as int64_t, the kind under which the value holds it.
  EXPECT_EQ(nullptr, n.Get<Attr>());
  ASSERT_NE(nullptr, n.Get<int64_t>());
  EXPECT_EQ(5, *n.Get<int64_t>());
}

TEST(AttributeTest, OnlyTheZeroAttributeIsEmpty) {
  EXPECT_TRUE(Attribute{}.empty());
  EXPECT_FALSE((Attribute{"", ""}.empty()));
  // Zero is a value like any other; only no value together with an empty key makes the attribute
  // empty.
  EXPECT_FALSE((Attribute{"", 0}.empty()));
  EXPECT_FALSE((Attribute{"k", Value()}.empty()));
}

}  // namespace
}  // namespace console
