/*
 * Builds requests from options and carries them out with retries, redirects, tracing and decoding.
 * Client::Call checks the request, loads libcurl and parses the target, then RetryRequest runs
 * attempts until one succeeds, fails for good or the budget runs out. Attempt wraps a span around
 * AttemptBody, which builds the headers, lets Send follow redirects and hands the answer to a
 * decoder. Calls on one client share its connections and the time of the last 429 answer, which
 * makes attempts of all of them fail at once for a while.
 */
#include "httpclient/httpclient.h"

#include <algorithm>
#include <charconv>
#include <mutex>
#include <random>
#include <shared_mutex>

#include "base/defer.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "httpclient/curl_api.h"
#include "httpclient/metrics.h"
#include "httpclient/transport.h"
#include "httpclient/url.h"

namespace httpclient {

using namespace std::chrono_literals;
using Duration = std::chrono::nanoseconds;
using internal::Target;

namespace {

constexpr Duration kDefaultTimeout = 5s;
// Limits only the retrying. It does not count as a configured budget, so it never lengthens the
// timeout of a single attempt.
constexpr Duration kDefaultBudget = 15min;
constexpr int kDefaultMaxConnectionsPerHost = 10;
constexpr Duration kPauseAfter429 = 10s;
constexpr Duration kGaugeInterval = 10s;
// Redirects followed, not requests sent: an attempt can make 11 exchanges, the first one and 10
// more.
constexpr int kMaxRedirects = 10;

// Headers that describe a request body, dropped with the body when a redirect turns the request
// into a GET.
constexpr const char* kBodyHeaders[] = {"Content-Type", "Content-Encoding", "Content-Language",
                                        "Content-Location"};

// Exponential back-off between attempts.
constexpr double kInitialIntervalNs = 50e6;
// Half the interval either way: the first delay lies between 25 and 75 ms.
constexpr double kRandomizationFactor = 0.5;
constexpr double kMultiplier = 1.5;
// Caps the interval, not the delay: with the spread on top, a single wait can reach 90 s.
constexpr double kMaxIntervalNs = 60e9;

// Other 3xx codes, such as 300 and 304, are not followed; AttemptBody reports them as an
// HTTPError.
bool IsRedirect(int code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

// ---- headers -----------------------------------------------------------------------------------

bool IsToken(std::string_view s) {
  // all_of holds for an empty range, so an empty name has to be refused here.
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           (c != 0 && std::string_view("!#$%&'*+-.^_`|~").find(ch) != std::string_view::npos);
  });
}

// No control characters but tab: a line break would start a header of its own.
bool ValidHeaderValue(std::string_view s) {
  return std::none_of(s.begin(), s.end(), [](char ch) {
    // Where char is signed, bytes from 0x80 up are negative and would count as control characters;
    // the cast lets UTF-8 text through.
    const auto c = static_cast<unsigned char>(ch);
    return (c < 0x20 && c != '\t') || c == 0x7f;
  });
}

// Headers can hold several values under one name. Erasing first leaves exactly one, whatever was
// there before.
void SetHeader(Headers& h, const std::string& name, std::string value) {
  h.erase(name);
  h.emplace(name, std::move(value));
}

// Gives one value even when the name occurs more than once. A missing header and an empty one look
// the same to the caller.
std::string HeaderValue(const Headers& h, std::string_view name) {
  auto it = h.find(name);
  return it == h.end() ? std::string() : it->second;
}

}  // namespace

// ---- requests ----------------------------------------------------------------------------------

Request NewRequest(std::string method, std::string route, std::initializer_list<Option> options) {
  Request r;
  r.method = std::move(method);
  r.route = std::move(route);
  // Without RouteParams the route itself is the path, and any "%s" in it stays. The route is kept
  // apart because spans, metrics and errors use it in unfilled form.
  r.url = r.route;
  // Options run in the order given, so a later one overrides an earlier one that sets the same
  // field.
  for (const Option& o : options) o(r);
  return r;
}

