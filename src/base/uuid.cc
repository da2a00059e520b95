/*
 * Converts UUIDs between text and 16 bytes and creates random ones. Parse picks the accepted form
 * by length alone, strips any wrapping down to the 36-character form and reads hex pairs at fixed
 * offsets. NewRandom hands SystemRandom to NewRandomFrom, which sets the version and variant bits
 * over whatever the source wrote.
 */
#include "base/uuid.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "base/eintr.h"
#include "base/strings.h"

namespace base {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<uint8_t> HexByte(char hi, char lo) {
  int h = HexValue(hi);
  int l = HexValue(lo);
  // Must come before the shift and OR: a -1 in the low digit would turn the byte into 0xFF. With
  // valid digits, 'a' and '5' give 10 << 4 | 5 = 0xa5.
  if (h < 0 || l < 0) return std::nullopt;
  return static_cast<uint8_t>(h << 4 | l);
}

bool EqualFoldAscii(std::string_view a, std::string_view b) {
  // Also keeps b[i] in range below.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

Error InvalidFormat() { return Error::New("invalid UUID format"); }

// Reads n bytes from /dev/urandom, for kernels without getrandom(2).
Error ReadUrandom(uint8_t* buf, size_t n) {
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ErrnoError("open /dev/urandom", errno);
  Error err;
  size_t got = 0;
  // read may deliver fewer bytes than asked for, so got tracks how far buf is filled.
  while (got < n) {
    const ssize_t r = RetryOnEintr([&] { return read(fd, buf + got, n - got); });
    if (r < 0) {
      // Takes errno before close can change it; the break then leads to the one close.
      err = ErrnoError("read /dev/urandom", errno);
      break;
    }
    // Without this check, an end of file would make the loop spin forever.
    if (r == 0) {
      err = Error::New("read /dev/urandom: unexpected end of file");
      break;
    }
    got += static_cast<size_t>(r);
  }
  close(fd);
  return err;
}

Error SystemRandom(uint8_t* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    const ssize_t r = RetryOnEintr([&] { return getrandom(buf + got, n - got, 0); });
    // Only the part still unfilled is requested from the fallback.
    if (r < 0 && errno == ENOSYS) return ReadUrandom(buf + got, n - got);
    if (r < 0) return ErrnoError("getrandom", errno);
    got += static_cast<size_t>(r);
  }
  return nullptr;
}

}  // namespace

Result<Uuid> Uuid::Parse(std::string_view s) {
  Bytes bytes{};
  switch (s.size()) {
    case 36:
      break;
    case 36 + 9:
      if (!EqualFoldAscii(s.substr(0, 9), "urn:uuid:")) {
        return Error::New("invalid urn prefix: " + Quote(s.substr(0, 9)));
      }
      s.remove_prefix(9);
      break;
    case 36 + 2:
      // Anything else in the place of the braces is not a UUID.
      if (s.front() != '{' || s.back() != '}') return InvalidFormat();
      s = s.substr(1, 36);
      break;
    case 32:
      // This form has no hyphens, so it returns here and skips the hyphen check below.
      for (size_t i = 0; i < bytes.size(); i++) {
        std::optional<uint8_t> b = HexByte(s[i * 2], s[i * 2 + 1]);
        if (!b) return InvalidFormat();
        bytes[i] = *b;
      }
      return Uuid(bytes);
    default:
      return Error::New(fmt::format("invalid UUID length: {}", s.size()));
  }
  // Each case that breaks out of the switch leaves exactly 36 characters, so the fixed indexes
  // here and below are in range.
  if (s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') return InvalidFormat();
  // Where each byte's two digits start, stepping over the hyphens at 8, 13, 18 and 23: byte 3 is
  // at 6, byte 4 at 9.
  static constexpr size_t kOffsets[16] = {0,  2,  4,  6,  9,  11, 14, 16,
                                          19, 21, 24, 26, 28, 30, 32, 34};
  for (size_t i = 0; i < bytes.size(); i++) {
    std::optional<uint8_t> b = HexByte(s[kOffsets[i]], s[kOffsets[i] + 1]);
    if (!b) return InvalidFormat();
    bytes[i] = *b;
  }
  return Uuid(bytes);
}

Result<Uuid> Uuid::NewRandom() { return NewRandomFrom(SystemRandom); }

Result<Uuid> Uuid::NewRandomFrom(const std::function<Error(uint8_t* buf, size_t n)>& fill) {
  Bytes bytes{};
  TT_RETURN_IF_ERROR(fill(bytes.data(), bytes.size()));
  // Keeps the low four bits, so 0xFF becomes 0x4F; the next line turns 0xFF into 0xBF. The other
  // 122 bits stay as filled.
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // variant 10 (RFC 4122)
  return Uuid(bytes);
}

std::string Uuid::ToString() const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < bytes_.size(); i++) {
    // A hyphen before these bytes puts them at text positions 8, 13, 18 and 23, where Parse
    // expects them; 32 digits and 4 hyphens fill the reserved 36.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[bytes_[i] >> 4];
    out += kHex[bytes_[i] & 0xF];
  }
  return out;
}

}  // namespace base
