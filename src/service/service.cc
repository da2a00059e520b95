/*
 * Sends impact data to the remote service, reads it back, and reduces each failed call to one of a
 * few sentinels. A read or a write puts the project id in the route, registers decoders for the
 * statuses it cares about and hands the request to the HTTP client. The decoders fill locals of
 * the calling method, which are used only after Call returns. A failure is logged with its cause
 * first, then translated and wrapped with the operation's name. The queue and selection operations
 * never reach the HTTP client.
 */
#include "service/service.h"

#include <fmt/format.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>

#include "console/logger.h"
#include "impact/json.h"

namespace service {
namespace {

using nlohmann::json;

}  // namespace

// Defined between the two unnamed namespaces because the header declares them extern; inside one
// they would be different objects with internal linkage.
const base::Error kErrUnauthorized = base::NewWarningSentinel("unauthorized");
const base::Error kErrBadRequest = base::NewWarningSentinel("bad request");
const base::Error kErrNotFound = base::NewWarningSentinel("not found");
const base::Error kErrTooManyRequests = base::NewWarningSentinel("too many requests");
const base::Error kErrInternalServerError = base::Error::New("internal server error");
const base::Error kErrUnexpected = base::Error::New("unexpected error");

namespace {

// The name the codec gives the whole value, as in "impact analysis data: expected an object, found
// an array".
constexpr std::string_view kImpactData = "impact analysis data";

// The body of a 400 answer.
struct ErrorResponse {
  // Stays empty when the answer holds no usable message; the translated text then ends in "bad
  // request: ".
  std::string message;
};

// Anything but an object with a text message (or null) fails the decoder; on a 400 answer that
// only marks the call's span, and the message stays empty.
void from_json(const json& j, ErrorResponse& v) {
  if (j.is_null()) return;
  if (!j.is_object()) {
    // 302 is nlohmann's own id for a value of the wrong type, not an HTTP status.
    throw json::type_error::create(302, "error response: expected an object", &j);
  }
  // {} and {"message":null} are both accepted and leave v.message alone, while {"message":5}
  // throws below.
  auto message = j.find("message");
  if (message == j.end() || message->is_null()) return;
  if (!message->is_string()) {
    throw json::type_error::create(302, "\"message\": expected a string", &j);
  }
  v.message = message->get<std::string>();
}

// The translation of reads and writes alike but for a 404, which becomes not_found: a read finds
// nothing, a write should never see one.
base::Error MapErrors(const base::Error& err, const std::string& message,
                      const base::Error& not_found) {
  // Has to come first: a null error would otherwise fall through to the last line and turn a
  // success into an internal server error.
  if (!err) return nullptr;
  // The run was cancelled (a signal): say so rather than blame the service.
  if (base::Is(err, base::kCanceled)) return base::kCanceled;
  if (httpclient::HasStatusCode(err, {401})) return kErrUnauthorized;
  // The sentinel goes in as an argument rather than as text, so base::Is still finds it under "bad
  // request: key too long".
  if (httpclient::HasStatusCode(err, {400})) return base::Errorf("{}: {}", kErrBadRequest, message);
  if (httpclient::HasStatusCode(err, {404})) return not_found;
  if (httpclient::HasStatusCode(err, {429})) return kErrTooManyRequests;
  // Whatever has no case above ends here: 403, 302, 5xx, a refused connection, and a 200 answer
  // whose body could not be decoded.
  return kErrInternalServerError;
}

}  // namespace

// ---- impact data -------------------------------------------------------------------------------

httpclient::DecoderFunc NewImpactAnalysisDecoder(impact::Data* target) {
  // The returned function keeps the bare pointer, so target must outlive the call that uses the
  // decoder.
  return [target](std::string_view body) -> base::Error {
    impact::Data out;
    // Decodes into a local first: an error late in the body, say a bad edge list after good files,
    // must not leave the caller with half of the new data.
    if (base::Error err = impact::DecodeData(body, &out, {.name = kImpactData})) {
      return base::Errorf("failed to unmarshal: {}", err);
    }
    *target = std::move(out);
    return nullptr;
  };
}

// ---- the client --------------------------------------------------------------------------------

httpclient::Config TarnwickClient::DefaultConfig(std::string base_url, std::string token) {
  httpclient::Config config;
  config.name = "test-suite-subcommand";
  config.base_url = std::move(base_url);
  config.auth_header = "Tarnwick-Token";
  config.auth_token = std::move(token);
  config.accept_type = "application/json; charset=utf-8";
  config.user_agent = "test-suite-subcommand";
  // Bounds one call with its retries, not a single attempt; the limit of an attempt is
  // config.timeout, which keeps its default here.
  config.back_off_max_elapsed_time = std::chrono::seconds(60);
  config.max_connections_per_host = 50;
  return config;
}

std::shared_ptr<TarnwickClient> TarnwickClient::New(const base::Context& ctx, std::string base_url,
                                                    std::string token, base::Uuid project_id) {
  return std::make_shared<TarnwickClient>(
      httpclient::Client::New(ctx, DefaultConfig(std::move(base_url), std::move(token))),
      project_id);
}

base::Result<impact::Data> TarnwickClient::LatestImpactAnalysis(const base::Context& ctx,
                                                                const std::string& key) {
  // Both must exist before the request is built, since the decoders write through their addresses:
  // 200 fills response, 400 fills failure. After any other status the message is empty, which does
  // no harm because only the 400 translation uses it.
  impact::Data response;
  ErrorResponse failure;
  base::Error err = client_->Call(
      ctx,
      httpclient::NewRequest("GET", kImpactAnalysisRoute,
                             {
                                 httpclient::RouteParams({project_id_.ToString()}),
                                 httpclient::QueryParam("key", key),
                                 httpclient::Decoder(200, NewImpactAnalysisDecoder(&response)),
                                 httpclient::Decoder(400, httpclient::NewJSONDecoder(&failure)),
                             }));
  if (err) {
    // The translation keeps only the kind of failure; with --verbose the cause can be seen.
    console::Default().Debugf("Fetching impact analysis data failed: {}", err.Message());
    return base::Errorf("failed to fetch impact analysis data: {}",
                        MapReadErrors(err, failure.message));
  }
  return response;
}

base::Error TarnwickClient::PatchImpactAnalysis(const base::Context& ctx,
                                                const impact::PatchImpactAnalysis& patch) {
  // No decoder is registered for 200, so the body of a successful answer is not looked at and
  // cannot make the write fail.
  ErrorResponse failure;
  base::Error err = client_->Call(
      ctx,
      httpclient::NewRequest("PATCH", kImpactAnalysisRoute,
                             {
                                 httpclient::RouteParams({project_id_.ToString()}),
                                 // The codec writes text that is not UTF-8 (a file name)
                                 // with U+FFFD for its bad bytes, as the data files hold it.
                                 httpclient::EncodedBody(impact::EncodePatch(patch)),
                                 httpclient::Decoder(400, httpclient::NewJSONDecoder(&failure)),
                             }));
  if (err) {
    console::Default().Debugf("Uploading impact analysis data failed: {}", err.Message());
    return base::Errorf("failed to upload impact analysis data: {}",
                        MapWriteErrors(err, failure.message));
  }
  return nullptr;
}

// The parameters are unnamed because nothing is read from them; the error is none of the sentinels
// above.
base::Result<std::vector<TestAtom>> TarnwickClient::DynamicTestAtoms(const base::Context&,
                                                                     const Queue&, const Job&,
                                                                     const TestAtomsRequest&) {
  return base::Error::New("client does not support dynamic test atoms");
}

base::Error TarnwickClient::QueueTests(const base::Context&, const Queue&,
                                       const std::vector<WeightedTestAtom>&) {
  return base::Error::New("client does not support queueing tests");
}

base::Result<impact::SelectionData> TarnwickClient::SelectionData(const base::Context&,
                                                                  const std::string&) {
  return base::Error::New("client does not support fetching selection data");
}

base::Error TarnwickClient::StoreSelectionData(const base::Context&, const std::string&,
                                               const impact::SelectionData&) {
  return base::Error::New("client does not support storing selection data");
}

base::Result<std::vector<TestAtom>> TarnwickClient::TestAtoms(const base::Context&, const Queue&,
                                                              const TestAtomsRequest&) {
  return base::Error::New("client does not support fetching tests");
}

base::Error MapReadErrors(const base::Error& err, const std::string& message) {
  return MapErrors(err, message, kErrNotFound);
}

// Unlike a read's 404, which is a warning, a write's 404 becomes an error that does not count as
// one.
base::Error MapWriteErrors(const base::Error& err, const std::string& message) {
  return MapErrors(err, message, kErrUnexpected);
}

}  // namespace service