// Fills each "%s" of the route with the next value, escaped: "/r/%s/x/%s" with "a" and "b" becomes
// "/r/a/x/b". With "a" alone the second "%s" stays; surplus values are ignored. It starts from the
// route, not from the url, so applying it again replaces the earlier result.
Option RouteParams(std::vector<std::string> values) {
  return [values = std::move(values)](Request& r) {
    std::string url;
    size_t next = 0;
    const std::string& route = r.route;
    for (size_t i = 0; i < route.size(); ++i) {
      if (route[i] == '%' && i + 1 < route.size() && route[i + 1] == 's' && next < values.size()) {
        url += internal::PathEscape(values[next++]);
        // Steps over the "s"; the loop's own increment steps over the "%".
        ++i;
      } else {
        url.push_back(route[i]);
      }
    }
    r.url = std::move(url);
  };
}

Option QueryParam(std::string key, std::string value) {
  // Assigns a list of one value, so a second QueryParam with the same key replaces the first
  // instead of adding to it.
  return [key = std::move(key), value = std::move(value)](Request& r) { r.query[key] = {value}; };
}

namespace {

// Walks the value itself because dump() by default throws on a string that is not valid UTF-8.
// Strings and object keys go through base::AppendJsonString instead, at every depth.
void AppendJSON(std::string& out, const nlohmann::json& j) {
  switch (j.type()) {
    case nlohmann::json::value_t::string:
      base::AppendJsonString(&out, j.get_ref<const std::string&>());
      return;
    case nlohmann::json::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [k, v] : j.items()) {
        if (!first) out.push_back(',');
        first = false;
        base::AppendJsonString(&out, k);
        out.push_back(':');
        AppendJSON(out, v);
      }
      out.push_back('}');
      return;
    }
    case nlohmann::json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const nlohmann::json& v : j) {
        if (!first) out.push_back(',');
        first = false;
        AppendJSON(out, v);
      }
      out.push_back(']');
      return;
    }
    default:
      out.append(j.dump());  // numbers, booleans, null: no text to go wrong
  }
}

}  // namespace

std::string EncodeJSON(const nlohmann::json& value) {
  std::string out;
  AppendJSON(out, value);
  return out;
}

// With strict off the parser stops after the first complete value: "{} tail" gives {}. Text that
// starts with no complete value, empty text included, makes nlohmann throw a parse_error.
nlohmann::json ParseFirstJSONValue(std::string_view text) {
  nlohmann::json out;
  nlohmann::detail::json_sax_dom_parser<nlohmann::json> sax(out);
  nlohmann::json::sax_parse(text.begin(), text.end(), &sax, nlohmann::json::input_format_t::json,
                            /*strict=*/false);
  return out;
}

Option Body(const nlohmann::json& value) { return EncodedBody(EncodeJSON(value)); }

Option EncodedBody(std::string json) {
  // The newline is part of the body and counts towards its length: "{}" is sent as 3 bytes. The
  // lambda copies its text into the request, so one option can serve several requests.
  return [body = std::move(json) + "\n"](Request& r) { r.body = body; };
}

// The key is an exact status, kAnySuccess or kAnyResponse; AttemptBody picks the most exact one
// that fits. A second decoder for the same key replaces the first.
Option Decoder(int status_key, DecoderFunc decoder) {
  return
      [status_key, decoder = std::move(decoder)](Request& r) { r.decoders[status_key] = decoder; };
}

// Call loads libcurl too, so calling this first only moves the cost, and a possible failure, to an
// earlier moment.
base::Error LoadTransport() { return internal::LoadCurl(); }

// ---- client ------------------------------------------------------------------------------------

