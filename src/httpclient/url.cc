/*
 * Escapes and redacts URL text, and uses libcurl's URL parser to turn a URL into a Target.
 * ParseTarget handles a caller's URL with an optional query, ResolveLocation a redirect relative
 * to the current URL; both load a UrlHandle and pass it to TargetOf, which reads out the parts and
 * derives the host key, the address form and a redacted text. The redaction helpers work on plain
 * text, so they also serve for a URL that failed to parse.
 */
#include "httpclient/url.h"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "base/strings.h"
#include "httpclient/curl_api.h"

namespace httpclient::internal {

namespace {

// ASCII only, whatever the locale.
bool IsAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool Unreserved(unsigned char c) {
  return IsAlnum(c) || c == '-' || c == '_' || c == '.' || c == '~';
}

// Takes an unsigned byte so that both halves index kHex within 0 to 15: '/' is 0x2F, giving 2 and
// 15, hence "%2F".
void AppendEscaped(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 15]);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Malformed escapes are copied as they stand rather than rejected: "a%2Db+c" becomes "a-b c",
// while "%zz" and a trailing "%2" stay unchanged.
std::string QueryUnescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out.push_back(' ');
    } else if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 &&
               HexValue(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Owns one libcurl URL handle for a scope. Creation can fail and leave u null, so callers test it
// before using the handle.
struct UrlHandle {
  CURLU* u = Curl().url();
  ~UrlHandle() { Curl().url_cleanup(u); }
  std::string Get(CURLUPart part, unsigned flags = 0) const {
    char* out = nullptr;
    // A part the URL lacks reads as an empty string, the same as a failed read.
    if (Curl().url_get(u, part, &out, flags) != CURLUE_OK || out == nullptr) return {};
    // The text belongs to libcurl, so it is copied before being released with libcurl's own free.
    std::string s(out);
    Curl().free(out);
    return s;
  }
};

std::string LowerFirst(std::string s) {
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

// Reads the parts of a parsed URL.
Target TargetOf(const UrlHandle& h) {
  Target t;
  t.url = h.Get(CURLUPART_URL);
  t.scheme = h.Get(CURLUPART_SCHEME);
  t.host = h.Get(CURLUPART_HOST);
  t.port = h.Get(CURLUPART_PORT);
  t.path = h.Get(CURLUPART_PATH);
  t.address = t.host;
  // An IPv6 host comes with brackets, which inet_pton does not accept: "[::1]" gives the address
  // "::1".
  if (t.address.size() >= 2 && t.address.front() == '[' && t.address.back() == ']') {
    t.address = t.address.substr(1, t.address.size() - 2);
  }
  // Only a port written in the URL appears here, whereas the host key below also fills in the
  // scheme's default.
  t.host_header = t.port.empty() ? t.host : t.host + ":" + t.port;
  // Host names are case-insensitive and libcurl keeps them as written: the key, which also
  // decides whether a redirect leaves the origin, is lower-cased.
  std::string host = t.host;
  std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
  });
  t.host_key = t.scheme + "://" + host + ":" + h.Get(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  // Sized for an IPv6 address, which also leaves room for the shorter IPv4 one; only the success
  // of the parse matters.
  unsigned char buf[sizeof(struct in6_addr)];
  t.ip_literal = inet_pton(AF_INET, t.address.c_str(), buf) == 1 ||
                 inet_pton(AF_INET6, t.address.c_str(), buf) == 1;
  t.redacted = RedactURL(t.url);
  return t;
}

}  // namespace

std::string PathEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    // '/' is not in this set, so a value stays within one path segment: "a/b c" becomes
    // "a%2Fb%20c".
    if (Unreserved(c) || c == '$' || c == '&' || c == '+' || c == ':' || c == '=' || c == '@') {
      out.push_back(ch);
    } else {
      AppendEscaped(out, c);
    }
  }
  return out;
}

std::string QueryEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (Unreserved(c)) {
      out.push_back(ch);
    } else if (c == ' ') {
      // A literal plus is escaped below, so the two stay distinct: "a b+c" becomes "a+b%2Bc".
      out.push_back('+');
    } else {
      AppendEscaped(out, c);
    }
  }
  return out;
}

