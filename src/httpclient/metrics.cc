/*
 * Turns the measurements of an exchange into metrics, span attributes and gauges. Started and
 * Finished bracket an exchange and keep the in-flight count and its peak under mu_, while Record
 * and Closed adjust a separate atomic estimate of idle connections. ReportGauges reads both and
 * publishes them.
 */
#include "httpclient/metrics.h"

#include <algorithm>

#include "observability/observability.h"

namespace httpclient::internal {

namespace {
constexpr auto kDelayed = std::chrono::milliseconds(10);

const char* Bool(bool b) { return b ? "true" : "false"; }
}  // namespace

void Metrics::Started() {
  std::lock_guard<std::mutex> lock(mu_);
  ++in_flight_;
  // Raised under the same lock as the count, so the peak is never below it: two overlapping
  // exchanges leave it at 2 after both finish.
  max_in_flight_ = std::max(max_in_flight_, in_flight_);
}

void Metrics::Finished() {
  std::lock_guard<std::mutex> lock(mu_);
  --in_flight_;
}

void Metrics::Closed(int idle_connections) { pool_avail_ -= idle_connections; }

void Metrics::Record(const base::Context& ctx, const std::string& route, const ConnTimings& t,
                     bool keeps_connection, bool trace) {
  // A reused connection leaves the idle estimate and a kept one enters it: new and kept gives +1,
  // reused and kept 0, reused and not kept -1. This precedes the trace check, so untraced
  // exchanges count too.
  if (t.got_conn && t.reused) --pool_avail_;
  if (keeps_connection) ++pool_avail_;
  if (!trace || !t.got_conn) return;

  const observability::Fields tags{{"http.client_name", name_}, {"http.route", route}};
  observability::Fields attrs;
  if (t.reused) {
    observability::Timing(ctx, "gantrel.httpclient.con.idle", t.idle, tags);
    attrs["req.con_idle"] = t.idle;
  }
  if (t.dialled) {
    // A copy, so that hostport tags the dial metric alone.
    observability::Fields dial_tags = tags;
    dial_tags["hostport"] = t.hostport;
    observability::Timing(ctx, "gantrel.httpclient.con.new", t.dial, dial_tags);
    attrs["req.con_new"] = t.dial;
  }
  if (t.dns_done) {
    observability::Timing(ctx, "gantrel.httpclient.con.dns", t.dns, tags);
    attrs["req.con_dns"] = t.dns;
  }
  if (t.tls_done) {
    observability::Timing(ctx, "gantrel.httpclient.con.tls", t.tls, tags);
    attrs["req.con_tls"] = t.tls;
  }
  // A pooled connection is idle whenever it is handed out: libcurl never shares one between
  // transfers of this client, so none is ever starved.
  observability::Fields wait_tags = tags;
  wait_tags["reused"] = Bool(t.reused);
  wait_tags["starved"] = Bool(false);
  wait_tags["idle"] = Bool(t.reused);
  // Strictly above the limit: a reused connection obtained after 10 ms is not delayed, after 11 ms
  // it is.
  wait_tags["delayed"] = Bool(t.reused && t.wait > kDelayed);
  observability::Timing(ctx, "gantrel.httpclient.con.wait", t.wait, wait_tags);
  attrs["req.con_wait"] = t.wait;
  observability::Timing(ctx, "gantrel.httpclient.req.wrote", t.wrote, tags);
  attrs["req.wrote_request"] = t.wrote;
  observability::Timing(ctx, "gantrel.httpclient.req.first_byte", t.first_byte, tags);
  attrs["req.first_byte"] = t.first_byte;
  observability::SetSpanAttributes(ctx, attrs);
}

void Metrics::ReportGauges(const base::Context& ctx) {
  int64_t instant = 0, max = 0;
  {
    // Both values are copied in one locked step and sent after unlocking, so Gauge calls do not
    // hold up Started and Finished.
    std::lock_guard<std::mutex> lock(mu_);
    instant = in_flight_;
    max = max_in_flight_;
  }
  observability::Gauge(ctx, "gantrel.gauge.httpclient.in_flight", static_cast<double>(instant),
                       {{"http.client_name", name_}, {"type", "instant"}});
  observability::Gauge(ctx, "gantrel.gauge.httpclient.in_flight", static_cast<double>(max),
                       {{"http.client_name", name_}, {"type", "max"}});
  // Additions and subtractions arrive separately and can briefly take the estimate below zero; -1
  // is reported as 0, and the stored count stays as it is.
  observability::Gauge(ctx, "gantrel.gauge.httpclient.pool_avail_estimate",
                       static_cast<double>(std::max<int64_t>(pool_avail_.load(), 0)),
                       {{"http.client_name", name_}});
}

}  // namespace httpclient::internal