namespace {

// What stays the same over all attempts of one call. It refers to the caller's request without
// copying it, so it must not outlive Client::Call.
struct CallState {
  explicit CallState(const Request& r) : req(r) {}
  const Request& req;
  std::string name;  // "<method> <route>": names the spans
  Target target;
  bool retry = true;
  Duration timeout{0};
};

// A null err means success. AttemptBody sets permanent when another attempt would not help;
// Attempt sets done once it has asked whether to go on.
struct AttemptResult {
  base::Error err;
  bool permanent = false;
  bool done = false;  // no attempt follows
};

// Delays drawn uniformly within ±50 % of an interval that grows by half each time.
class BackOff {
 public:
  explicit BackOff(const Random& random) : random_(random) {}
  // The first interval is 50 ms, so the delay lies between 25 and 75 ms. The interval then grows
  // to 75 ms, and the next delay lies between 37.5 and 112.5 ms. A random value of 0.5 gives the
  // interval itself.
  Duration Next() {
    const double delta = kRandomizationFactor * interval_;
    const double min = interval_ - delta, max = interval_ + delta;
    const double next = min + random_() * (max - min);
    interval_ = std::min(interval_ * kMultiplier, kMaxIntervalNs);
    return Duration(static_cast<int64_t>(next));
  }

 private:
  const Random& random_;
  double interval_ = kInitialIntervalNs;
};

}  // namespace

// Client::New fills in the settings before the client is handed out, and calls only read them
// afterwards. What changes later is last429, under its mutex, and what transport and metrics keep
// for themselves.
struct Client::Impl {
  std::shared_ptr<observability::Reporter> reporter;
  bool trace = false;  // someone listens: build attributes and metrics
  std::string name;
  std::string base_url;
  // Kept apart from budget because RequestTimeout must tell a configured budget from the 15 minute
  // default.
  Duration configured_budget{0};  // as configured (0: none)
  Duration budget{0};             // the retry budget in force
  Duration per_request_timeout{0};
  std::string auth_token;
  std::string auth_header;
  std::string accept_type;
  std::vector<std::pair<std::string, std::string>> additional_headers;
  bool disable_retries = false;
  bool http_errors_as_warnings = false;
  Clock now;
  Sleeper sleep;
  Random random;
  internal::Transport transport;
  internal::Metrics metrics;

  // Mutable so that the const Pausing() can lock it. Each attempt reads last429, but only a 429
  // answer writes it, hence a shared lock for readers.
  mutable std::shared_mutex mu;
  std::optional<std::chrono::steady_clock::time_point> last429;  // guarded by mu

  Impl(int max_per_host, std::string client_name)
      : transport(max_per_host), metrics(std::move(client_name)) {}

  base::Context WithOurReporter(const base::Context& ctx) const {
    return observability::FromContext(ctx) == reporter ? ctx
                                                       : observability::WithReporter(ctx, reporter);
  }

  bool Pausing() const {
    std::shared_lock<std::shared_mutex> lock(mu);
    // After a 429 at time 0 this holds at 9.9 s and no longer at 10 s. It reads the configured
    // clock, the same one that stamped last429.
    return last429 && now() - *last429 < kPauseAfter429;
  }

  // The request's own timeout wins, then the client's, then 5 s. With retries off and a configured
  // budget of 30 s, a timeout of 5 s becomes 29 s; a timeout set on the request is never
  // stretched.
  Duration RequestTimeout(const Request& r, bool retry) const {
    if (r.timeout > Duration::zero()) return r.timeout;
    Duration t = per_request_timeout > Duration::zero() ? per_request_timeout : kDefaultTimeout;
    // A single attempt may use nearly the whole budget.
    if (!retry && t < configured_budget) t = configured_budget - 1s;
    return t;
  }

  base::Error Call(const base::Context& ctx, const Request& request);
  base::Error RetryRequest(const base::Context& ctx, CallState& call);
  template <typename Decide>
  AttemptResult Attempt(const base::Context& ctx, CallState& call, int n, Decide&& decide);
  AttemptResult AttemptBody(const base::Context& sctx, CallState& call, int n);
  base::Error Build(CallState& call, Headers& headers, const std::string** body);
  observability::Fields RequestAttributes(const CallState& call, int n, const Headers& headers,
                                          const std::string* body) const;
  static observability::Fields ResponseAttributes(const internal::Outcome& out);
  internal::Outcome Send(const base::Context& sctx, const base::Context& actx,
                         const CallState& call, const Headers& headers, const std::string* body,
                         base::Error* redirect_err);
};

