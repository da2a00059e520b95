// Reads arbitrary bytes as an impact analysis answer of the remote service, through the decoder
// the client uses (the impact data codec with the service's wording). It must accept exactly what
// the codec accepts, with the same result, and refuse with the codec's message behind
// "failed to unmarshal: ", the whole value named "impact analysis data"; a refused answer leaves
// the target as it was. What it accepts is one JSON value to nlohmann as well, an object or null,
// and comes back unchanged from the encoder.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "check.h"
#include "impact/json.h"
#include "service/service.h"

namespace {

using fuzz::Check;

// What the service's decoder holds when it refuses: what the target held before.
impact::Data Before() {
  impact::Data data;
  data.version = 7;
  data.files["old"] = {"old.go", "h"};
  data.edges["t"] = {"old"};
  return data;
}

// The codec's message as the service words it.
std::string ServiceWording(std::string message) {
  constexpr std::string_view kCodecName = "impact data:";
  if (std::string_view(message).starts_with(kCodecName)) {
    message.replace(0, kCodecName.size() - 1, "impact analysis data");
  }
  return "failed to unmarshal: " + message;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);

  impact::Data answer = Before();
  const base::Error err = service::NewImpactAnalysisDecoder(&answer)(body);
  impact::Data codec;
  const base::Error codec_err = impact::DecodeData(body, &codec);
  Check(!err == !codec_err, "the service accepts what the codec accepts");
  if (err) {
    Check(err.Message() == ServiceWording(codec_err.Message()),
          "the service words the codec's error");
    Check(answer == Before(), "a refused answer leaves the target as it was");
    return 0;
  }
  Check(answer == codec, "the service reads what the codec reads");

  nlohmann::json value;
  nlohmann::detail::json_sax_dom_parser<nlohmann::json> dom(value, /*allow_exceptions=*/false);
  Check(nlohmann::json::sax_parse(body.begin(), body.end(), &dom,
                                  nlohmann::json::input_format_t::json, /*strict=*/false),
        "an accepted answer starts with a JSON value");
  Check(value.is_object() || value.is_null(), "an accepted answer is an object or null");

  impact::Data again = Before();
  Check(!service::NewImpactAnalysisDecoder(&again)(impact::EncodeData(answer)),
        "an encoded answer is accepted");
  Check(again == answer, "an answer survives encoding");
  return 0;
}
