// Connection metrics of a client: per-exchange timings as metrics and span attributes, requests
// in flight, and an estimate of the idle connections, reported as gauges. Internal to
// httpclient; thread-safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "base/context.h"
#include "httpclient/transport.h"

namespace httpclient::internal {

class Metrics {
 public:
  explicit Metrics(std::string client_name) : name_(std::move(client_name)) {}

  // Around every exchange.
  void Started();
  void Finished();

  // Accounts for the connection of one exchange; with trace, also records its timings as
  // metrics and as attributes of the span active in ctx.
  void Record(const base::Context& ctx, const std::string& route, const ConnTimings& t,
              bool keeps_connection, bool trace);
  // Connections closed while idle leave the estimate.
  void Closed(int idle_connections);

  // The in-flight (instant and max) and pool-estimate gauges.
  void ReportGauges(const base::Context& ctx);
  // True for the first caller only: the gauge reporter runs once per client.
  bool StartReporter() { return !reporter_started_.exchange(true); }

 private:
  const std::string name_;
  std::mutex mu_;
  int64_t in_flight_ = 0;      // guarded by mu_
  int64_t max_in_flight_ = 0;  // guarded by mu_
  std::atomic<int64_t> pool_avail_{0};
  std::atomic<bool> reporter_started_{false};
};

}  // namespace httpclient::internal