std::shared_ptr<Client> Client::New(const base::Context& ctx, Config config) {
  const int max_per_host = config.max_connections_per_host > 0 ? config.max_connections_per_host
                                                               : kDefaultMaxConnectionsPerHost;
  // Copies the name; it is moved out of config only further down, so this line has to come first.
  auto impl = std::make_unique<Impl>(max_per_host, config.name);
  impl->reporter = config.reporter ? config.reporter : observability::FromContext(ctx);
  impl->trace = impl->reporter != observability::NoopReporter();
  impl->name = std::move(config.name);
  impl->base_url = std::move(config.base_url);
  impl->configured_budget = config.back_off_max_elapsed_time;
  impl->budget = config.back_off_max_elapsed_time > Duration::zero()
                     ? config.back_off_max_elapsed_time
                     : kDefaultBudget;
  impl->per_request_timeout = config.timeout;
  impl->auth_token = std::move(config.auth_token);
  impl->auth_header = std::move(config.auth_header);
  impl->accept_type = std::move(config.accept_type);
  // Stored as an ordinary additional header, so a request that sets its own User-Agent replaces
  // it.
  if (!config.user_agent.empty()) {
    impl->additional_headers.emplace_back("User-Agent", std::move(config.user_agent));
  }
  impl->disable_retries = config.disable_retries;
  impl->http_errors_as_warnings = config.http_errors_as_warnings;
  impl->now = config.now ? std::move(config.now) : Clock(std::chrono::steady_clock::now);
  impl->sleep = config.sleep
                    ? std::move(config.sleep)
                    : Sleeper([](const base::Context& c, Duration d) { return c.SleepFor(d); });
  if (config.random) {
    // A given function is called without any lock, although calls running at the same time share
    // it.
    impl->random = std::move(config.random);
  } else {
    // The generator changes with each draw and calls may draw at once, so a mutex guards it. The
    // lambda holds it through a shared_ptr, because a mutex cannot be copied and copies of the
    // lambda must share one generator.
    struct Source {
      std::mutex mu;
      std::mt19937_64 gen{std::random_device{}()};
      std::uniform_real_distribution<double> dist{0.0, 1.0};
    };
    auto source = std::make_shared<Source>();
    impl->random = [source] {
      std::lock_guard<std::mutex> lock(source->mu);
      return source->dist(source->gen);
    };
  }
  return std::shared_ptr<Client>(new Client(std::move(impl)));
}

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here, where Impl is complete, because the unique_ptr needs the full type to delete it.
Client::~Client() = default;

base::Error Client::Call(const base::Context& ctx, const Request& request) {
  return impl_->Call(ctx, request);
}

// Blocks until the sleep reports an error, as it does when ctx ends, so it needs a thread of its
// own. The first gauges come after 10 s, not at once. It returns immediately when StartReporter
// gives false.
void Client::Run(const base::Context& ctx) {
  if (!impl_->metrics.StartReporter()) return;
  const base::Context rctx = impl_->WithOurReporter(ctx);
  while (!impl_->sleep(ctx, kGaugeInterval)) impl_->metrics.ReportGauges(rctx);
}

void Client::CloseIdleConnections() { impl_->metrics.Closed(impl_->transport.CloseIdle()); }