// Keys come out in map order and values in their given order: b=[2], a=[1,3] gives "a=1&a=3&b=2".
// A key without values adds nothing; an empty value gives "k=".
std::string EncodeQuery(const std::map<std::string, std::vector<std::string>>& query) {
  std::string out;
  for (const auto& [key, values] : query) {
    const std::string k = QueryEscape(key);
    for (const std::string& v : values) {
      if (!out.empty()) out.push_back('&');
      out.append(k).push_back('=');
      out.append(QueryEscape(v));
    }
  }
  return out;
}

std::string RedactQuery(std::string_view query) {
  std::string out;
  while (true) {
    const size_t amp = query.find('&');
    const std::string_view part = query.substr(0, amp);
    const size_t eq = part.find('=');
    // The name is compared unescaped, so "tarnwick%2Dtoken=x" matches as well; the output keeps
    // the name as it was written. A part without '=' is treated as all name.
    if (QueryUnescape(part.substr(0, eq)) == "tarnwick-token") {
      out.append(part.substr(0, eq)).append("=REDACTED");
    } else {
      out.append(part);
    }
    if (amp == std::string_view::npos) break;
    out.push_back('&');
    query.remove_prefix(amp + 1);
  }
  return out;
}

std::string RedactPassword(std::string url) {
  const size_t scheme_end = url.find("://");
  const size_t from = scheme_end == std::string::npos ? 0 : scheme_end + 3;
  const size_t authority_end = std::min(url.find_first_of("/?#", from), url.size());
  // The last '@' of the authority ends the user info, so a password that itself contains '@' is
  // replaced whole.
  const size_t at = url.rfind('@', authority_end);
  if (at == std::string::npos || at < from) return url;
  const size_t colon = url.find(':', from);
  if (colon == std::string::npos || colon > at) return url;
  return url.replace(colon + 1, at - colon - 1, "xxxxx");
}

std::string RedactURL(const std::string& url) {
  std::string u = RedactPassword(url);
  // Searched after the password is replaced, since that can shift every later position.
  const size_t q = u.find('?');
  if (q == std::string::npos) return u;
  const size_t end = std::min(u.find('#', q), u.size());
  return u.substr(0, q + 1) + RedactQuery(std::string_view(u).substr(q + 1, end - q - 1)) +
         u.substr(end);
}

// The text is handed to libcurl whole, which keeps percent escapes as they are (setting the
// query part alone would not).
base::Result<Target> ParseTarget(const std::string& raw, const std::string& query) {
  UrlHandle h;
  if (h.u == nullptr) return base::Error::New("out of memory");
  CURLUcode rc = Curl().url_set(h.u, CURLUPART_URL, raw.c_str(), 0);
  if (rc == CURLUE_OK && !query.empty()) {
    Curl().url_set(h.u, CURLUPART_QUERY, nullptr, 0);
    Curl().url_set(h.u, CURLUPART_FRAGMENT, nullptr, 0);
    rc = Curl().url_set(h.u, CURLUPART_URL, (h.Get(CURLUPART_URL) + "?" + query).c_str(), 0);
  }
  if (rc != CURLUE_OK) {
    return base::Error::New(fmt::format("parse {}: {}", base::Quote(RedactURL(raw)),
                                        LowerFirst(Curl().url_strerror(rc))));
  }
  return TargetOf(h);
}

base::Result<Target> ResolveLocation(const std::string& current, const std::string& location) {
  UrlHandle h;
  if (h.u == nullptr) return base::Error::New("out of memory");
  CURLUcode rc = Curl().url_set(h.u, CURLUPART_URL, current.c_str(), 0);
  if (rc == CURLUE_OK) rc = Curl().url_set(h.u, CURLUPART_URL, location.c_str(), 0);
  if (rc != CURLUE_OK) {
    return base::Error::New(fmt::format("failed to parse Location header {}: {}",
                                        base::Quote(location),
                                        LowerFirst(Curl().url_strerror(rc))));
  }
  Target t = TargetOf(h);
  // Checked on the resolved target, so a relative location passes with the scheme of the current
  // URL.
  if (t.scheme != "http" && t.scheme != "https") {
    return base::Error::New("unsupported protocol scheme " + base::Quote(t.scheme));
  }
  return t;
}

}  // namespace httpclient::internal
