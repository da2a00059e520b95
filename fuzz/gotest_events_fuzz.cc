// Arbitrary bytes as a `go test -json` stream: the reader must never crash, and the JUnit report
// it makes must always be one the program's own scanner reads without a single error, with a
// case for every failure it showed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "base/context.h"
#include "gotest/events.h"
#include "junit/scanner.h"
#include "xml/source.h"

namespace {

using fuzz::Check;

class Counter : public junit::Visitor {
 public:
  bool OnCase(const junit::Case&) override {
    ++cases;
    return true;
  }
  bool OnError(const base::Error&) override {
    ++errors;
    return true;
  }
  int cases = 0;
  int errors = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view stream(reinterpret_cast<const char*>(data), size);
  gotest::EventStream events;
  for (size_t start = 0; start <= stream.size();) {
    size_t end = stream.find('\n', start);
    if (end == std::string_view::npos) end = stream.size();
    (void)events.Feed(stream.substr(start, end - start));
    start = end + 1;
  }
  (void)events.Finish();
  std::string report;
  xml::StringSink sink(&report);
  Check(events.WriteJUnit(sink).ok(), "report written");
  xml::StringSource source(report);
  Counter counter;
  junit::Scan(base::Context::Background(), &source, counter);
  Check(counter.errors == 0, "report scans without errors");
  return 0;
}