base::Error Client::Impl::Call(const base::Context& ctx, const Request& request) {
  if (request.method == "GET" && (request.body || request.raw_body)) {
    return base::Error::New("cannot have GET request with body or raw body");
  }
  if (request.body && request.raw_body) {
    return base::Error::New("cannot have both body and raw body be set");
  }
  // Curl() may be used only after this succeeded, so it comes before the URL and transport work.
  if (base::Error err = internal::LoadCurl()) return err;
  CallState call{request};
  call.name = request.method + " " + request.route;
  // A raw query replaces the parameters altogether; the two are never merged.
  const std::string query =
      !request.raw_query.empty() ? request.raw_query : internal::EncodeQuery(request.query);
  // Parsed once per call: each attempt starts again from this target, even if an earlier one was
  // redirected elsewhere.
  TT_ASSIGN_OR_RETURN(call.target, internal::ParseTarget(base_url + request.url, query));
  call.retry = request.retry && !disable_retries;
  call.timeout = RequestTimeout(request, call.retry);
  // An error that Attempt already marked passes through as the same node, and one of another type,
  // such as that of a cancelled wait, unchanged.
  return internal::DoneRetrying(RetryRequest(WithOurReporter(ctx), call));
}

base::Error Client::Impl::RetryRequest(const base::Context& ctx, CallState& call) {
  if (!call.retry) {
    // The only attempt is always the last, so its error is marked as done. No back-off or budget
    // applies; the attempt's timeout is the limit.
    return Attempt(ctx, call, 1, [](const AttemptResult&) { return true; }).err;
  }
  const auto start = now();
  BackOff backoff(random);
  for (int n = 1;; ++n) {
    Duration delay{0};
    // Attempt asks this on failure only, before it closes the span. The delay worked out here is
    // the one slept below, so the budget is checked against the real wait.
    AttemptResult r = Attempt(ctx, call, n, [&](const AttemptResult& failed) {
      if (failed.permanent || ctx.Done()) return true;
      delay = backoff.Next();
      // With a budget of 1 s and 950 ms gone, a delay of 75 ms ends the retrying and one of 50 ms
      // still passes. The next attempt's own duration is not counted, so a call can outlast its
      // budget by one attempt.
      return now() - start + delay > budget;
    });
    if (!r.err) return nullptr;
    // A permanent error tells more than a cancellation, so it is returned even if ctx has ended
    // meanwhile.
    if (r.permanent) return r.err;
    // When ctx ended during the attempt, the caller gets the context's own error, not the
    // transport error that followed from it.
    if (base::Error e = ctx.Err()) return e;
    if (r.done) return r.err;
    if (base::Error e = sleep(ctx, delay)) return e;
  }
}

template <typename Decide>
AttemptResult Client::Impl::Attempt(const base::Context& ctx, CallState& call, int n,
                                    Decide&& decide) {
  // Each attempt gets its own span, all under the same name; the attempt number in the attributes
  // tells them apart.
  auto [sctx, finish] = observability::StartSpan(ctx, call.name);
  if (call.req.sample_in) observability::SetSpanSampledIn(sctx);
  AttemptResult r = AttemptBody(sctx, call, n);
  if (r.err) {
    r.done = decide(r);
    // Errors are immutable: the last one is built again, marked.
    if (r.done) r.err = internal::DoneRetrying(r.err);
  }
  // Comes after the marking, so the span records the final verdict: a 503 is a warning while
  // retries follow, but not on the last attempt unless warnings were asked for.
  finish(r.err);
  return r;
}

