#include "httpclient/url.h"

#include <gtest/gtest.h>

#include "httpclient/curl_api.h"

namespace httpclient::internal {
namespace {

TEST(RedactTest, PasswordsAndTokensAreMasked) {
  struct Case {
    const char* name;
    std::string url;
    std::string want;
  };
  const Case cases[] = {
      {"no credentials", "https://example.com/api/v2?a=1#f", "https://example.com/api/v2?a=1#f"},
      {"user without password", "https://user@example.com:8080/x",
       "https://user@example.com:8080/x"},
      {"user and password", "https://user:secret@example.com/x",
       "https://user:xxxxx@example.com/x"},
      {"an empty password is masked too", "https://user:@example.com",
       "https://user:xxxxx@example.com"},
      {"password with '@' and ':' encoded", "https://user:p%40ss%3Aw@example.com/x",
       "https://user:xxxxx@example.com/x"},
      {"password with '@' and ':' as they are", "https://user:p@ss:w@example.com/x",
       "https://user:xxxxx@example.com/x"},
      {"login without a path", "http://u:pw@h", "http://u:xxxxx@h"},
      {"login before a query", "http://u:pw@h?x=1", "http://u:xxxxx@h?x=1"},
      {"login, IPv6 host and port", "http://u:pw@[::1]:80/x", "http://u:xxxxx@[::1]:80/x"},
      {"a port is no password", "http://[::1]:80/x", "http://[::1]:80/x"},
      {"'@' and ':' after the host", "http://example.com/a:b@c?d=e:f@g#h:i@j",
       "http://example.com/a:b@c?d=e:f@g#h:i@j"},
      {"token among other parameters", "https://h/x?a=1&tarnwick-token=s3cr3t&b=2",
       "https://h/x?a=1&tarnwick-token=REDACTED&b=2"},
      {"repeated keys", "https://h/x?tarnwick-token=one&a=1&tarnwick-token=two",
       "https://h/x?tarnwick-token=REDACTED&a=1&tarnwick-token=REDACTED"},
      {"empty value", "https://h/x?tarnwick-token=&a=", "https://h/x?tarnwick-token=REDACTED&a="},
      {"key without a value", "https://h/x?tarnwick-token", "https://h/x?tarnwick-token=REDACTED"},
      {"escaped key, kept as written", "https://h/x?tarnwick%2Dtoken=s&tarnwick%2dtoken=t",
       "https://h/x?tarnwick%2Dtoken=REDACTED&tarnwick%2dtoken=REDACTED"},
      {"keys that only look alike",
       "https://h/x?tarnwick-token2=s&x-tarnwick-token=u&a=tarnwick-token",
       "https://h/x?tarnwick-token2=s&x-tarnwick-token=u&a=tarnwick-token"},
      {"empty parts are kept", "https://h/x?&&tarnwick-token=s&",
       "https://h/x?&&tarnwick-token=REDACTED&"},
      {"the fragment is not the query", "https://h/x?tarnwick-token=s#tarnwick-token=f",
       "https://h/x?tarnwick-token=REDACTED#tarnwick-token=f"},
      {"password and token", "https://u:pw@h/x?tarnwick-token=s",
       "https://u:xxxxx@h/x?tarnwick-token=REDACTED"},
      {"non-ASCII", "https://üser:pässwörd@hö.example/ä?ö=ü&tarnwick-token=ß",
       "https://üser:xxxxx@hö.example/ä?ö=ü&tarnwick-token=REDACTED"},
      {"bytes that are not UTF-8", "https://u:p\xff@h/\xfe?tarnwick-token=\xfd&\xfc=1",
       "https://u:xxxxx@h/\xfe?tarnwick-token=REDACTED&\xfc=1"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.want, RedactURL(c.url));
  }
}

TEST(EscapeTest, PathSegmentsAndQueryParts) {
  struct Case {
    std::string in;
    std::string want_path;
    std::string want_query;
  };
  const Case cases[] = {
      {"", "", ""},
      {"p1-_.~", "p1-_.~", "p1-_.~"},
      // A path segment cannot start another segment, a query or a fragment.
      {"x/y?z#w", "x%2Fy%3Fz%23w", "x%2Fy%3Fz%23w"},
      {"a b", "a%20b", "a+b"},
      {"$&+:=@", "$&+:=@", "%24%26%2B%3A%3D%40"},
      {";,%", "%3B%2C%25", "%3B%2C%25"},
      {"ü", "%C3%BC", "%C3%BC"},
      {"\xff\x01", "%FF%01", "%FF%01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(c.want_path, PathEscape(c.in));
    EXPECT_EQ(c.want_query, QueryEscape(c.in));
  }
}

TEST(EscapeTest, QueriesHaveSortedKeys) {
  struct Case {
    const char* name;
    std::map<std::string, std::vector<std::string>> query;
    std::string want;
  };
  const Case cases[] = {
      {"none", {}, ""},
      {"an empty value keeps its key", {{"key", {""}}}, "key="},
      {"sorted keys, values in their order",
       {{"b", {"2"}}, {"a", {"x y", "&/"}}},
       "a=x+y&a=%26%2F&b=2"},
      {"sorted by bytes", {{"a", {"2"}}, {"B", {"1"}}}, "B=1&a=2"},
      {"keys are escaped", {{"k y&", {"v"}}}, "k+y%26=v"},
      {"a key without values adds nothing", {{"empty", {}}, {"a", {"1"}}}, "a=1"},
      // Only what is shown is redacted: the request carries the value.
      {"the token is sent", {{"tarnwick-token", {"s"}}}, "tarnwick-token=s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.want, EncodeQuery(c.query));
  }
}

// Every part of a target, on one line.
std::string Render(const Target& t) {
  return "url=" + t.url + " redacted=" + t.redacted + " scheme=" + t.scheme + " host=" + t.host +
         " address=" + t.address + " port=" + t.port + " host_header=" + t.host_header +
         " path=" + t.path + " host_key=" + t.host_key + " ip=" + (t.ip_literal ? "1" : "0");
}

TEST(TargetTest, ParseBuildsTheRequestURL) {
  ASSERT_EQ(nullptr, LoadCurl());
  struct Case {
    const char* name;
    std::string raw;  // base URL and path
    std::string query;
    std::string want;  // rendered target or error text
  };
  const Case cases[] = {
      {"address and port", "http://127.0.0.1:8080/api/x", "",
       "url=http://127.0.0.1:8080/api/x redacted=http://127.0.0.1:8080/api/x scheme=http "
       "host=127.0.0.1 address=127.0.0.1 port=8080 host_header=127.0.0.1:8080 path=/api/x "
       "host_key=http://127.0.0.1:8080 ip=1"},
      {"a login and a query of the base URL",
       "https://User:pw@API.Example.COM/a%20b?tarnwick-token=t", "",
       "url=https://User:pw@API.Example.COM/a%20b?tarnwick-token=t "
       "redacted=https://User:xxxxx@API.Example.COM/a%20b?tarnwick-token=REDACTED scheme=https "
       "host=API.Example.COM address=API.Example.COM port= host_header=API.Example.COM path=/a%20b "
       "host_key=https://api.example.com:443 ip=0"},
      {"the query replaces the URL's query and fragment", "http://[::1]:99/x?old=1#frag",
       "a=1&tarnwick-token=s",
       "url=http://[::1]:99/x?a=1&tarnwick-token=s "
       "redacted=http://[::1]:99/x?a=1&tarnwick-token=REDACTED scheme=http host=[::1] "
       "address=::1 port=99 host_header=[::1]:99 path=/x host_key=http://[::1]:99 ip=1"},
      {"an IPv6 address that does not end", "http://[::1/x", "",
       R"(parse "http://[::1/x": bad IPv6 address)"},
      {"the error shows neither password nor token",
       "http://u:pw@127.0.0.1:99999/x?tarnwick-token=s", "",
       R"(parse "http://u:xxxxx@127.0.0.1:99999/x?tarnwick-token=REDACTED": port number was not )"
       R"(a decimal number between 0 and 65535)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const base::Result<Target> t = ParseTarget(c.raw, c.query);
    EXPECT_EQ(c.want, t.ok() ? Render(*t) : t.error().Message());
  }
}

TEST(TargetTest, LocationsResolveAgainstTheCurrentURL) {
  ASSERT_EQ(nullptr, LoadCurl());
  struct Case {
    const char* name;
    std::string current;
    std::string location;
    std::string want;  // url and host_key, or error text
  };
  const Case cases[] = {
      {"relative reference", "http://h/a/b/c", "../d?y=2", "http://h/a/d?y=2 http://h:80"},
      {"absolute path", "http://h/a/b?q=1", "/t?x=1", "http://h/t?x=1 http://h:80"},
      // The origin decides where the token goes: host names compare without case.
      {"the same origin written otherwise", "http://Svc.example/a", "http://SVC.EXAMPLE:80/b",
       "http://SVC.EXAMPLE:80/b http://svc.example:80"},
      {"another origin", "http://h/a", "https://other.example/x",
       "https://other.example/x https://other.example:443"},
      {"only http and https", "http://h/a", "ftp://h/x", R"(unsupported protocol scheme "ftp")"},
      {"a Location that does not parse", "http://h/a", "http://[::1/x",
       R"(failed to parse Location header "http://[::1/x": bad IPv6 address)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const base::Result<Target> t = ResolveLocation(c.current, c.location);
    EXPECT_EQ(c.want, t.ok() ? t->url + " " + t->host_key : t.error().Message());
  }
}

}  // namespace
}  // namespace httpclient::internal
