// A reporter for tests that keeps whatever reaches it, so that a test can check the spans and
// metrics of the code under test.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "observability/observability.h"

namespace observability::testing {

// Keeps every span (its name, the attributes it started with and those set on it later, its
// outcome), every metric and, in call order, a line of text per call. Attributes go to the span
// that the context carries; without one they are only logged. Metric calls return the error given
// to the constructor (null by default), so that a test can show a failing emitter changes
// nothing. Thread-safe.
class RecordingReporter : public Reporter {
 public:
  struct Span {
    std::string name;
    Fields attributes;
    bool finished = false;
    base::Error err;  // the finishing error
  };
  struct Metric {
    std::string kind;  // "count", "incr", "timing" (in nanoseconds) or "gauge"
    std::string name;
    double value = 0;
    Fields tags;
  };

  explicit RecordingReporter(base::Error metric_error = nullptr)
      : metric_error_(std::move(metric_error)) {}

  std::pair<base::Context, FinishFunc> StartSpan(const base::Context& ctx, std::string_view name,
                                                 const SpanOptions& options) override {
    std::lock_guard<std::mutex> lock(mu_);
    const size_t index = spans_.size();
    spans_.push_back({std::string(name), options.attributes, false, nullptr});
    Log("span " + std::string(name) + " " + Value(options.attributes).String());
    return {ctx.WithValue(this, std::make_shared<const size_t>(index)),
            [this, index](const base::Error& err) {
              std::lock_guard<std::mutex> lock(mu_);
              spans_[index].finished = true;
              spans_[index].err = err;
              Log("finish " + spans_[index].name + ": " + err.Message());
            }};
  }
  void SetSpanAttribute(const base::Context& ctx, std::string_view key,
                        const Value& value) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (Span* span = ActiveSpan(ctx)) span->attributes[std::string(key)] = value;
    Log("attr " + std::string(key) + "=" + value.String());
  }
  void SetSpanAttributes(const base::Context& ctx, const Fields& fields) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (Span* span = ActiveSpan(ctx)) {
      for (const auto& [key, value] : fields) span->attributes[key] = value;
    }
    Log("attrs " + Value(fields).String());
  }
  base::Error Count(const base::Context&, std::string_view name, int64_t value,
                    const Fields& tags) override {
    return Add("count", name, static_cast<double>(value), std::to_string(value), tags);
  }
  base::Error Incr(const base::Context&, std::string_view name, const Fields& tags) override {
    return Add("incr", name, 1, "", tags);
  }
  base::Error Timing(const base::Context&, std::string_view name, std::chrono::nanoseconds value,
                     const Fields& tags) override {
    return Add("timing", name, static_cast<double>(value.count()), Value(value).String(), tags);
  }
  base::Error Gauge(const base::Context&, std::string_view name, double value,
                    const Fields& tags) override {
    return Add("gauge", name, value, Value(value).String(), tags);
  }
  base::Error Teardown(const base::Context&) override {
    std::lock_guard<std::mutex> lock(mu_);
    Log("teardown");
    return nullptr;
  }

  // Every span, in start order.
  std::vector<Span> spans() const {
    std::lock_guard<std::mutex> lock(mu_);
    return spans_;
  }
  // The spans of that name, in start order.
  std::vector<Span> Spans(std::string_view name) const {
    return Where(spans_, [name](const Span& s) { return s.name == name; });
  }
  // Every metric, in call order.
  std::vector<Metric> metrics() const {
    std::lock_guard<std::mutex> lock(mu_);
    return metrics_;
  }
  // The metrics of that name, of any kind, in call order.
  std::vector<Metric> metrics(std::string_view name) const {
    return Where(metrics_, [name](const Metric& m) { return m.name == name; });
  }
  // The Count calls, in call order.
  std::vector<Metric> counts() const {
    return Where(metrics_, [](const Metric& m) { return m.kind == "count"; });
  }
  // Every call in order, one line each: "span <name> <start attributes>", "attr <key>=<value>",
  // "attrs <fields>", "count <name> <n> <tags>", "incr <name> <tags>", "timing <name> <duration>
  // <tags>", "gauge <name> <value> <tags>", "finish <name>: <error text>", "teardown"; maps are
  // written as map[key:value ...].
  std::vector<std::string> calls() const {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
  }

 private:
  // The items of all (spans_ or metrics_) that keep, in order.
  template <typename T, typename Keep>
  std::vector<T> Where(const std::vector<T>& all, Keep keep) const {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<T> out;
    for (const T& item : all) {
      if (keep(item)) out.push_back(item);
    }
    return out;
  }
  // The span of this reporter that ctx carries (the reporter itself is the key).
  Span* ActiveSpan(const base::Context& ctx) {
    auto index = std::static_pointer_cast<const size_t>(ctx.Value(this));
    return index ? &spans_[*index] : nullptr;
  }
  void Log(std::string line) { calls_.push_back(std::move(line)); }
  base::Error Add(std::string kind, std::string_view name, double value, const std::string& text,
                  const Fields& tags) {
    std::lock_guard<std::mutex> lock(mu_);
    Log(kind + " " + std::string(name) + (text.empty() ? "" : " " + text) + " " +
        Value(tags).String());
    metrics_.push_back({std::move(kind), std::string(name), value, tags});
    return metric_error_;
  }

  const base::Error metric_error_;
  mutable std::mutex mu_;
  std::vector<Span> spans_;
  std::vector<Metric> metrics_;
  std::vector<std::string> calls_;
};

}  // namespace observability::testing