// Headers are set from the most general source to the most specific, each replacing the one
// before: token, additional headers, then the request's own. Cookies, Accept and the JSON
// Content-Type come last. On success body points into the request or stays null; errors are
// permanent, as the next attempt would build the same.
base::Error Client::Impl::Build(CallState& call, Headers& headers, const std::string** body) {
  const Request& req = call.req;
  if (!IsToken(req.method)) {
    return base::Error::New(fmt::format("invalid method {}", base::Quote(req.method)));
  }
  if (!auth_token.empty()) {
    if (!auth_header.empty()) {
      SetHeader(headers, auth_header, auth_token);
    } else {
      SetHeader(headers, "Authorization", "Bearer " + auth_token);
    }
  }
  for (const auto& [k, v] : additional_headers) SetHeader(headers, k, v);
  for (auto it = req.headers.begin(); it != req.headers.end();) {
    // Takes all values of one name together. The client's value is erased once and the whole group
    // copied; erasing for each value would keep only the last.
    auto end = req.headers.upper_bound(it->first);
    headers.erase(it->first);
    for (; it != end; ++it) headers.emplace(it->first, it->second);
  }
  if (!req.cookies.empty()) {
    // Cookies are added to a Cookie header already there: "a=1" plus a cookie b with value 2 gives
    // "a=1; b=2".
    std::string cookie = HeaderValue(headers, "Cookie");
    for (const auto& [k, v] : req.cookies) {
      if (!cookie.empty()) cookie += "; ";
      cookie += k + "=" + v;
    }
    SetHeader(headers, "Cookie", std::move(cookie));
  }
  // Set after the request's headers, so a configured accept type wins over the request's own
  // Accept.
  if (!accept_type.empty()) SetHeader(headers, "Accept", accept_type);
  // Only a JSON body fixes the Content-Type; for a raw body the request has to name it.
  if (req.body) {
    SetHeader(headers, "Content-Type", "application/json; charset=utf-8");
    *body = &*req.body;
  } else if (req.raw_body) {
    *body = &*req.raw_body;
  }
  // Checked at the end, so that names and values from all the sources above are covered.
  for (const auto& [k, v] : headers) {
    // The value is never named: it may be the token.
    if (!IsToken(k)) return base::Error::New("invalid header field name " + base::Quote(k));
    if (!ValidHeaderValue(v)) {
      return base::Error::New("invalid header field value for " + base::Quote(k));
    }
  }
  return nullptr;
}

observability::Fields Client::Impl::RequestAttributes(const CallState& call, int n,
                                                      const Headers& headers,
                                                      const std::string* body) const {
  const Target& t = call.target;
  const std::string ua = HeaderValue(headers, "User-Agent");
  const int64_t length = body != nullptr ? static_cast<int64_t>(body->size()) : 0;
  // Most facts appear twice, under the older "http." names and the newer ones such as "url.full".
  // URLs are given in redacted form only, and of the request headers just the User-Agent is
  // recorded.
  return {
      {"http.client_name", name},
      {"http.route", call.req.route},
      {"http.base_url", internal::RedactURL(base_url)},
      {"meta.type", "http_client"},
      {"http.scheme", t.scheme},
      {"http.host", t.host_header},
      {"http.target", t.path},
      {"http.method", call.req.method},
      {"http.attempt", n},
      {"http.retry", n >= 2},
      {"http.url", t.redacted},
      {"http.user_agent", ua},
      {"http.request_content_length", length},
      {"gantrel.client.name", name},
      {"url.template", call.req.route},
      {"http.request.method", call.req.method},
      {"url.full", t.redacted},
      {"http.request.resend_count", n},
      {"url.scheme", t.scheme},
      {"user_agent.original", ua},
      {"http.request.body.size", length},
      {"server.address", t.address},
      {"server.port", t.port},
  };
}

observability::Fields Client::Impl::ResponseAttributes(const internal::Outcome& out) {
  observability::Fields a{
      {"http.status_code", out.status},
      {"http.response.status_code", out.status},
      {"http.response.body.size", static_cast<int64_t>(out.body.size())},
  };
  if (out.status >= 400) a["error.type"] = std::to_string(out.status);
  if (auto it = out.headers.find("Content-Length"); it != out.headers.end()) {
    int64_t length = 0;
    const auto& v = it->second;
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), length);
    // Recorded only if the entire value is a number: "12abc" parses as 12 but leaves p short of
    // the end, so it is left out.
    if (ec == std::errc() && p == v.data() + v.size()) a["http.response_content_length"] = length;
  }
  if (auto it = out.headers.find("Content-Type"); it != out.headers.end()) {
    a["http.response_content_type"] = it->second;
    a["http.response.header.content-type"] = it->second;
  }
  if (auto it = out.headers.find("Content-Encoding"); it != out.headers.end()) {
    a["http.response_content_encoding"] = it->second;
    a["http.response.header.content-encoding"] = it->second;
  }
  static constexpr std::pair<const char*, const char*> kRateLimit[] = {
      {"X-Ratelimit-Limit", "http.response.header.x-ratelimit-limit"},
      {"X-Ratelimit-Remaining", "http.response.header.x-ratelimit-remaining"},
      {"X-Ratelimit-Reset", "http.response.header.x-ratelimit-reset"},
      {"X-Ratelimit-Used", "http.response.header.x-ratelimit-used"},
  };
  for (const auto& [header, key] : kRateLimit) {
    if (auto it = out.headers.find(header); it != out.headers.end()) a[key] = it->second;
  }
  return a;
}

