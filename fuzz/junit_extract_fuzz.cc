// Scans arbitrary bytes as a JUnit report through the reader's consumer loop. Every case handed
// over must be well formed (a known result, a message within the cap) and the error list must
// respect its limit of 19 plus the final "too many errors".
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.h"
#include "junit/scanner.h"
#include "testresults/read.h"
#include "xml/source.h"

using fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view doc(reinterpret_cast<const char*>(data), size);
  xml::StringSource src(doc);
  size_t cases = 0;
  const std::vector<base::Error> errs = testresults::ExtractXML(
      base::Context::Background(), &src, [&](const junit::Case& c) -> base::Error {
        ++cases;
        Check(c.result <= junit::Outcome::kSystemErr, "known result");
        Check(c.message.size() <= junit::kMaxMessageBytes, "message within the cap");
        return nullptr;
      });
  Check(errs.size() <= 20, "at most 20 errors");
  if (errs.size() == 20) {
    Check(errs.back().Message() == "too many errors, probably not junit", "too many errors last");
  }
  for (const base::Error& err : errs) Check(!err.ok() && !err.Message().empty(), "error text");
  return 0;
}
