// Reads arbitrary bytes as an impact analysis answer of the remote service, twice: with the
// streamed decoder the client uses, and through a whole JSON document. Both must accept the same
// answers with the same result, and what they accept must come back unchanged from the encoder.
// Objects with a repeated key are left out of the comparison: a document keeps only the last
// value, while a stream meets every one (and refuses a wrong type even when a later value fits).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "service/service.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

// Whether some object of the document repeats a key.
bool HasRepeatedKey(std::string_view body) {
  std::vector<std::set<std::string>> open;
  bool repeated = false;
  auto watch = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& value) {
    using Event = nlohmann::json::parse_event_t;
    if (event == Event::object_start) open.emplace_back();
    if (event == Event::object_end && !open.empty()) open.pop_back();
    if (event == Event::key && !open.empty() && !open.back().insert(value.get<std::string>()).second) {
      repeated = true;
    }
    return true;
  };
  (void)nlohmann::json::parse(body, watch, /*allow_exceptions=*/false);
  return repeated;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);

  service::ImpactAnalysisResponse streamed;
  const base::Error stream_err = service::NewImpactAnalysisDecoder(&streamed)(body);
  if (!HasRepeatedKey(body)) {
    service::ImpactAnalysisResponse whole;
    const base::Error whole_err = httpclient::NewJSONDecoder(&whole)(body);
    Check(stream_err.ok() == whole_err.ok(), "the two decoders disagree on acceptance");
    if (stream_err.ok()) Check(streamed == whole, "the two decoders disagree on the result");
  }
  if (!stream_err.ok()) return 0;

  // The encoder of request bodies, which never fails.
  const std::string encoded = httpclient::EncodeJSON(nlohmann::json(streamed));
  service::ImpactAnalysisResponse again;
  const base::Error again_err = service::NewImpactAnalysisDecoder(&again)(encoded);
  Check(again_err.ok(), "an encoded answer is refused");
  Check(again == streamed, "an answer changed through encoding");
  return 0;
}
