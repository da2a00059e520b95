// Reads arbitrary bytes as a timings file. Whatever the reader accepts is valid JSON (a second
// parser agrees, numbers beyond its range aside), reads the same record by record as whole, and
// comes back unchanged from the encoder and the reader again; whatever it refuses, it refuses with
// a message that names the file and a place.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "timings/json.h"

using fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  base::Result<std::vector<timings::Record>> got = timings::DecodeRecords(text, "t.json");
  std::vector<timings::Record> each;
  const base::Error each_err = timings::DecodeRecords(
      text, "t.json", [&each](timings::Record& r) { each.push_back(std::move(r)); });
  Check(got.ok() == each_err.ok(), "both forms accept the same texts");
  if (!got.ok()) {
    Check(got.error().Message().starts_with("t.json:"), "an error names the file");
    Check(got.error().Message() == each_err.Message(), "both forms refuse alike");
    return 0;
  }
  Check(*got == each, "both forms read the same records");
  try {
    (void)nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    // The other parser refuses numbers beyond a double, which JSON allows (an unknown key's).
    Check(std::string_view(e.what()).find("number overflow") != std::string_view::npos,
          "an accepted text is JSON");
  }
  base::Result<std::vector<timings::Record>> again =
      timings::DecodeRecords(timings::EncodeRecords(*got), "t.json");
  Check(again.ok(), "encoded records decode");
  Check(*again == *got, "records survive encoding");
  return 0;
}
