/*
 * Tests UUID parsing, printing, comparison, hashing and creation through the public interface.
 * Parsing and comparison share one sample UUID, held both as text and as bytes. Creation is tested
 * twice: with the kernel's random source, where only the fixed bits and uniqueness can be checked,
 * and with fill functions that make the whole result predictable.
 */
#include "base/uuid.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <unordered_set>

namespace base {
namespace {

// The text and byte forms of the same UUID; change them together, along with the literals in the
// tests below that spell it out.
constexpr const char* kCanonical = "f47ac10b-58cc-4372-a567-0e02b2c3d479";
const Uuid::Bytes kBytes = {0xf4, 0x7a, 0xc1, 0x0b, 0x58, 0xcc, 0x43, 0x72,
                            0xa5, 0x67, 0x0e, 0x02, 0xb2, 0xc3, 0xd4, 0x79};

TEST(UuidTest, ParseAcceptedForms) {
  const char* kForms[] = {
      "f47ac10b-58cc-4372-a567-0e02b2c3d479",
      "F47AC10B-58CC-4372-A567-0E02B2C3D479",
      "F47ac10B-58cc-4372-A567-0e02b2c3d479",
      "{f47ac10b-58cc-4372-a567-0e02b2c3d479}",
      "urn:uuid:f47ac10b-58cc-4372-a567-0e02b2c3d479",
      "URN:UUID:F47AC10B-58CC-4372-A567-0E02B2C3D479",
      "Urn:Uuid:f47ac10b-58cc-4372-a567-0e02b2c3d479",
      "f47ac10b58cc4372a5670e02b2c3d479",
      "F47AC10B58CC4372A5670E02B2C3D479",
  };
  // Every spelling must give the same bytes, and so the same lower-case hyphenated text, whatever
  // its case or wrapping.
  for (const char* form : kForms) {
    SCOPED_TRACE(form);
    auto u = Uuid::Parse(form);
    // ASSERT rather than EXPECT, so that the test ends before u-> is used on a failed result.
    ASSERT_TRUE(u.ok()) << u.error().Message();
    EXPECT_EQ(u->bytes(), kBytes);
    EXPECT_EQ(u->ToString(), kCanonical);
  }
}

TEST(UuidTest, ParseErrors) {
  struct Case {
    std::string in;
    const char* message;
  };
  // Length is judged first, so the message depends on it: the row padded with two spaces has 38
  // characters and fails the brace check, not the length check. A prefix and braces do not
  // combine: the last row has the right 45 bytes, but once the prefix is gone, the '{' shifts the
  // text and position 8 holds 'b' where a hyphen must be.
  const Case kCases[] = {
      {"", "invalid UUID length: 0"},
      {"f47ac10b-58cc-4372-a567-0e02b2c3d47", "invalid UUID length: 35"},
      {"f47ac10b-58cc-4372-a567-0e02b2c3d4799", "invalid UUID length: 37"},
      {"f47ac10b58cc4372a5670e02b2c3d47", "invalid UUID length: 31"},
      {" f47ac10b-58cc-4372-a567-0e02b2c3d479 ", "invalid UUID format"},
      {"f47ac10b-58cc-4372-a567-0e02b2c3d47g", "invalid UUID format"},
      {"f47ac10b_58cc-4372-a567-0e02b2c3d479", "invalid UUID format"},
      {"f47ac10b-58cc-4372-a5670-e02b2c3d479", "invalid UUID format"},
      {"+47ac10b-58cc-4372-a567-0e02b2c3d479", "invalid UUID format"},
      {"f47ac10b58cc4372a5670e02b2c3d47z", "invalid UUID format"},
      {"{f47ac10b-58cc-4372-a567-0e02b2c3d479]", "invalid UUID format"},
      {"(f47ac10b-58cc-4372-a567-0e02b2c3d479}", "invalid UUID format"},
      {"{f47ac10b58cc4372a5670e02b2c3d479-----}", "invalid UUID length: 39"},
      {"urn:uuiq:f47ac10b-58cc-4372-a567-0e02b2c3d479", R"(invalid urn prefix: "urn:uuiq:")"},
      {"urn\"uuid\t"
       "f47ac10b-58cc-4372-a567-0e02b2c3d479",
       R"(invalid urn prefix: "urn\"uuid\t")"},
      {"urn:uuid:f47ac10b-58cc-4372-a567-0e02b2c3d4x9", "invalid UUID format"},
      {"urn:uuid:{f47ac10b-58cc-4372-a567-0e02b2c3d4}", "invalid UUID format"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.in);
    auto u = Uuid::Parse(c.in);
    ASSERT_FALSE(u.ok()) << u->ToString();
    EXPECT_EQ(u.error().Message(), c.message);
  }
}

TEST(UuidTest, NilAndComparisons) {
  Uuid nil;
  EXPECT_TRUE(nil.IsNil());
  EXPECT_EQ(nil.ToString(), "00000000-0000-0000-0000-000000000000");
  auto parsed = Uuid::Parse("00000000-0000-0000-0000-000000000000");
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(*parsed, nil);

  Uuid a(kBytes);
  EXPECT_FALSE(a.IsNil());
  Uuid::Bytes later = kBytes;
  // Raises only the last byte, from 0x79 to 0x7a, so a < b holds only if the comparison runs
  // through all 16 bytes.
  later[15]++;
  Uuid b(later);
  EXPECT_NE(a, b);
  EXPECT_LT(nil, a);
  EXPECT_LT(a, b);
  EXPECT_EQ(std::hash<Uuid>()(a), std::hash<Uuid>()(Uuid(kBytes)));
  // The third element equals a, so hash and equality together must reduce the set to two.
  std::unordered_set<Uuid> set{a, b, Uuid(kBytes)};
  EXPECT_EQ(set.size(), 2u);
  EXPECT_EQ(fmt::format("id={}", a), std::string("id=") + kCanonical);
}

TEST(UuidTest, NewRandomIsVersion4WithRfcVariant) {
  std::set<Uuid> seen;
  // With 122 random bits in each UUID, a repeat among 64 is practically impossible; one would
  // point to a source that does not fill the buffer.
  for (int i = 0; i < 64; i++) {
    auto u = Uuid::NewRandom();
    ASSERT_TRUE(u.ok()) << u.error().Message();
    EXPECT_EQ(u->Version(), 4);
    // The mask 0xC0 picks the top two bits, which must be binary 10; the lower six are random.
    EXPECT_EQ(u->bytes()[8] & 0xC0, 0x80);
    auto back = Uuid::Parse(u->ToString());
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, *u);
    seen.insert(*u);
  }
  EXPECT_EQ(seen.size(), 64u);
}

TEST(UuidTest, NewRandomFromSetsVersionBitsAndReportsFailure) {
  // All ones show that the fixed bits are cleared where needed (byte 6 becomes 0x4f, byte 8 0xbf);
  // all zeros below show that they are set (0x40 and 0x80).
  auto ones = Uuid::NewRandomFrom([](uint8_t* buf, size_t n) {
    std::memset(buf, 0xFF, n);
    return Error();
  });
  ASSERT_TRUE(ones.ok());
  EXPECT_EQ(ones->ToString(), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  auto zeros = Uuid::NewRandomFrom([](uint8_t* buf, size_t n) {
    std::memset(buf, 0, n);
    return Error();
  });
  ASSERT_TRUE(zeros.ok());
  EXPECT_EQ(zeros->ToString(), "00000000-0000-4000-8000-000000000000");

  const Error kNoEntropy = Error::New("no entropy");
  // Leaves the buffer untouched and fails: the caller must get this same error back and no UUID.
  auto failed = Uuid::NewRandomFrom([&](uint8_t*, size_t) { return kNoEntropy; });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), kNoEntropy);
}

}  // namespace
}  // namespace base
