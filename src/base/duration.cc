#include "base/duration.h"

#include <cstdint>
#include <limits>
#include <optional>

namespace base {
namespace {

constexpr uint64_t kNanosecond = 1;
constexpr uint64_t kMicrosecond = 1000 * kNanosecond;
constexpr uint64_t kMillisecond = 1000 * kMicrosecond;
constexpr uint64_t kSecond = 1000 * kMillisecond;
constexpr uint64_t kMinute = 60 * kSecond;
constexpr uint64_t kHour = 60 * kMinute;
constexpr uint64_t kTwo63 = uint64_t{1} << 63;

// Writes the fraction v / 10^prec (".125") right-aligned ending at end, without trailing zeros
// and without the point when the fraction is zero. Returns the new start and the integer part.
char* FormatFraction(char* end, uint64_t* v, int prec) {
  char* w = end;
  bool print = false;
  for (int i = 0; i < prec; i++) {
    uint64_t digit = *v % 10;
    print = print || digit != 0;
    if (print) *--w = static_cast<char>('0' + digit);
    *v /= 10;
  }
  if (print) *--w = '.';
  return w;
}

char* FormatInt(char* end, uint64_t v) {
  char* w = end;
  if (v == 0) {
    *--w = '0';
    return w;
  }
  while (v > 0) {
    *--w = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return w;
}

// The quoting of duration errors: only printable ASCII is kept, every other byte is \xNN.
std::string QuoteForDuration(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c >= 0x80 || c < 0x20) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      if (c == '"' || c == '\\') out += '\\';
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

Error InvalidDuration(std::string_view orig) {
  return Error::New("time: invalid duration " + QuoteForDuration(orig));
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Consumes the leading digits of *s (none gives 0); nullopt on overflow past 2^63.
std::optional<uint64_t> LeadingInt(std::string_view* s) {
  uint64_t x = 0;
  size_t i = 0;
  for (; i < s->size() && IsDigit((*s)[i]); i++) {
    if (x > kTwo63 / 10) return std::nullopt;
    x = x * 10 + static_cast<uint64_t>((*s)[i] - '0');
    if (x > kTwo63) return std::nullopt;
  }
  s->remove_prefix(i);
  return x;
}

// The digits of a fraction as an integer and the power of ten that divides it.
struct Fraction {
  uint64_t digits = 0;
  double scale = 1;
};

// Consumes the leading digits of a fraction; past the precision of uint64 they are skipped.
Fraction LeadingFraction(std::string_view* s) {
  Fraction f;
  bool overflow = false;
  size_t i = 0;
  for (; i < s->size() && IsDigit((*s)[i]); i++) {
    if (overflow) continue;
    if (f.digits > (kTwo63 - 1) / 10) {
      overflow = true;
      continue;
    }
    uint64_t y = f.digits * 10 + static_cast<uint64_t>((*s)[i] - '0');
    if (y > kTwo63) {
      overflow = true;
      continue;
    }
    f.digits = y;
    f.scale *= 10;
  }
  s->remove_prefix(i);
  return f;
}

// Nanoseconds in one unit, or nullopt for an unknown unit.
std::optional<uint64_t> UnitValue(std::string_view unit) {
  struct Unit {
    std::string_view name;
    uint64_t value;
  };
  static constexpr Unit kUnits[] = {
      {"ns", kNanosecond},
      {"us", kMicrosecond},
      {"\xC2\xB5s", kMicrosecond},
      {"\xCE\xBCs", kMicrosecond},
      {"ms", kMillisecond},
      {"s", kSecond},
      {"m", kMinute},
      {"h", kHour},
  };
  for (const Unit& u : kUnits) {
    if (u.name == unit) return u.value;
  }
  return std::nullopt;
}

}  // namespace

std::string FormatDuration(std::chrono::nanoseconds d) {
  // The longest text is "-2562047h47m16.854775808s".
  char buf[32];
  char* const end = buf + sizeof(buf);
  char* w = end;

  int64_t n = d.count();
  bool neg = n < 0;
  uint64_t u = static_cast<uint64_t>(n);
  if (neg) u = 0 - u;  // also right for the minimum value

  if (u < kSecond) {
    // Under a second: the smallest unit that keeps an integer part, like 1.2ms.
    int prec = 0;
    *--w = 's';
    if (u == 0) {
      *--w = '0';
      return std::string(w, end);
    }
    if (u < kMicrosecond) {
      prec = 0;
      *--w = 'n';
    } else if (u < kMillisecond) {
      prec = 3;
      *--w = '\xB5';  // U+00B5 MICRO SIGN in UTF-8
      *--w = '\xC2';
    } else {
      prec = 6;
      *--w = 'm';
    }
    w = FormatFraction(w, &u, prec);
    w = FormatInt(w, u);
  } else {
    *--w = 's';
    w = FormatFraction(w, &u, 9);
    // u is now whole seconds.
    w = FormatInt(w, u % 60);
    u /= 60;
    if (u > 0) {
      *--w = 'm';
      w = FormatInt(w, u % 60);
      u /= 60;
      // Hours are the largest unit: days vary in length.
      if (u > 0) {
        *--w = 'h';
        w = FormatInt(w, u);
      }
    }
  }
  if (neg) *--w = '-';
  return std::string(w, end);
}

Result<std::chrono::nanoseconds> ParseDuration(std::string_view s) {
  // [-+]?([0-9]*(\.[0-9]*)?[a-z]+)+
  const std::string_view orig = s;
  uint64_t d = 0;
  bool neg = false;

  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return std::chrono::nanoseconds(0);
  if (s.empty()) return InvalidDuration(orig);

  while (!s.empty()) {
    if (!(s[0] == '.' || IsDigit(s[0]))) return InvalidDuration(orig);

    size_t before = s.size();
    std::optional<uint64_t> whole = LeadingInt(&s);
    if (!whole) return InvalidDuration(orig);
    uint64_t v = *whole;
    bool pre = before != s.size();

    Fraction fraction;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      size_t len = s.size();
      fraction = LeadingFraction(&s);
      post = len != s.size();
    }
    const uint64_t f = fraction.digits;
    const double scale = fraction.scale;
    if (!pre && !post) return InvalidDuration(orig);  // ".s", "-."

    size_t i = 0;
    while (i < s.size() && s[i] != '.' && !IsDigit(s[i])) i++;
    if (i == 0) {
      return Error::New("time: missing unit in duration " + QuoteForDuration(orig));
    }
    std::string_view unit_text = s.substr(0, i);
    s.remove_prefix(i);
    const std::optional<uint64_t> unit_value = UnitValue(unit_text);
    if (!unit_value) {
      return Error::New("time: unknown unit " + QuoteForDuration(unit_text) + " in duration " +
                        QuoteForDuration(orig));
    }
    const uint64_t unit = *unit_value;
    if (v > kTwo63 / unit) return InvalidDuration(orig);
    v *= unit;
    if (f > 0) {
      // Double keeps fractions of hours exact to the nanosecond; f / scale < 1, so the product
      // stays below one hour in nanoseconds.
      v += static_cast<uint64_t>(static_cast<double>(f) * (static_cast<double>(unit) / scale));
      if (v > kTwo63) return InvalidDuration(orig);
    }
    d += v;
    if (d > kTwo63) return InvalidDuration(orig);
  }
  if (neg) return std::chrono::nanoseconds(static_cast<int64_t>(0 - d));
  if (d > kTwo63 - 1) return InvalidDuration(orig);
  return std::chrono::nanoseconds(static_cast<int64_t>(d));
}

std::chrono::nanoseconds RoundDuration(std::chrono::nanoseconds d, std::chrono::nanoseconds m) {
  using std::chrono::nanoseconds;
  const int64_t dv = d.count();
  const int64_t mv = m.count();
  if (mv <= 0) return d;
  auto less_than_half = [](int64_t x, int64_t y) {
    return static_cast<uint64_t>(x) + static_cast<uint64_t>(x) < static_cast<uint64_t>(y);
  };
  // Wrapping arithmetic in unsigned; a result on the wrong side of d means overflow.
  auto wrap = [](uint64_t x) { return static_cast<int64_t>(x); };
  int64_t r = dv % mv;
  if (dv < 0) {
    r = -r;
    if (less_than_half(r, mv)) return nanoseconds(dv + r);
    int64_t d1 =
        wrap(static_cast<uint64_t>(dv) - static_cast<uint64_t>(mv) + static_cast<uint64_t>(r));
    if (d1 < dv) return nanoseconds(d1);
    return nanoseconds(std::numeric_limits<int64_t>::min());
  }
  if (less_than_half(r, mv)) return nanoseconds(dv - r);
  int64_t d1 =
      wrap(static_cast<uint64_t>(dv) + static_cast<uint64_t>(mv) - static_cast<uint64_t>(r));
  if (d1 > dv) return nanoseconds(d1);
  return nanoseconds(std::numeric_limits<int64_t>::max());
}

}  // namespace base