// Follows redirects and returns the outcome of the last exchange. When a redirect cannot be
// followed, redirect_err is set while the returned outcome still looks like a normal answer, so
// the caller must check redirect_err first.
internal::Outcome Client::Impl::Send(const base::Context& sctx, const base::Context& actx,
                                     const CallState& call, const Headers& headers,
                                     const std::string* body, base::Error* redirect_err) {
  // Must name the same header that Build put the token in, or the wrong one would be dropped for
  // other origins.
  const std::string& token_header = auth_header.empty() ? "Authorization" : auth_header;
  internal::Exchange ex;
  ex.method = call.req.method;
  ex.headers = &headers;
  ex.body = body;
  Target target = call.target;
  bool body_dropped = false;
  // Lives outside the loop because ex.headers points to it during the next exchange.
  Headers hop_headers;
  for (int redirects = 0;; ++redirects) {
    ex.url = target.url;
    ex.host_key = target.host_key;
    ex.ip_literal = target.ip_literal;
    internal::Outcome out = transport.Perform(actx, ex);

    std::optional<Target> next;
    std::string location;
    // A redirect status without a Location leaves this empty and counts as the final answer, an
    // HTTPError to the caller.
    if (!out.err && IsRedirect(out.status)) location = HeaderValue(out.headers, "Location");
    if (!location.empty()) {
      if (redirects == kMaxRedirects) {
        *redirect_err = base::Error::New(fmt::format("stopped after {} redirects", kMaxRedirects));
      } else if (auto resolved = internal::ResolveLocation(target.url, location); !resolved.ok()) {
        *redirect_err = resolved.error();
      } else {
        next = std::move(*resolved);
      }
    }
    // Every hop takes and returns a connection; only the last one describes the answer.
    metrics.Record(sctx, call.req.route, out.timings, out.keeps_connection, trace && !next);
    if (!next) return out;

    // A POST answered with 301, 302 or 303 goes on as a GET without a body; 307 and 308 repeat
    // method and body. HEAD stays HEAD.
    if ((out.status == 301 || out.status == 302 || out.status == 303) && ex.method != "GET" &&
        ex.method != "HEAD") {
      ex.method = "GET";
      ex.body = nullptr;
      body_dropped = true;
    }
    target = std::move(*next);
    // Compares with the service's own target, not with the previous hop, so two hops within a
    // foreign origin both count as foreign.
    const bool same_origin = target.host_key == call.target.host_key;
    if (same_origin && !body_dropped) {
      // Needed after a foreign hop, when ex.headers still points to the reduced set.
      ex.headers = &headers;
      continue;
    }
    // Starts from the full set each time, so nothing dropped for an earlier hop is missing where
    // it belongs again.
    hop_headers = headers;
    if (body_dropped) {
      for (const char* name : kBodyHeaders) hop_headers.erase(name);
    }
    // The token and the cookies are for the service alone: a redirect to another origin must
    // not carry them there. Coming back to the service's origin brings them back.
    if (!same_origin) {
      hop_headers.erase(token_header);
      hop_headers.erase("Cookie");
    }
    ex.headers = &hop_headers;
  }
}

