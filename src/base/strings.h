// Small string helpers with the semantics the rest of the program relies on.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace base {

// Splits s around every sep, keeping empty pieces: Split("a,,b", ",") is {"a", "", "b"} and
// Split("", ",") is {""}. An empty sep splits after each UTF-8 sequence (each invalid byte alone).
std::vector<std::string> Split(std::string_view s, std::string_view sep);

// The pieces separated by sep.
std::string Join(const std::vector<std::string>& pieces, std::string_view sep);

// The non-empty runs of s between Unicode white space.
std::vector<std::string> Fields(std::string_view s);

// s in double quotes with Go-style escapes: '"' and '\' get a backslash; \a \b \f \n \r \t \v;
// other non-printable code points as \xNN (below U+0080), \uNNNN or \UNNNNNNNN; each invalid
// UTF-8 byte as \xNN. Printable non-ASCII characters are kept as they are.
std::string Quote(std::string_view s);

// The shortest text that reads back as the same number; exponent form when the decimal exponent
// is below -4 or at least 6, with a sign and at least two exponent digits (1e+06, 1.5e-05).
// NaN and infinities are "NaN", "+Inf" and "-Inf".
std::string FormatFloat(double v);
// The same with the shortest digits of a 32-bit float (0.1f is "0.1").
std::string FormatFloat(float v);

// Hash for unordered containers of std::string that are searched with string_views (with
// std::equal_to<> as the key equality), so that a lookup makes no copy.
struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};

}  // namespace base
