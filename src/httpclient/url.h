// URLs of the client: escaping and query encoding, the parsed target of a call and of a redirect,
// and the redaction of secrets (a password in the user information, the value of a
// tarnwick-token query parameter) from every URL that spans and error texts show. Internal to
// httpclient.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace httpclient::internal {

// One path segment, escaped so that a value cannot change the route: '/', '?', '#', ';', ','
// and every byte outside ASCII letters, digits and -_.~$&+:=@ become %XX (upper-case hex).
std::string PathEscape(std::string_view s);

// A query key or value: ' ' becomes '+'; every byte outside ASCII letters, digits and -_.~
// becomes %XX.
std::string QueryEscape(std::string_view s);

// "key=value" pairs joined by '&', keys in sorted order, each value of a key in its order; a key
// without values adds nothing.
std::string EncodeQuery(const std::map<std::string, std::vector<std::string>>& query);

// The query (without its '?') with the value of every tarnwick-token parameter, its key compared
// after unescaping, replaced by "REDACTED"; everything else as it is.
std::string RedactQuery(std::string_view query);

// The URL with the password of its user information replaced by "xxxxx" (also an empty one);
// unchanged without a password.
std::string RedactPassword(std::string url);

// The URL as spans and error texts show it: RedactPassword, then RedactQuery on its query.
std::string RedactURL(const std::string& url);

// Where one call goes, parsed once per call.
struct Target {
  std::string url;       // absolute, with its query
  std::string redacted;  // RedactURL(url): what spans show
  std::string scheme;
  std::string host;         // as in the URL (an IPv6 address in brackets)
  std::string address;      // host without brackets
  std::string port;         // as in the URL; empty when it has none
  std::string host_header;  // host[:port]
  std::string path;
  std::string host_key;  // scheme://host:port, host lower-cased, the scheme's port when none
  bool ip_literal = false;
};

// The following parse with libcurl: LoadCurl() must have succeeded.

// Parses raw (the base URL followed by the request's path); a non-empty query replaces the one
// it has, and its fragment. Fails with "parse "<raw, redacted>": <reason>".
base::Result<Target> ParseTarget(const std::string& raw, const std::string& query);

// Where a Location header points, relative references resolved against current. Fails with
// "failed to parse Location header "<location>": <reason>", or "unsupported protocol scheme
// "<scheme>"" for anything but http and https.
base::Result<Target> ResolveLocation(const std::string& current, const std::string& location);

}  // namespace httpclient::internal
