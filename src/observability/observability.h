// Tracing spans, metrics and error classification behind one small facade.
//
//   auto [ctx2, finish] = observability::StartSpan(ctx, "strategies: discover");
//   observability::SetSpanAttribute(ctx2, "com.tarnwick.info", observability::Fields{{"n", 3}});
//   finish(err);
//
// Every call fetches the reporter attached to the context (FromContext) and forwards to it. This
// program attaches none, so calls reach the process-wide no-op reporter: nothing is exported,
// sent or reported, and the calls cost next to nothing. Everything here is thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/value.h"

namespace observability {

// A field value (see base::Value): nothing, text, a number, a boolean, a duration, an error or
// a nested map of fields.
using Value = base::Value;
// Span attributes, metric tags and log fields.
using Fields = base::ValueMap;

struct SpanOptions {
  Fields attributes;  // set on the span when it starts
};

// Ends a span; the error (null for success) becomes the span's outcome.
using FinishFunc = std::function<void(const base::Error&)>;

// Where spans, metrics and their errors go. Implementations must be thread-safe.
class Reporter {
 public:
  virtual ~Reporter() = default;

  // Returns the context that carries the new span and the operation that ends it.
  virtual std::pair<base::Context, FinishFunc> StartSpan(const base::Context& ctx,
                                                         std::string_view name,
                                                         const SpanOptions& options) = 0;
  // Attributes of the span active in ctx (none: no effect).
  virtual void SetSpanAttribute(const base::Context& ctx, std::string_view key,
                                const Value& value) = 0;
  virtual void SetSpanAttributes(const base::Context& ctx, const Fields& fields) = 0;

  virtual base::Error Count(const base::Context& ctx, std::string_view name, int64_t value,
                            const Fields& tags) = 0;
  virtual base::Error Incr(const base::Context& ctx, std::string_view name, const Fields& tags) = 0;
  virtual base::Error Timing(const base::Context& ctx, std::string_view name,
                             std::chrono::nanoseconds value, const Fields& tags) = 0;
  virtual base::Error Gauge(const base::Context& ctx, std::string_view name, double value,
                            const Fields& tags) = 0;

  // Flushes and closes the emitters.
  virtual base::Error Teardown(const base::Context& ctx) = 0;
};

// The reporter whose emitters do nothing: spans keep the context unchanged and ignore their
// attributes and end; metrics return no error. One shared instance serves the whole process.
std::shared_ptr<Reporter> NoopReporter();

// Attaches a reporter to the context (start-up or tests; this program attaches none).
base::Context WithReporter(const base::Context& ctx, std::shared_ptr<Reporter> reporter);

// The context's reporter, or the no-op reporter when it has none.
std::shared_ptr<Reporter> FromContext(const base::Context& ctx);

std::pair<base::Context, FinishFunc> StartSpan(const base::Context& ctx, std::string_view name,
                                               const SpanOptions& options = {});
void SetSpanAttribute(const base::Context& ctx, std::string_view key, const Value& value);
void SetSpanAttributes(const base::Context& ctx, const Fields& fields);
// Asks for the active span to be kept by samplers (the attribute "meta.keep.span" = true).
void SetSpanSampledIn(const base::Context& ctx);

// Metrics. Errors of the metrics emitter are dropped: a metric that cannot be recorded never
// changes the outcome of the operation being measured.
void Count(const base::Context& ctx, std::string_view name, int64_t value, const Fields& tags = {});
void Incr(const base::Context& ctx, std::string_view name, const Fields& tags = {});
void Timing(const base::Context& ctx, std::string_view name, std::chrono::nanoseconds value,
            const Fields& tags = {});
void Gauge(const base::Context& ctx, std::string_view name, double value, const Fields& tags = {});

// A context whose accumulated fields are those of ctx plus these (new values win). An empty map
// returns ctx itself.
base::Context WithFields(const base::Context& ctx, const Fields& fields);
// The fields accumulated by WithFields (empty when none).
Fields FieldsFrom(const base::Context& ctx);

// True when the error is a problem of the user's configuration: base::kWarning is in its chain,
// or a node of the chain says so through ErrorNode::Matches(base::kWarning). False for null.
bool IsWarning(const base::Error& err);

// What error reporting treats as a warning: IsWarning, or a cancelled context or an exceeded
// deadline anywhere in the chain.
bool ReportAsWarning(const base::Error& err);

// ---- propagation -------------------------------------------------------------------------------

struct CaseInsensitiveLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};
// HTTP header fields; names compare case-insensitively and may repeat.
using Headers = std::multimap<std::string, std::string, CaseInsensitiveLess>;

// One member of W3C baggage: key, decoded value, and its properties ("name" or "name=value").
struct BaggageMember {
  std::string key;
  std::string value;
  std::vector<std::string> properties;

  friend bool operator==(const BaggageMember&, const BaggageMember&) = default;
};
using Baggage = std::vector<BaggageMember>;

// Parses "baggage" header values: comma-separated key=value members with optional ";" properties,
// values percent-decoded. Malformed members (bad key or value characters, bad percent escapes, a
// value that is not UTF-8) are skipped; a later member replaces an earlier one with the same key.
Baggage ParseBaggage(std::string_view header);

// The baggage carried by ctx (empty when none).
Baggage BaggageFrom(const base::Context& ctx);

// Writes the context's propagation headers. No span is ever active here, so that is only the
// "baggage" header, and only when the context carries baggage (from ExtractPropagation).
void InjectPropagation(const base::Context& ctx, Headers& headers);

// Reads the "baggage" headers (all of them, in order) into the returned context, replacing any
// baggage it carried, and copies the members whose key starts with "user." or "com.tarnwick."
// into its fields (WithFields) and the active span's attributes. Only baggage is extracted: no
// parent trace is ever taken from outside. Without a valid member the context is returned
// unchanged.
base::Context ExtractPropagation(const base::Context& ctx, const Headers& headers);

}  // namespace observability
