// Reads arbitrary bytes as an impact analysis answer of the remote service, twice: with the
// streamed decoder the client uses, and through a whole JSON document. Both must accept the same
// answers with the same result, and what they accept must come back unchanged from the encoder.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "service/service.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);

  service::ImpactAnalysisResponse streamed;
  const base::Error stream_err = service::NewImpactAnalysisDecoder(&streamed)(body);
  service::ImpactAnalysisResponse whole;
  const base::Error whole_err = httpclient::NewJSONDecoder(&whole)(body);
  Check(stream_err.ok() == whole_err.ok(), "the two decoders disagree on acceptance");
  if (!stream_err.ok()) return 0;
  Check(streamed == whole, "the two decoders disagree on the result");

  std::string encoded;
  try {
    encoded = nlohmann::json(streamed).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const nlohmann::json::exception&) {
    Check(false, "an accepted answer cannot be encoded");
  }
  service::ImpactAnalysisResponse again;
  const base::Error again_err = service::NewImpactAnalysisDecoder(&again)(encoded);
  Check(again_err.ok(), "an encoded answer is refused");
  Check(again == streamed, "an answer changed through encoding");
  return 0;
}
