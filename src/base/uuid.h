// 128-bit universally unique identifiers (RFC 4122).
#pragma once

#include <fmt/format.h>

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

class Uuid {
 public:
  using Bytes = std::array<uint8_t, 16>;

  // The nil UUID (all zero).
  constexpr Uuid() = default;
  constexpr explicit Uuid(const Bytes& bytes) : bytes_(bytes) {}

  // Accepts, with hexadecimal digits in either case:
  //   xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx
  //   {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}
  //   urn:uuid:xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx   (prefix in any case)
  //   xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx
  // Errors: "invalid UUID length: <n>" for any other length, "invalid urn prefix: <quoted>" for a
  // 45-byte text without the prefix, "invalid UUID format" otherwise.
  static Result<Uuid> Parse(std::string_view s);

  // A random (version 4, RFC 4122 variant) UUID from the kernel's random source. Fails only when
  // the system cannot provide random bytes.
  static Result<Uuid> NewRandom();

  // Like NewRandom with the 16 random bytes written by fill (for tests and other sources).
  static Result<Uuid> NewRandomFrom(const std::function<Error(uint8_t* buf, size_t n)>& fill);

  // Canonical lower-case 36-character form.
  std::string ToString() const;

  bool IsNil() const { return *this == Uuid(); }
  // The version number (bits 4-7 of byte 6).
  int Version() const { return bytes_[6] >> 4; }
  const Bytes& bytes() const { return bytes_; }

  friend bool operator==(const Uuid&, const Uuid&) = default;
  friend std::strong_ordering operator<=>(const Uuid&, const Uuid&) = default;

 private:
  Bytes bytes_{};
};

}  // namespace base

template <>
struct std::hash<base::Uuid> {
  size_t operator()(const base::Uuid& u) const noexcept {
    // The bytes of random UUIDs are already uniform; fold them for the other kinds.
    uint64_t h = 1469598103934665603ull;
    for (uint8_t b : u.bytes()) h = (h ^ b) * 1099511628211ull;
    return static_cast<size_t>(h);
  }
};

template <>
struct fmt::formatter<base::Uuid> : fmt::formatter<std::string> {
  template <typename Ctx>
  auto format(const base::Uuid& u, Ctx& ctx) const {
    return fmt::formatter<std::string>::format(u.ToString(), ctx);
  }
};