AttemptResult Client::Impl::AttemptBody(const base::Context& sctx, CallState& call, int n) {
  const Request& req = call.req;
  // Checked on each attempt, so a 429 answer to one call also ends the retrying of others on this
  // client. The error is permanent, or they would keep knocking during the pause.
  if (Pausing()) return {kErrServerRequestedExplicitBackoff, true};

  Headers headers;
  const std::string* body = nullptr;
  if (base::Error err = Build(call, headers, &body)) return {err, true};

  // The timeout spans all redirects of the attempt together, not each exchange. Spans and metrics
  // use sctx, which it does not end.
  auto [actx, cancel] = base::WithTimeout(sctx, call.timeout);
  base::Defer release(cancel);
  // Takes the context of this attempt's span, not that of the whole call.
  if (req.propagation) observability::InjectPropagation(sctx, headers);
  if (trace) observability::SetSpanAttributes(sctx, RequestAttributes(call, n, headers, body));

  const auto start = std::chrono::steady_clock::now();
  // No return stands between Started and Finished, so the two stay paired when the exchange fails
  // as well.
  metrics.Started();
  base::Error redirect_err;
  internal::Outcome out = Send(sctx, actx, call, headers, body, &redirect_err);
  metrics.Finished();
  if (redirect_err) {
    // The same answer would come again: asking again cannot help.
    return {base::MakeError<DoError>(redirect_err, false, http_errors_as_warnings), true};
  }
  // Only an address error is permanent. Other transport failures, timeouts included, may pass and
  // are tried again.
  if (out.err) {
    return {base::MakeError<DoError>(out.err, false, http_errors_as_warnings,
                                     out.address_error ? "net_address" : ""),
            out.address_error};
  }

  if (trace) {
    observability::Timing(sctx, "gantrel.httpclient.duration",
                          std::chrono::steady_clock::now() - start,
                          {{"http.client_name", name},
                           {"http.route", req.route},
                           {"http.method", req.method},
                           {"http.status_code", std::to_string(out.status)},
                           {"http.retry", n >= 2 ? "true" : "false"}});
    const base::Context rctx = observability::ExtractPropagation(sctx, out.headers);
    observability::SetSpanAttributes(rctx, ResponseAttributes(out));
  }
  // Runs for each attempt that got an answer, failing ones included, so one call can invoke these
  // functions several times.
  for (const auto& fn : req.header_fns) fn(out.headers);

  const int code = out.status;
  auto decoder = req.decoders.find(code);
  if (code >= 300) {
    if (code == 429) {
      std::unique_lock<std::shared_mutex> lock(mu);
      // Starts the pause for the whole client. The 429 itself is not retried either, as it is
      // below 500.
      last429 = now();
    }
    // A failing answer falls back to kAnyResponse only; kAnySuccess is not consulted.
    if (decoder == req.decoders.end()) decoder = req.decoders.find(kAnyResponse);
    if (decoder != req.decoders.end()) {
      // A decoder's failure is only noted on the span: the caller still gets the HTTPError, which
      // says more.
      if (base::Error derr = decoder->second(out.body); derr && trace) {
        observability::SetSpanAttribute(sctx, "fail_decoder_error", derr);
      }
    }
    // Answers below 500 say something about the request itself: asking again cannot help.
    const bool permanent = code < 500;
    // The permanent flag also serves as done_retrying: a 404 is built as done, while a 503 starts
    // as not done and is marked by Attempt if no retry follows.
    return {base::MakeError<HTTPError>(req.method, req.route, code, n, permanent,
                                       http_errors_as_warnings),
            permanent};
  }
  // The exact status comes first, then kAnySuccess, then kAnyResponse. With none of them the body
  // is ignored and the call succeeds.
  if (decoder == req.decoders.end()) decoder = req.decoders.find(kAnySuccess);
  if (decoder == req.decoders.end()) decoder = req.decoders.find(kAnyResponse);
  if (decoder != req.decoders.end()) {
    if (base::Error derr = decoder->second(out.body)) {
      // A deadline met while decoding may not occur next time, so it stays open to a retry. Any
      // other decoder error is permanent, even though the answer itself was a success.
      if (base::Is(derr, base::kDeadlineExceeded)) return {derr, false};
      return {base::Errorf("decoder: {}", derr), true};
    }
  }
  return {};
}

}  // namespace httpclient
