// A small client for a JSON HTTP service: a base URL, an authentication header, per-request
// options (route parameters, query, JSON body, decoders chosen by status code), per-attempt
// timeouts, retries with exponential back-off, a client-wide pause after the service answers 429,
// spans and metrics for every attempt, and typed errors that say whether retrying stopped and
// whether the failure counts as a warning.
//
//   auto client = httpclient::Client::New(ctx, {.name = "svc", .base_url = "https://x.example"});
//   Response resp;
//   base::Error err = client->Call(ctx, httpclient::NewRequest("GET", "/api/v2/things/%s", {
//       httpclient::RouteParams({id}),
//       httpclient::QueryParam("key", key),
//       httpclient::Decoder(200, httpclient::NewJSONDecoder(&resp)),
//   }));
//
// Transfers go through libcurl (proxy settings from the environment as libcurl reads them:
// http_proxy, HTTPS_PROXY/https_proxy, ALL_PROXY, NO_PROXY). Connections are kept alive and
// reused between calls of one client.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "httpclient/errors.h"
#include "observability/observability.h"

namespace httpclient {

using Headers = observability::Headers;
using Clock = std::function<std::chrono::steady_clock::time_point()>;
// Waits for d or until ctx is done, whichever is first; returns ctx.Err() (null after a full wait).
using Sleeper = std::function<base::Error(const base::Context& ctx, std::chrono::nanoseconds d)>;
// Draws a number uniformly from [0, 1).
using Random = std::function<double()>;

struct Config {
  std::string name;         // span and metric tag http.client_name, gauge reporter name
  std::string base_url;     // prefix of every request URL
  std::string auth_header;  // header that carries the token; "Authorization: Bearer" when empty
  std::string auth_token;   // no authentication header when empty
  std::string accept_type;  // the Accept header when not empty
  std::string user_agent;   // the User-Agent header when not empty
  std::chrono::nanoseconds back_off_max_elapsed_time{0};  // retry budget of a call; 0: 15 minutes
  std::chrono::nanoseconds timeout{0};                    // per attempt; 0: 5 seconds
  int max_connections_per_host = 0;                       // 0: 10
  bool disable_retries = false;
  bool http_errors_as_warnings = false;
  // Where spans and metrics go; the reporter of the context given to New when null.
  std::shared_ptr<observability::Reporter> reporter;
  // Seams for tests: the clock of the back-off budget and of the pause after a 429, the wait
  // between attempts (and between gauge reports of Run) and the back-off jitter. Steady clock,
  // Context::SleepFor and a seeded generator when empty.
  Clock now;
  Sleeper sleep;
  Random random;
};

// Reads a response body; an error fails the attempt (see Client::Call).
using DecoderFunc = std::function<base::Error(std::string_view body)>;

// Decoder keys besides exact status codes.
inline constexpr int kAnySuccess = -1;   // any successful answer without an exact-status decoder
inline constexpr int kAnyResponse = -2;  // any answer without a more specific decoder

struct Request {
  std::string method;
  std::string route;  // template such as "/api/v2/projects/%s/impact-analysis"; names spans
  std::optional<std::string> body;      // JSON text and a line feed, sent as application/json
  std::optional<std::string> raw_body;  // sent as is
  std::map<int, DecoderFunc> decoders;
  std::vector<std::function<void(const Headers&)>> header_fns;  // called for every answer
  std::vector<std::pair<std::string, std::string>> cookies;
  Headers headers;
  std::chrono::nanoseconds timeout{0};  // per attempt; 0: the client's
  bool retry = true;
  std::map<std::string, std::vector<std::string>> query;  // encoded with sorted keys
  std::string raw_query;                                  // used instead of query when set
  bool propagation = true;  // inject trace context and correlation headers
  bool sample_in = false;
  std::string url;  // the path requested: the route with its parameters filled in
};

using Option = std::function<void(Request&)>;

// A request with the defaults above, url = route, then the options applied in order.
Request NewRequest(std::string method, std::string route, std::initializer_list<Option> options = {});

// url = the route with each "%s" replaced by the next value (path-escaped).
Option RouteParams(std::vector<std::string> values);
// Sets the query key to this single value.
Option QueryParam(std::string key, std::string value);
// The JSON body value (EncodeJSON).
Option Body(const nlohmann::json& value);
// A JSON body its caller has encoded already (compact text without the line feed).
Option EncodedBody(std::string json);
Option Decoder(int status_key, DecoderFunc decoder);

// The compact JSON text of value, as a request body carries it (without the line feed). Never
// fails: strings and keys are written by base::AppendJsonString, so text that is not UTF-8 (a
// file name) takes U+FFFD for its bad bytes, exactly as in the impact data files.
std::string EncodeJSON(const nlohmann::json& value);

// The first JSON value of text; what follows it is not read (a service may add a line feed or
// more). Throws nlohmann::json::exception when text does not start with a value.
nlohmann::json ParseFirstJSONValue(std::string_view text);

// Decodes the first JSON value of the body into *target (nlohmann's from_json for T); failures
// read "failed to unmarshal: <cause>".
template <typename T>
DecoderFunc NewJSONDecoder(T* target) {
  return [target](std::string_view body) -> base::Error {
    try {
      *target = ParseFirstJSONValue(body).get<T>();
      return nullptr;
    } catch (const nlohmann::json::exception& e) {
      return base::Errorf("failed to unmarshal: {}", base::Error::New(base::JsonErrorText(e.what())));
    }
  };
}

// Loads the HTTP transport (libcurl, loaded at run time) now rather than on the first call.
// Fails with "cannot load libcurl: <reason>"; every call of every client then fails the same way.
base::Error LoadTransport();

// A client may be used from several threads at once.
class Client {
 public:
  static std::shared_ptr<Client> New(const base::Context& ctx, Config config);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Performs the request with retries; the response body has been given to the chosen decoder
  // when it returns. Errors: the request's validation errors (a body always encodes), a URL
  // that does not parse ("parse "<url>": <reason>"), a method or header that cannot be sent
  // ("invalid method "<m>"", "invalid header field value for "<name>"": the value is never
  // shown), the HTTPError or DoError of the last attempt (done retrying),
  // kErrServerRequestedExplicitBackoff, "decoder: <cause>", or the context's error when it ends.
  //
  // Redirects (301, 302, 303, 307, 308 with a Location) are followed within the attempt, at most
  // 10 of them: 301, 302 and 303 turn any method but GET and HEAD into a GET without body;
  // 307 and 308 keep both. A hop to another origin (scheme, host, port) than the request's goes
  // without the token header and the Cookie header. An 11th redirect, a Location that does not
  // parse or one that is not http or https fail the attempt, not retried, with a DoError whose
  // cause reads "stopped after 10 redirects", "failed to parse Location header "<location>":
  // <reason>" or "unsupported protocol scheme "<scheme>"". A redirect status without a Location
  // is the answer.
  base::Error Call(const base::Context& ctx, const Request& request);

  // Reports the connection gauges every 10 s until ctx is done. Runs at most once per client
  // (a second call returns at once).
  void Run(const base::Context& ctx);
  void Teardown() {}
  void CloseIdleConnections();

 private:
  struct Impl;
  explicit Client(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace httpclient
