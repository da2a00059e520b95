#include "httpclient/httpclient.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>

#include "observability/observability.h"
#include "observability/test_util.h"

namespace httpclient {
namespace {

using namespace std::chrono_literals;
using Duration = std::chrono::nanoseconds;
using observability::Fields;
using observability::Value;
using observability::testing::RecordingReporter;

constexpr const char* kRoute = "/api/v2/projects/%s/impact-analysis";
constexpr const char* kPath = "/api/v2/projects/p1/impact-analysis";
constexpr const char* kAccept = "application/json; charset=utf-8";

// ---- fixtures ----------------------------------------------------------------------------------

// One request as the server saw it.
struct Seen {
  std::string method;
  std::string target;  // path and query as sent
  std::string body;
  httplib::Headers headers;
  int remote_port = 0;
};

// A server on 127.0.0.1 (port 0) on its own thread. handler answers the n-th request (from 0).
class TestServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&, int n)>;

  explicit TestServer(Handler handler) : handler_(std::move(handler)) {
    auto serve = [this](const httplib::Request& req, httplib::Response& res) {
      int n = 0;
      {
        std::lock_guard<std::mutex> lock(mu_);
        n = static_cast<int>(seen_.size());
        seen_.push_back({req.method, req.target, req.body, req.headers, req.remote_port});
      }
      handler_(req, res, n);
    };
    server_.Get(".*", serve);
    server_.Post(".*", serve);
    server_.Put(".*", serve);
    server_.Patch(".*", serve);
    server_.Delete(".*", serve);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~TestServer() {
    server_.stop();
    thread_.join();
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  std::vector<Seen> seen() {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }

 private:
  Handler handler_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::vector<Seen> seen_;
};

// Answers every request with these statuses in turn (the last one repeats) and an empty JSON
// object.
TestServer::Handler Statuses(std::vector<int> statuses) {
  return [statuses](const httplib::Request&, httplib::Response& res, int n) {
    res.status = statuses[std::min<size_t>(n, statuses.size() - 1)];
    res.set_content("{}", "application/json");
  };
}

// A port on 127.0.0.1 that nothing listens on: the socket stays bound (not listening) for the
// rest of the process, so no other program can take the port meanwhile.
int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

// Accepts connections, reads the request head and hangs up: an empty reply, or with reset a
// connection reset.
class HangUpServer {
 public:
  explicit HangUpServer(bool reset) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd_, 8);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this, reset] {
      while (true) {
        const int c = accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        std::string head;
        char buf[1024];
        while (head.find("\r\n\r\n") == std::string::npos) {
          const ssize_t n = read(c, buf, sizeof buf);
          if (n <= 0) break;
          head.append(buf, static_cast<size_t>(n));
        }
        if (reset) {
          linger lg{1, 0};
          setsockopt(c, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
        }
        close(c);
      }
    });
  }
  ~HangUpServer() {
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// A clock that moves only when told to or when the client waits between attempts.
class FakeTime {
 public:
  Clock clock() {
    return [this] {
      std::lock_guard<std::mutex> lock(mu_);
      return now_;
    };
  }
  Sleeper sleeper() {
    return [this](const base::Context& ctx, Duration d) {
      std::lock_guard<std::mutex> lock(mu_);
      sleeps_.push_back(d);
      now_ += d;
      return ctx.Err();
    };
  }
  void Advance(Duration d) {
    std::lock_guard<std::mutex> lock(mu_);
    now_ += d;
  }
  std::vector<Duration> sleeps() {
    std::lock_guard<std::mutex> lock(mu_);
    return sleeps_;
  }

 private:
  std::mutex mu_;
  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::time_point() + 1000h;
  std::vector<Duration> sleeps_;
};

// The configuration this program uses, on fake time, with back-off delays at the middle of
// their range.
Config TestConfig(std::string base_url, FakeTime& time,
                  std::shared_ptr<observability::Reporter> reporter = nullptr) {
  Config c;
  c.name = "test-suite-subcommand";
  c.base_url = std::move(base_url);
  c.auth_header = "Tarnwick-Token";
  c.auth_token = "tok";
  c.accept_type = kAccept;
  c.user_agent = "test-suite-subcommand";
  c.back_off_max_elapsed_time = 60s;
  c.max_connections_per_host = 50;
  c.reporter = std::move(reporter);
  c.now = time.clock();
  c.sleep = time.sleeper();
  c.random = [] { return 0.5; };
  return c;
}

Request Get(std::initializer_list<Option> more = {}) {
  Request r = NewRequest("GET", kRoute, {RouteParams({"p1"})});
  for (const Option& o : more) o(r);
  return r;
}

std::optional<std::string> Header(const httplib::Headers& h, const std::string& name) {
  auto it = h.find(name);
  if (it == h.end()) return std::nullopt;
  return it->second;
}

std::string Text(const base::Error& err) { return err ? err.Message() : ""; }

// ---- status codes and retries ------------------------------------------------------------------

TEST(CallTest, StatusCodesDecideRetriesAndErrors) {
  struct Case {
    const char* name;
    std::vector<int> statuses;
    Duration budget;
    std::string want_err;
    int want_requests;
    std::vector<Duration> want_sleeps;
    bool want_warning;
  };
  const Case cases[] = {
      {"503 then 200 succeeds", {503, 200}, 60s, "", 2, {50ms}, false},
      {"204 succeeds", {204}, 60s, "", 1, {}, false},
      {"404 is not retried",
       {404},
       60s,
       "the response from GET /api/v2/projects/%s/impact-analysis was 404 (Not Found) (1 attempts)",
       1,
       {},
       true},
      {"400 is not retried and not a warning",
       {400},
       60s,
       "the response from GET /api/v2/projects/%s/impact-analysis was 400 (Bad Request) (1 "
       "attempts)",
       1,
       {},
       false},
      {"a redirect without a location is an error",
       {302},
       60s,
       "the response from GET /api/v2/projects/%s/impact-analysis was 302 (Found) (1 attempts)",
       1,
       {},
       false},
      // 50 ms + 75 ms have passed; the next 112.5 ms would pass the 200 ms budget.
      {"500 until the budget is spent",
       {500},
       200ms,
       "the response from GET /api/v2/projects/%s/impact-analysis was 500 (Internal Server "
       "Error) (3 attempts)",
       3,
       {50ms, 75ms},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer server(Statuses(c.statuses));
    FakeTime time;
    Config config = TestConfig(server.url(), time);
    config.back_off_max_elapsed_time = c.budget;
    auto client = Client::New(base::Context::Background(), config);

    const base::Error err = client->Call(base::Context::Background(), Get());

    EXPECT_EQ(c.want_err, Text(err));
    EXPECT_EQ(c.want_requests, static_cast<int>(server.seen().size()));
    EXPECT_EQ(c.want_sleeps, time.sleeps());
    if (err) {
      auto http = base::As<HTTPError>(err);
      ASSERT_NE(nullptr, http);
      EXPECT_TRUE(http->done_retrying());
      EXPECT_EQ(c.want_warning, observability::IsWarning(err));
      EXPECT_TRUE(HasStatusCode(err, {c.statuses.back(), 999}));
    }
  }
}

TEST(CallTest, EveryAttemptHasItsSpanAndTiming) {
  TestServer server([](const httplib::Request&, httplib::Response& res, int n) {
    res.status = n == 0 ? 503 : 200;
    res.set_header("X-RateLimit-Remaining", std::to_string(7 - n));
    res.set_content("{}", "application/json");
  });
  FakeTime time;
  auto reporter = std::make_shared<RecordingReporter>();
  auto client = Client::New(base::Context::Background(), TestConfig(server.url(), time, reporter));
  std::vector<std::string> remaining;
  Request r = Get();
  r.header_fns.push_back([&](const Headers& h) {
    auto it = h.find("x-ratelimit-remaining");
    remaining.push_back(it == h.end() ? "" : it->second);
  });

  ASSERT_EQ(nullptr, client->Call(base::Context::Background(), r));
  EXPECT_EQ((std::vector<std::string>{"7", "6"}), remaining);

  const auto spans = reporter->spans();
  ASSERT_EQ(2u, spans.size());
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const Fields& a = spans[i].attributes;
    EXPECT_EQ("GET /api/v2/projects/%s/impact-analysis", spans[i].name);
    EXPECT_TRUE(spans[i].finished);
    EXPECT_EQ(Value(i == 1), a.at("http.retry"));
    EXPECT_EQ(Value(i + 1), a.at("http.request.resend_count"));
    EXPECT_EQ(Value(i + 1), a.at("http.attempt"));
    EXPECT_EQ(Value(i == 0 ? 503 : 200), a.at("http.response.status_code"));
    EXPECT_EQ(Value("test-suite-subcommand"), a.at("http.client_name"));
    EXPECT_EQ(Value(kRoute), a.at("url.template"));
    EXPECT_EQ(Value(kRoute), a.at("http.route"));
    EXPECT_EQ(Value(server.url()), a.at("http.base_url"));
    EXPECT_EQ(Value("http_client"), a.at("meta.type"));
    EXPECT_EQ(Value(kPath), a.at("http.target"));
    EXPECT_EQ(Value("test-suite-subcommand"), a.at("user_agent.original"));
    EXPECT_EQ(Value("application/json"), a.at("http.response.header.content-type"));
    EXPECT_EQ(Value(std::to_string(7 - i)), a.at("http.response.header.x-ratelimit-remaining"));
  }
  EXPECT_EQ(Value("503"), spans[0].attributes.at("error.type"));
  EXPECT_EQ(0u, spans[1].attributes.count("error.type"));
  // The first attempt's error was not final: retrying went on, so it counts as a warning.
  auto first = base::As<HTTPError>(spans[0].err);
  ASSERT_NE(nullptr, first);
  EXPECT_FALSE(first->done_retrying());
  EXPECT_TRUE(observability::IsWarning(spans[0].err));
  EXPECT_EQ(nullptr, spans[1].err);

  const auto timings = reporter->metrics("gantrel.httpclient.duration");
  ASSERT_EQ(2u, timings.size());
  EXPECT_EQ((Fields{{"http.client_name", "test-suite-subcommand"},
                    {"http.route", kRoute},
                    {"http.method", "GET"},
                    {"http.status_code", "503"},
                    {"http.retry", "false"}}),
            timings[0].tags);
  EXPECT_EQ(Value("200"), timings[1].tags.at("http.status_code"));
  EXPECT_EQ(Value("true"), timings[1].tags.at("http.retry"));
}

TEST(CallTest, AfterA429TheClientPausesForTenSeconds) {
  TestServer server(Statuses({429, 200}));
  FakeTime time;
  auto client = Client::New(base::Context::Background(), TestConfig(server.url(), time));
  const base::Context ctx = base::Context::Background();

  const base::Error first = client->Call(ctx, Get());
  EXPECT_EQ(
      "the response from GET /api/v2/projects/%s/impact-analysis was 429 (Too Many Requests) (1 "
      "attempts)",
      Text(first));

  // Every call of the client, on any route, fails at once without sending anything.
  time.Advance(9999ms);
  EXPECT_EQ(kErrServerRequestedExplicitBackoff, client->Call(ctx, Get()));
  EXPECT_EQ(kErrServerRequestedExplicitBackoff,
            client->Call(ctx, NewRequest("POST", "/other", {Body({{"a", 1}})})));
  EXPECT_EQ(1u, server.seen().size());
  EXPECT_TRUE(time.sleeps().empty());

  time.Advance(1ms);
  EXPECT_EQ(nullptr, client->Call(ctx, Get()));
  EXPECT_EQ(2u, server.seen().size());
}

TEST(CallTest, RefusedConnectionsAreRetriedUntilTheNextDelayWouldPassTheBudget) {
  const int port = FreePort();
  FakeTime time;
  auto reporter = std::make_shared<RecordingReporter>();
  auto client = Client::New(base::Context::Background(),
                            TestConfig("http://127.0.0.1:" + std::to_string(port), time, reporter));

  const base::Error err = client->Call(base::Context::Background(), Get());

  EXPECT_EQ("httpclient do: Failed to connect to 127.0.0.1 port " + std::to_string(port) +
                ": connection refused",
            Text(err));
  auto d = base::As<DoError>(err);
  ASSERT_NE(nullptr, d);
  EXPECT_TRUE(d->done_retrying());
  EXPECT_EQ("connection_refused", base::TypeOf(err));
  EXPECT_FALSE(observability::IsWarning(err));

  // Delays of 50 ms growing by half each time: after 15 of them (43.7 s) the 16th (21.9 s) would
  // end past 60 s.
  const auto sleeps = time.sleeps();
  ASSERT_EQ(15u, sleeps.size());
  Duration total{0};
  for (size_t i = 0; i < sleeps.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(50e6 * std::pow(1.5, static_cast<double>(i)),
                static_cast<double>(sleeps[i].count()), 1);
    total += sleeps[i];
  }
  EXPECT_LE(total, 60s);
  EXPECT_GT(total + Duration(static_cast<int64_t>(50e6 * std::pow(1.5, 15))), 60s);
  EXPECT_EQ(16u, reporter->spans().size());
}

TEST(CallTest, TransportFailuresAreTyped) {
  HangUpServer empty(false);
  HangUpServer reset(true);
  const int refused = FreePort();
  const std::string long_label(70, 'a');  // no lookup is even tried for it
  struct Case {
    const char* name;
    std::string base_url;
    std::string want_err;
    std::string want_type;
    size_t want_attempts;
  };
  const Case cases[] = {
      {"refused", "http://127.0.0.1:" + std::to_string(refused),
       "httpclient do: Failed to connect to 127.0.0.1 port " + std::to_string(refused) +
           ": connection refused",
       "connection_refused", 3},
      {"empty reply", "http://127.0.0.1:" + std::to_string(empty.port()),
       "httpclient do: Empty reply from server: EOF", "eof", 3},
      {"reset", "http://127.0.0.1:" + std::to_string(reset.port()),
       "httpclient do: Recv failure: connection reset by peer", "connection_reset", 3},
      {"unresolvable host", "http://" + long_label,
       "httpclient do: Could not resolve host: " + long_label, "unknown", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTime time;
    auto reporter = std::make_shared<RecordingReporter>();
    Config config = TestConfig(c.base_url, time, reporter);
    config.back_off_max_elapsed_time = 200ms;
    auto client = Client::New(base::Context::Background(), config);

    const base::Error err = client->Call(base::Context::Background(), Get());

    EXPECT_EQ(c.want_err, Text(err));
    EXPECT_EQ(c.want_type, base::TypeOf(err));
    ASSERT_NE(nullptr, base::As<DoError>(err));
    EXPECT_TRUE(base::As<DoError>(err)->done_retrying());
    EXPECT_EQ(c.want_attempts, reporter->spans().size());
  }
}

// ---- building requests -------------------------------------------------------------------------

TEST(CallTest, HeadersCarryTokenAgentAcceptAndCookies) {
  struct Case {
    const char* name;
    std::string token;
    std::string auth_header;
    Headers headers;
    std::vector<std::pair<std::string, std::string>> cookies;
    std::map<std::string, std::optional<std::string>> want;
  };
  const Case cases[] = {
      {"an empty token sends no authentication header",
       "",
       "Tarnwick-Token",
       {},
       {},
       {{"Tarnwick-Token", std::nullopt},
        {"Authorization", std::nullopt},
        {"User-Agent", "test-suite-subcommand"},
        {"Accept", kAccept},
        {"Cookie", std::nullopt}}},
      {"a token goes into Tarnwick-Token",
       "tok",
       "Tarnwick-Token",
       {},
       {},
       {{"Tarnwick-Token", "tok"}, {"Authorization", std::nullopt}}},
      {"without a header name the token is a bearer token",
       "tok",
       "",
       {},
       {},
       {{"Authorization", "Bearer tok"}, {"Tarnwick-Token", std::nullopt}}},
      {"request headers win over the client's, cookies are joined",
       "tok",
       "Tarnwick-Token",
       {{"User-Agent", "custom"}, {"X-Extra", "1"}},
       {{"a", "1"}, {"b", "2"}},
       {{"User-Agent", "custom"}, {"X-Extra", "1"}, {"Cookie", "a=1; b=2"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer server(Statuses({200}));
    FakeTime time;
    Config config = TestConfig(server.url(), time);
    config.auth_token = c.token;
    config.auth_header = c.auth_header;
    auto client = Client::New(base::Context::Background(), config);
    Request r = Get();
    r.headers = c.headers;
    r.cookies = c.cookies;

    ASSERT_EQ(nullptr, client->Call(base::Context::Background(), r));

    ASSERT_EQ(1u, server.seen().size());
    const Seen seen = server.seen()[0];
    for (const auto& [name, value] : c.want) {
      SCOPED_TRACE(name);
      EXPECT_EQ(value, Header(seen.headers, name));
    }
  }
}

TEST(CallTest, InvalidRequestsSendNothing) {
  struct Case {
    const char* name;
    std::function<void(Config&)> configure;
    Request request;
    std::string want_err;
  };
  Request get_raw = Get();
  get_raw.raw_body = "x";
  Request both = NewRequest("POST", "/x", {Body({{"a", 1}})});
  both.raw_body = "x";
  const Case cases[] = {
      {"GET with a body", nullptr, Get({Body({{"a", 1}})}),
       "cannot have GET request with body or raw body"},
      {"GET with a raw body", nullptr, get_raw, "cannot have GET request with body or raw body"},
      {"both bodies", nullptr, both, "cannot have both body and raw body be set"},
      // The token is never part of the text.
      {"a line break in the token", [](Config& c) { c.auth_token = "secret\r\nX-Evil: 1"; }, Get(),
       "invalid header field value for \"Tarnwick-Token\""},
      {"a method that is not a token", nullptr, NewRequest("GE T", "/x"),
       "invalid method \"GE T\""},
      {"a base URL that does not parse", [](Config& c) { c.base_url = "http://[::1"; }, Get(),
       "parse \"http://[::1/api/v2/projects/p1/impact-analysis\": bad IPv6 address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer server(Statuses({200}));
    FakeTime time;
    Config config = TestConfig(server.url(), time);
    if (c.configure) c.configure(config);
    auto reporter = std::make_shared<RecordingReporter>();
    config.reporter = reporter;
    auto client = Client::New(base::Context::Background(), config);

    const base::Error err = client->Call(base::Context::Background(), c.request);

    EXPECT_EQ(c.want_err, Text(err));
    EXPECT_TRUE(server.seen().empty());
    EXPECT_LE(reporter->spans().size(), 1u);  // never retried
  }
}

TEST(CallTest, QueryIsEncodedWithSortedKeys) {
  struct Case {
    const char* name;
    std::map<std::string, std::vector<std::string>> query;
    std::string raw_query;
    std::string want_target;
  };
  const Case cases[] = {
      {"an empty value keeps its key", {{"key", {""}}}, "", std::string(kPath) + "?key="},
      {"sorted keys, escaped values",
       {{"b", {"2"}}, {"a", {"x y", "&/"}}},
       "",
       std::string(kPath) + "?a=x+y&a=%26%2F&b=2"},
      {"the raw query wins", {{"a", {"1"}}}, "z=1&y=2", std::string(kPath) + "?z=1&y=2"},
      {"no query", {}, "", kPath},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer server(Statuses({200}));
    FakeTime time;
    auto client = Client::New(base::Context::Background(), TestConfig(server.url(), time));
    Request r = Get();
    r.query = c.query;
    r.raw_query = c.raw_query;

    ASSERT_EQ(nullptr, client->Call(base::Context::Background(), r));

    ASSERT_EQ(1u, server.seen().size());
    EXPECT_EQ(c.want_target, server.seen()[0].target);
  }
}

TEST(CallTest, RouteParamsAndQueryParamFillTheRequest) {
  const Request r =
      NewRequest("GET", "/a/%s/b/%s",
                 {RouteParams({"x/y?", "z w"}), QueryParam("k", "1"), QueryParam("k", "2")});
  EXPECT_EQ("/a/x%2Fy%3F/b/z%20w", r.url);
  EXPECT_EQ("/a/%s/b/%s", r.route);
  EXPECT_EQ((std::map<std::string, std::vector<std::string>>{{"k", {"2"}}}), r.query);
  EXPECT_TRUE(r.retry);
  EXPECT_TRUE(r.propagation);
}

TEST(CallTest, BodiesAreSentWithTheirLength) {
  struct Case {
    const char* name;
    Request request;
    std::string want_body;
    std::optional<std::string> want_type;
  };
  Request raw = NewRequest("PATCH", "/x");
  raw.raw_body = std::string("a\0b", 3);
  const Case cases[] = {
      {"JSON and a line feed", NewRequest("POST", "/x", {Body({{"name", "ü"}, {"n", 1}})}),
       "{\"n\":1,\"name\":\"ü\"}\n", "application/json; charset=utf-8"},
      {"raw as is", raw, std::string("a\0b", 3), std::nullopt},
      // A file name is bytes: what is not UTF-8 becomes U+FFFD, byte by byte, as in the impact
      // data files, and the request still goes out.
      {"text that is not UTF-8",
       NewRequest("PATCH", "/x",
                  {Body({{"path", "src/caf\xe9.txt"},
                         {"k\xff", {"\xe9\x80", "\xf0\x9f\x98\x80", "\"q\"\x01"}}})}),
       "{\"k\xEF\xBF\xBD\":[\"\xEF\xBF\xBD\xEF\xBF\xBD\",\"\xf0\x9f\x98\x80\",\"\\\"q\\\"\\u0001\"],"
       "\"path\":\"src/caf\xEF\xBF\xBD.txt\"}\n",
       "application/json; charset=utf-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer server(Statuses({200}));
    FakeTime time;
    auto client = Client::New(base::Context::Background(), TestConfig(server.url(), time));

    ASSERT_EQ(nullptr, client->Call(base::Context::Background(), c.request));

    ASSERT_EQ(1u, server.seen().size());
    const Seen seen = server.seen()[0];
    EXPECT_EQ(c.request.method, seen.method);
    EXPECT_EQ(c.want_body, seen.body);
    EXPECT_EQ(std::to_string(c.want_body.size()), Header(seen.headers, "Content-Length"));
    EXPECT_EQ(c.want_type, Header(seen.headers, "Content-Type"));
  }
}

// ---- redirects ---------------------------------------------------------------------------------

using Maybe = std::optional<std::string>;

// Answers the first request with status and Location (none when empty), every later one with
// 200 and {"ok":1}.
TestServer::Handler RedirectOnce(int status, std::string location) {
  return [status, location](const httplib::Request&, httplib::Response& res, int n) {
    if (n == 0) {
      res.status = status;
      if (!location.empty()) res.set_header("Location", location);
      return;
    }
    res.set_content(R"({"ok":1})", "application/json");
  };
}

TEST(RedirectTest, RedirectsOnTheSameOriginKeepTheToken) {
  struct Case {
    const char* name;
    Request request;
    int status;
    std::string location;
    bool absolute;  // the Location names the server
    std::string want_method;
    std::string want_target;
    std::string want_body;
    std::optional<std::string> want_type;
  };
  const nlohmann::json body = {{"a", 1}};
  const std::string json = "{\"a\":1}\n";
  const std::string type = "application/json; charset=utf-8";
  const Case cases[] = {
      {"302 keeps a GET", Get(), 302, "/target?x=1", true, "GET", "/target?x=1", "", std::nullopt},
      {"302 turns a POST into a GET without body", NewRequest("POST", "/x", {Body(body)}), 302,
       "/target", false, "GET", "/target", "", std::nullopt},
      {"301 turns a DELETE into a GET", NewRequest("DELETE", "/x"), 301, "/target", false, "GET",
       "/target", "", std::nullopt},
      {"303 turns a PUT into a GET", NewRequest("PUT", "/x", {Body(body)}), 303, "/target", true,
       "GET", "/target", "", std::nullopt},
      {"307 keeps PATCH and its body", NewRequest("PATCH", "/x", {Body(body)}), 307, "/target",
       true, "PATCH", "/target", json, type},
      {"308 keeps POST and its body", NewRequest("POST", "/x", {Body(body)}), 308, "/target", false,
       "POST", "/target", json, type},
      {"a relative reference is resolved against the request's URL", NewRequest("GET", "/a/b/c"),
       302, "../d?y=2", false, "GET", "/a/d?y=2", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string base;
    TestServer server([&](const httplib::Request& req, httplib::Response& res, int n) {
      RedirectOnce(c.status, c.absolute ? base + c.location : c.location)(req, res, n);
    });
    base = server.url();
    FakeTime time;
    auto reporter = std::make_shared<RecordingReporter>();
    Config config = TestConfig(server.url(), time, reporter);
    // Each hop gives its connection back before the next one asks.
    config.max_connections_per_host = 1;
    auto client = Client::New(base::Context::Background(), config);
    Request r = c.request;
    r.cookies = {{"session", "s1"}};
    nlohmann::json got;
    r.decoders[200] = NewJSONDecoder(&got);
    std::vector<size_t> locations;  // seen by the header functions
    r.header_fns.push_back([&](const Headers& h) { locations.push_back(h.count("Location")); });

    ASSERT_EQ(nullptr, client->Call(base::Context::Background(), r));

    EXPECT_EQ(1, got["ok"]);
    const auto seen = server.seen();
    ASSERT_EQ(2u, seen.size());
    EXPECT_EQ(c.want_method, seen[1].method);
    EXPECT_EQ(c.want_target, seen[1].target);
    EXPECT_EQ(c.want_body, seen[1].body);
    EXPECT_EQ(c.want_type, Header(seen[1].headers, "Content-Type"));
    EXPECT_EQ(Maybe("tok"), Header(seen[1].headers, "Tarnwick-Token"));
    EXPECT_EQ(Maybe("session=s1"), Header(seen[1].headers, "Cookie"));
    EXPECT_EQ(Maybe(kAccept), Header(seen[1].headers, "Accept"));

    // One attempt, described by the final answer.
    EXPECT_EQ(std::vector<size_t>{0}, locations);
    const auto spans = reporter->spans();
    ASSERT_EQ(1u, spans.size());
    EXPECT_EQ(Value(200), spans[0].attributes.at("http.response.status_code"));
    const auto timings = reporter->metrics("gantrel.httpclient.duration");
    ASSERT_EQ(1u, timings.size());
    EXPECT_EQ(Value("200"), timings[0].tags.at("http.status_code"));
    EXPECT_EQ(1u, reporter->metrics("gantrel.httpclient.con.wait").size());
  }
}

TEST(RedirectTest, TheTokenAndCookiesStayOnTheirOrigin) {
  struct Case {
    const char* name;
    std::string auth_header;
    std::string token_header;  // where the token travels
    std::string token_value;
    int status;  // of both redirects
    std::string want_method;
    std::string want_body;
  };
  const Case cases[] = {
      {"a custom token header, 307 keeps the PATCH", "Tarnwick-Token", "Tarnwick-Token", "tok", 307,
       "PATCH", "{\"a\":1}\n"},
      {"a bearer token, 302 turns the PATCH into a GET", "", "Authorization", "Bearer tok", 302,
       "GET", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string service_url, other_url;
    // The service sends the request elsewhere; the other server sends it back.
    TestServer service([&](const httplib::Request&, httplib::Response& res, int n) {
      if (n == 0) {
        res.status = c.status;
        res.set_header("Location", other_url + "/elsewhere");
        return;
      }
      res.set_content("{}", "application/json");
    });
    TestServer other([&](const httplib::Request&, httplib::Response& res, int) {
      res.status = c.status;
      res.set_header("Location", service_url + "/back");
    });
    service_url = service.url();
    other_url = other.url();
    FakeTime time;
    Config config = TestConfig(service.url(), time);
    config.auth_header = c.auth_header;
    auto client = Client::New(base::Context::Background(), config);
    Request r = NewRequest("PATCH", "/x", {Body({{"a", 1}})});
    r.cookies = {{"session", "s1"}};
    r.headers = {{"X-Extra", "1"}};

    ASSERT_EQ(nullptr, client->Call(base::Context::Background(), r));

    const auto away = other.seen();
    ASSERT_EQ(1u, away.size());
    EXPECT_EQ(std::nullopt, Header(away[0].headers, c.token_header));
    EXPECT_EQ(std::nullopt, Header(away[0].headers, "Cookie"));
    // Everything else goes along.
    EXPECT_EQ(c.want_method, away[0].method);
    EXPECT_EQ(c.want_body, away[0].body);
    EXPECT_EQ(Maybe("1"), Header(away[0].headers, "X-Extra"));
    EXPECT_EQ(Maybe("test-suite-subcommand"), Header(away[0].headers, "User-Agent"));
    EXPECT_EQ(Maybe(kAccept), Header(away[0].headers, "Accept"));

    const auto home = service.seen();
    ASSERT_EQ(2u, home.size());
    EXPECT_EQ("/back", home[1].target);
    EXPECT_EQ(c.token_value, Header(home[1].headers, c.token_header));
    EXPECT_EQ(Maybe("session=s1"), Header(home[1].headers, "Cookie"));
    EXPECT_EQ(c.want_body, home[1].body);
  }
}

TEST(RedirectTest, ChainsStopAfterTenRedirects) {
  struct Case {
    const char* name;
    int redirects;  // answered before a 200
    std::string want_err;
    size_t want_requests;
  };
  const Case cases[] = {
      {"ten are followed", 10, "", 11},
      {"the eleventh fails the call without retry", 11, "httpclient do: stopped after 10 redirects",
       11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer server([&](const httplib::Request&, httplib::Response& res, int n) {
      if (n < c.redirects) {
        res.status = 302;
        res.set_header("Location", "/hop/" + std::to_string(n + 1));
        return;
      }
      res.set_content("{}", "application/json");
    });
    FakeTime time;
    auto reporter = std::make_shared<RecordingReporter>();
    auto client =
        Client::New(base::Context::Background(), TestConfig(server.url(), time, reporter));

    const base::Error err = client->Call(base::Context::Background(), Get());

    EXPECT_EQ(c.want_err, Text(err));
    EXPECT_EQ(c.want_requests, server.seen().size());
    EXPECT_EQ("/hop/10", server.seen().back().target);
    EXPECT_EQ(1u, reporter->spans().size());
    if (err) {
      auto d = base::As<DoError>(err);
      ASSERT_NE(nullptr, d);
      EXPECT_TRUE(d->done_retrying());
      EXPECT_FALSE(observability::IsWarning(err));
    }
  }
}

TEST(RedirectTest, AnswersThatAreNotFollowed) {
  struct Case {
    const char* name;
    int status;
    std::string location;
    std::string want_err;
  };
  const Case cases[] = {
      {"307 without a Location is the answer", 307, "",
       "the response from GET /api/v2/projects/%s/impact-analysis was 307 (Temporary Redirect) (1 "
       "attempts)"},
      {"300 is no redirect", 300, "/target",
       "the response from GET /api/v2/projects/%s/impact-analysis was 300 (Multiple Choices) (1 "
       "attempts)"},
      {"only http and https", 302, "ftp://127.0.0.1/x",
       "httpclient do: unsupported protocol scheme \"ftp\""},
      {"a Location that does not parse", 302, "http://[::1/x",
       "httpclient do: failed to parse Location header \"http://[::1/x\": bad IPv6 address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer server(RedirectOnce(c.status, c.location));
    FakeTime time;
    auto reporter = std::make_shared<RecordingReporter>();
    auto client =
        Client::New(base::Context::Background(), TestConfig(server.url(), time, reporter));

    const base::Error err = client->Call(base::Context::Background(), Get());

    EXPECT_EQ(c.want_err, Text(err));
    EXPECT_EQ(1u, server.seen().size());
    EXPECT_EQ(1u, reporter->spans().size());
  }
}

TEST(RedirectTest, TheAttemptDeadlineCoversTheWholeChain) {
  // Each hop alone is well within the 150 ms of the attempt; the three together are not.
  TestServer server([](const httplib::Request&, httplib::Response& res, int n) {
    std::this_thread::sleep_for(60ms);
    if (n < 2) {
      res.status = 307;
      res.set_header("Location", "/hop");
      return;
    }
    res.set_content("{}", "application/json");
  });
  FakeTime time;
  auto client = Client::New(base::Context::Background(), TestConfig(server.url(), time));
  Request r = Get();
  r.retry = false;
  r.timeout = 150ms;

  EXPECT_EQ("httpclient do: context deadline exceeded",
            Text(client->Call(base::Context::Background(), r)));
  // The redirect was followed; under load the deadline may already end the chain at the second
  // hop, so its exact length is not fixed.
  EXPECT_GE(server.seen().size(), 2u);
  EXPECT_LE(server.seen().size(), 3u);
}

// ---- decoders ----------------------------------------------------------------------------------

TEST(CallTest, DecodersAreChosenByStatus) {
  struct Case {
    const char* name;
    int status;
    std::vector<int> keys;
    std::vector<int> want_called;
  };
  const Case cases[] = {
      {"exact success", 200, {200, kAnySuccess, kAnyResponse}, {200}},
      {"any success", 201, {200, kAnySuccess, kAnyResponse}, {kAnySuccess}},
      {"any answer for a success", 201, {200, kAnyResponse}, {kAnyResponse}},
      {"exact failure", 404, {404, kAnySuccess, kAnyResponse}, {404}},
      {"any answer for a failure", 404, {kAnySuccess, kAnyResponse}, {kAnyResponse}},
      {"no success decoder for a failure", 404, {kAnySuccess}, {}},
      {"none registered", 200, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer server(Statuses({c.status}));
    FakeTime time;
    auto client = Client::New(base::Context::Background(), TestConfig(server.url(), time));
    std::vector<int> called;
    std::vector<std::string> bodies;
    Request r = Get();
    for (int key : c.keys) {
      r.decoders[key] = [key, &called, &bodies](std::string_view body) {
        called.push_back(key);
        bodies.emplace_back(body);
        return base::Error();
      };
    }

    const base::Error err = client->Call(base::Context::Background(), r);

    EXPECT_EQ(c.status >= 300, HasStatusCode(err, {c.status}));
    EXPECT_EQ(c.want_called, called);
    for (const std::string& b : bodies) EXPECT_EQ("{}", b);
  }
}

TEST(CallTest, DecoderErrors) {
  const base::Error boom = base::Error::New("boom");
  struct Case {
    const char* name;
    int status;
    int key;
    std::vector<base::Error> results;  // of the decoder's calls in turn
    std::string want_err;
    size_t want_requests;
    std::string want_fail_attribute;
  };
  const Case cases[] = {
      {"a success decoder's error is final", 200, kAnySuccess, {boom}, "decoder: boom", 1, ""},
      {"a failure decoder's error only marks the span",
       404,
       kAnyResponse,
       {boom},
       "the response from GET /api/v2/projects/%s/impact-analysis was 404 (Not Found) (1 "
       "attempts)",
       1,
       "boom"},
      {"a deadline in a success decoder is retried",
       200,
       200,
       {base::kDeadlineExceeded, nullptr},
       "",
       2,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer server(Statuses({c.status}));
    FakeTime time;
    auto reporter = std::make_shared<RecordingReporter>();
    auto client =
        Client::New(base::Context::Background(), TestConfig(server.url(), time, reporter));
    size_t calls = 0;
    const Request r = Get({Decoder(c.key, [&](std::string_view) {
      return c.results[std::min(calls++, c.results.size() - 1)];
    })});

    const base::Error err = client->Call(base::Context::Background(), r);

    EXPECT_EQ(c.want_err, Text(err));
    EXPECT_EQ(c.want_requests, server.seen().size());
    const auto spans = reporter->spans();
    ASSERT_FALSE(spans.empty());
    auto attr = spans[0].attributes.find("fail_decoder_error");
    EXPECT_EQ(c.want_fail_attribute,
              attr == spans[0].attributes.end() ? "" : attr->second.String());
  }
}

TEST(CallTest, JSONDecoderReadsTheBody) {
  TestServer server([](const httplib::Request&, httplib::Response& res, int n) {
    const char* bodies[] = {R"({"version":3})", "nope", "{\"version\":4}\n{\"version\":5}"};
    res.set_content(bodies[std::min(n, 2)], "application/json");
  });
  FakeTime time;
  auto client = Client::New(base::Context::Background(), TestConfig(server.url(), time));
  nlohmann::json out;

  EXPECT_EQ(nullptr,
            client->Call(base::Context::Background(), Get({Decoder(200, NewJSONDecoder(&out))})));
  EXPECT_EQ(3, out["version"]);
  EXPECT_EQ(
      "decoder: failed to unmarshal: parse error at line 1, column 2: syntax error while parsing "
      "value - invalid literal; last read: 'no'",
      Text(client->Call(base::Context::Background(), Get({Decoder(200, NewJSONDecoder(&out))}))));
  // One value is read; what follows it is not.
  EXPECT_EQ(nullptr,
            client->Call(base::Context::Background(), Get({Decoder(200, NewJSONDecoder(&out))})));
  EXPECT_EQ(4, out["version"]);
}

// ---- time limits and cancellation --------------------------------------------------------------

TEST(CallTest, AttemptTimeouts) {
  struct Case {
    const char* name;
    Duration client_timeout;
    Duration budget;
    bool retry;
    Duration first_answer_after;
    size_t want_requests;
    std::string want_first_err;
  };
  const Case cases[] = {
      {"a slow answer is given up and asked again", 150ms, 60s, true, 400ms, 2,
       "httpclient do: context deadline exceeded"},
      // 1.3 s budget - 1 s leaves the single attempt 300 ms, more than the 100 ms per attempt.
      {"a single attempt gets the budget less a second", 100ms, 1300ms, false, 200ms, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer server([&c](const httplib::Request&, httplib::Response& res, int n) {
      if (n == 0) std::this_thread::sleep_for(c.first_answer_after);
      res.set_content("{}", "application/json");
    });
    FakeTime time;
    auto reporter = std::make_shared<RecordingReporter>();
    Config config = TestConfig(server.url(), time, reporter);
    config.timeout = c.client_timeout;
    config.back_off_max_elapsed_time = c.budget;
    auto client = Client::New(base::Context::Background(), config);
    Request r = Get();
    r.retry = c.retry;

    EXPECT_EQ(nullptr, client->Call(base::Context::Background(), r));

    EXPECT_EQ(c.want_requests, server.seen().size());
    const auto spans = reporter->spans();
    ASSERT_FALSE(spans.empty());
    EXPECT_EQ(c.want_first_err, Text(spans[0].err));
    if (spans[0].err) {
      EXPECT_EQ("deadline_exceeded", base::TypeOf(spans[0].err));
    }
  }
}

TEST(CallTest, AnEndedContextEndsTheCall) {
  struct Case {
    const char* name;
    bool cancel;                 // else a deadline of 100 ms
    Duration answer_after;       // of the server
    bool wait_between_attempts;  // the server says 503 and the client waits for ages
    base::Error want;
  };
  const Case cases[] = {
      {"cancelled in flight", true, 400ms, false, base::kCanceled},
      {"deadline in flight", false, 400ms, false, base::kDeadlineExceeded},
      {"cancelled while waiting to retry", true, 0ms, true, base::kCanceled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer server([&c](const httplib::Request&, httplib::Response& res, int) {
      std::this_thread::sleep_for(c.answer_after);
      res.status = c.wait_between_attempts ? 503 : 200;
    });
    FakeTime time;
    Config config = TestConfig(server.url(), time);
    config.sleep = [](const base::Context& ctx, Duration) { return ctx.SleepFor(1h); };
    auto client = Client::New(base::Context::Background(), config);
    auto [ctx, cancel] = c.cancel ? base::WithCancel(base::Context::Background())
                                  : base::WithTimeout(base::Context::Background(), 100ms);
    std::thread canceller([&, cancel = cancel] {
      if (!c.cancel) return;
      std::this_thread::sleep_for(100ms);
      cancel();
    });

    const auto start = std::chrono::steady_clock::now();
    const base::Error err = client->Call(ctx, Get());
    const auto took = std::chrono::steady_clock::now() - start;
    canceller.join();
    cancel();

    EXPECT_EQ(c.want, err) << Text(err);
    EXPECT_LT(took, 300ms);
    EXPECT_EQ(1u, server.seen().size());
  }
}

TEST(CallTest, AContextEndedBeforeTheCallSendsNothing) {
  TestServer server([](const httplib::Request&, httplib::Response& res, int) { res.status = 200; });
  FakeTime time;
  auto client = Client::New(base::Context::Background(), TestConfig(server.url(), time));
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  cancel();

  const base::Error err = client->Call(ctx, NewRequest("PATCH", "/x", {Body({{"k", 1}})}));

  EXPECT_EQ(base::kCanceled, err) << Text(err);
  EXPECT_EQ(0u, server.seen().size());
}

// ---- observability -----------------------------------------------------------------------------

TEST(CallTest, BaggageIsPassedOnUnlessPropagationIsOff) {
  struct Case {
    const char* name;
    bool propagation;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"propagation on", true, "user.id=42"},
      {"propagation off", false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer server(Statuses({200}));
    FakeTime time;
    auto client = Client::New(base::Context::Background(), TestConfig(server.url(), time));
    const base::Context ctx =
        observability::ExtractPropagation(base::Context::Background(), {{"baggage", "user.id=42"}});
    Request r = Get();
    r.propagation = c.propagation;

    ASSERT_EQ(nullptr, client->Call(ctx, r));

    ASSERT_EQ(1u, server.seen().size());
    EXPECT_EQ(c.want, Header(server.seen()[0].headers, "baggage"));
  }
}

TEST(CallTest, SpansShowTheURLWithoutSecrets) {
  TestServer server(Statuses({200}));
  FakeTime time;
  auto reporter = std::make_shared<RecordingReporter>();
  const std::string port = std::to_string(server.port());
  Config config = TestConfig("http://user:pw-secret@127.0.0.1:" + port, time, reporter);
  config.auth_token = "header-secret";
  auto client = Client::New(base::Context::Background(), config);

  ASSERT_EQ(
      nullptr,
      client->Call(base::Context::Background(),
                   NewRequest("GET", "/x",
                              {QueryParam("tarnwick-token", "q-secret"), QueryParam("a", "1")})));

  const auto spans = reporter->spans();
  ASSERT_EQ(1u, spans.size());
  const Fields& a = spans[0].attributes;
  const std::string want =
      "http://user:xxxxx@127.0.0.1:" + port + "/x?a=1&tarnwick-token=REDACTED";
  EXPECT_EQ(Value(want), a.at("url.full"));
  EXPECT_EQ(Value(want), a.at("http.url"));
  EXPECT_EQ(Value("127.0.0.1"), a.at("server.address"));
  EXPECT_EQ(Value(port), a.at("server.port"));
  EXPECT_EQ(Value("127.0.0.1:" + port), a.at("http.host"));
  EXPECT_EQ(Value("http"), a.at("url.scheme"));
  for (const auto& [k, v] : a) {
    SCOPED_TRACE(k);
    EXPECT_EQ(std::string::npos, v.String().find("secret"));
  }
  // The request itself keeps the value.
  EXPECT_EQ("/x?a=1&tarnwick-token=q-secret", server.seen()[0].target);

  // A base URL that does not parse is shown without its password too.
  auto bad = Client::New(base::Context::Background(),
                         TestConfig("http://user:pw-secret@127.0.0.1:99999", time));
  EXPECT_EQ(R"(parse "http://user:xxxxx@127.0.0.1:99999/api/v2/projects/p1/impact-analysis": )"
            R"(port number was not a decimal )"
            R"(number between 0 and 65535)",
            Text(bad->Call(base::Context::Background(), Get())));
}

TEST(CallTest, ConnectionsAreReusedAndMeasured) {
  TestServer server(Statuses({200}));
  FakeTime time;
  auto reporter = std::make_shared<RecordingReporter>();
  auto client = Client::New(base::Context::Background(), TestConfig(server.url(), time, reporter));
  const base::Context ctx = base::Context::Background();

  ASSERT_EQ(nullptr, client->Call(ctx, Get()));
  ASSERT_EQ(nullptr, client->Call(ctx, Get()));
  client->CloseIdleConnections();
  ASSERT_EQ(nullptr, client->Call(ctx, Get()));

  const auto seen = server.seen();
  ASSERT_EQ(3u, seen.size());
  EXPECT_EQ(seen[0].remote_port, seen[1].remote_port);
  EXPECT_NE(seen[1].remote_port, seen[2].remote_port);

  const auto spans = reporter->spans();
  ASSERT_EQ(3u, spans.size());
  for (const char* key : {"req.con_wait", "req.wrote_request", "req.first_byte"}) {
    SCOPED_TRACE(key);
    for (const auto& s : spans) EXPECT_EQ(1u, s.attributes.count(key));
  }
  EXPECT_EQ(1u, spans[0].attributes.count("req.con_new"));
  EXPECT_EQ(0u, spans[0].attributes.count("req.con_idle"));
  EXPECT_EQ(0u, spans[0].attributes.count("req.con_dns"));  // an address needs no lookup
  EXPECT_EQ(0u, spans[1].attributes.count("req.con_new"));
  EXPECT_EQ(1u, spans[1].attributes.count("req.con_idle"));
  EXPECT_EQ(1u, spans[2].attributes.count("req.con_new"));

  const auto news = reporter->metrics("gantrel.httpclient.con.new");
  ASSERT_EQ(2u, news.size());
  EXPECT_EQ(Value("127.0.0.1:" + std::to_string(server.port())), news[0].tags.at("hostport"));
  EXPECT_EQ(Value(kRoute), news[0].tags.at("http.route"));
  const auto waits = reporter->metrics("gantrel.httpclient.con.wait");
  ASSERT_EQ(3u, waits.size());
  EXPECT_EQ(Value("false"), waits[0].tags.at("reused"));
  EXPECT_EQ(Value("true"), waits[1].tags.at("reused"));
  EXPECT_EQ(Value("true"), waits[1].tags.at("idle"));
  EXPECT_EQ(Value("false"), waits[1].tags.at("starved"));
  EXPECT_EQ(1u, reporter->metrics("gantrel.httpclient.con.idle").size());
}

TEST(CallTest, ConcurrentCallsKeepToTheConnectionLimit) {
  std::atomic<int> running{0}, most{0};
  TestServer server([&](const httplib::Request&, httplib::Response& res, int) {
    const int now = ++running;
    int seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    std::this_thread::sleep_for(50ms);
    --running;
    res.set_content("{}", "application/json");
  });
  FakeTime time;
  Config config = TestConfig(server.url(), time);
  config.max_connections_per_host = 1;
  auto client = Client::New(base::Context::Background(), config);

  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([&] {
      if (client->Call(base::Context::Background(), Get())) ++failures;
    });
  }
  for (auto& t : threads) t.join();

  EXPECT_EQ(0, failures.load());
  EXPECT_EQ(3u, server.seen().size());
  EXPECT_EQ(1, most.load());
}

TEST(RunTest, ReportsGaugesEveryTenSecondsOncePerClient) {
  TestServer server(Statuses({200}));
  FakeTime time;
  auto reporter = std::make_shared<RecordingReporter>();
  Config config = TestConfig(server.url(), time, reporter);
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  std::vector<Duration> waits;
  config.sleep = [&waits, cancel = cancel](const base::Context& c, Duration d) {
    waits.push_back(d);
    if (waits.size() == 3) cancel();
    return c.Err();
  };
  auto client = Client::New(base::Context::Background(), config);
  ASSERT_EQ(nullptr, client->Call(base::Context::Background(), Get()));

  client->Run(ctx);
  client->Run(base::Context::Background());  // returns at once: the reporter already ran

  EXPECT_EQ((std::vector<Duration>{10s, 10s, 10s}), waits);
  const auto in_flight = reporter->metrics("gantrel.gauge.httpclient.in_flight");
  ASSERT_EQ(4u, in_flight.size());
  EXPECT_EQ(0, in_flight[0].value);
  EXPECT_EQ((Fields{{"http.client_name", "test-suite-subcommand"}, {"type", "instant"}}),
            in_flight[0].tags);
  EXPECT_EQ(1, in_flight[1].value);
  EXPECT_EQ(Value("max"), in_flight[1].tags.at("type"));
  const auto pool = reporter->metrics("gantrel.gauge.httpclient.pool_avail_estimate");
  ASSERT_EQ(2u, pool.size());
  EXPECT_EQ(1, pool[0].value);
}

}  // namespace
}  // namespace httpclient
