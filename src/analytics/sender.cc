#include "analytics/sender.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <cmath>
#include <utility>

#include "base/strings.h"
#include "base/utf8.h"
#include "console/logger.h"
#include "httpclient/errors.h"
#include "httpclient/httpclient.h"
#include "httpclient/transport.h"
#include "httpclient/url.h"

namespace analytics {

namespace {

using Clock = std::chrono::steady_clock;

std::string Base64(std::string_view in) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    const uint32_t n = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  if (i + 1 == in.size()) {
    const uint32_t n = uint8_t(in[i]) << 16;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += "==";
  } else if (i + 2 == in.size()) {
    const uint32_t n = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += '=';
  }
  return out;
}

void AppendValue(std::string* out, const base::Value& v);

void AppendObject(std::string* out, const Properties& map, std::string_view first_key,
                  const base::Value* first) {
  *out += '{';
  bool sep = false;
  if (first != nullptr) {
    base::AppendJsonString(out, first_key);
    *out += ':';
    AppendValue(out, *first);
    sep = true;
  }
  for (const auto& [k, v] : map) {
    if (first != nullptr && k == first_key) continue;
    if (sep) *out += ',';
    sep = true;
    base::AppendJsonString(out, k);
    *out += ':';
    AppendValue(out, v);
  }
  *out += '}';
}

void AppendValue(std::string* out, const base::Value& v) {
  if (const auto* s = v.Get<std::string>()) {
    base::AppendJsonString(out, *s);
  } else if (const auto* i = v.Get<int64_t>()) {
    *out += std::to_string(*i);
  } else if (const auto* u = v.Get<uint64_t>()) {
    *out += std::to_string(*u);
  } else if (const auto* d = v.Get<double>()) {
    // JSON has no NaN or infinities.
    *out += std::isfinite(*d) ? fmt::format("{}", *d) : "null";
  } else if (const auto* b = v.Get<bool>()) {
    *out += *b ? "true" : "false";
  } else if (const auto* ns = v.Get<std::chrono::nanoseconds>()) {
    *out += std::to_string(ns->count());
  } else if (const auto* e = v.Get<base::Error>()) {
    if (*e) {
      base::AppendJsonString(out, e->Message());
    } else {
      *out += "null";
    }
  } else if (const auto* m = v.Get<base::ValueMap>()) {
    AppendObject(out, *m, {}, nullptr);
  } else {
    *out += "null";
  }
}

}  // namespace

std::string FormatTimestamp(std::chrono::system_clock::time_point t) {
  const auto secs = std::chrono::floor<std::chrono::seconds>(t);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - secs).count();
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:03}Z", secs, ms);
}

std::string EncodeBatch(const std::vector<Message>& batch,
                        std::chrono::system_clock::time_point sent_at) {
  std::string out = R"({"batch":[)";
  for (size_t i = 0; i < batch.size(); ++i) {
    const Message& m = batch[i];
    if (i > 0) out += ',';
    out += R"({"type":"track","event":)";
    base::AppendJsonString(&out, m.event);
    out += R"(,"anonymousId":)";
    base::AppendJsonString(&out, m.anonymous_id);
    out += R"(,"properties":)";
    // A "contextInstanceId" among the given properties replaces the sender's own.
    const base::Value instance(m.context_instance_id);
    const base::Value* first = nullptr;
    if (auto it = m.properties.find("contextInstanceId"); it != m.properties.end()) {
      first = &it->second;
    } else if (!m.context_instance_id.empty()) {
      first = &instance;
    }
    AppendObject(&out, m.properties, "contextInstanceId", first);
    out += R"(,"integrations":{"Amplitude":true},"timestamp":)";
    base::AppendJsonString(&out, FormatTimestamp(m.timestamp));
    out += R"(,"messageId":)";
    base::AppendJsonString(&out, m.message_id);
    out += '}';
  }
  out += R"(],"sentAt":)";
  base::AppendJsonString(&out, FormatTimestamp(sent_at));
  out += '}';
  return out;
}

Sender::Sender(SenderConfig config) : config_(std::move(config)) {}

base::Result<std::unique_ptr<Sender>> Sender::New(SenderConfig config) {
  TT_RETURN_IF_ERROR(httpclient::LoadTransport());
  if (config.batch_size < 1) config.batch_size = 1;
  if (config.max_attempts < 1) config.max_attempts = 1;
  std::string base = config.endpoint;
  while (!base.empty() && base.back() == '/') base.pop_back();
  TT_ASSIGN_OR_RETURN(httpclient::internal::Target target,
                      httpclient::internal::ParseTarget(base + "/v1/batch", ""));
  if (target.scheme != "http" && target.scheme != "https") {
    return base::Error::New(
        fmt::format("unsupported protocol scheme {}", base::Quote(target.scheme)));
  }
  std::unique_ptr<Sender> s(new Sender(std::move(config)));
  s->url_ = target.url;
  s->host_key_ = target.host_key;
  s->ip_literal_ = target.ip_literal;
  s->authorization_ = "Basic " + Base64(s->config_.write_key + ":");
  s->transport_ = std::make_unique<httpclient::internal::Transport>(1);
  std::tie(s->ctx_, s->cancel_) = base::WithCancel(base::Context::Background());
  return s;
}

Sender::~Sender() { (void)Close(); }

base::Error Sender::Enqueue(Message message) {
  std::lock_guard<std::mutex> lock(mu_);
  if (closing_) return base::Error::New("analytics sender is closed");
  if (queue_.size() >= config_.queue_capacity) {
    ++dropped_;
    return base::Error::New("analytics queue is full: event dropped");
  }
  if (queue_.empty()) oldest_ = Clock::now();
  queue_.push_back(std::move(message));
  // Started with the first event: a process that sends none never has the thread.
  if (!thread_.joinable()) thread_ = std::thread([this] { Loop(); });
  if (queue_.size() >= static_cast<size_t>(config_.batch_size)) cv_.notify_all();
  return nullptr;
}

uint64_t Sender::Dropped() const {
  std::lock_guard<std::mutex> lock(mu_);
  return dropped_;
}

void Sender::Loop() {
  std::unique_lock<std::mutex> lock(mu_);
  const auto batch_size = static_cast<size_t>(config_.batch_size);
  while (!ctx_.Done()) {
    if (queue_.empty()) {
      if (closing_) break;
      cv_.wait(lock, [&] { return closing_ || !queue_.empty(); });
      continue;
    }
    if (queue_.size() < batch_size && !closing_) {
      const auto due = oldest_ + config_.flush_interval;
      if (cv_.wait_until(lock, due, [&] { return closing_ || queue_.size() >= batch_size; }) ==
              false &&
          Clock::now() < due) {
        continue;
      }
    }
    std::vector<Message> batch;
    while (!queue_.empty() && batch.size() < batch_size) {
      batch.push_back(std::move(queue_.front()));
      queue_.pop_front();
    }
    oldest_ = Clock::now();
    lock.unlock();
    const bool delivered = Deliver(batch);
    lock.lock();
    if (!delivered) dropped_ += batch.size();
  }
  if (!queue_.empty()) {
    console::Logger().Debugf("analytics: {} queued events not delivered", queue_.size());
    dropped_ += queue_.size();
    queue_.clear();
  }
  finished_ = true;
  cv_.notify_all();
}

bool Sender::Deliver(const std::vector<Message>& batch) {
  observability::Headers headers{{"Authorization", authorization_},
                                 {"Content-Type", "application/json"},
                                 {"User-Agent", "tarnwick-testsuite"}};
  httpclient::internal::Exchange ex;
  ex.method = "POST";
  ex.url = url_;
  ex.host_key = host_key_;
  ex.ip_literal = ip_literal_;
  ex.headers = &headers;
  auto backoff = config_.backoff;
  std::string reason;
  for (int attempt = 1;; ++attempt) {
    const std::string body = EncodeBatch(batch, std::chrono::system_clock::now());
    ex.body = &body;
    auto [actx, cancel] = base::WithTimeout(ctx_, config_.attempt_timeout);
    const httpclient::internal::Outcome out = transport_->Perform(actx, ex);
    cancel();
    if (!out.err && out.status >= 200 && out.status < 300) return true;
    // A refused connection means nothing listens there: asking again within the close bound
    // would only delay the end of the program.
    const bool refused =
        out.err && httpclient::DoError(out.err, false, false).Type() == "connection_refused";
    const bool retry = (out.err && !refused) || out.status >= 500 || out.status == 429;
    reason = out.err ? out.err.Message() : fmt::format("status {}", out.status);
    if (!retry || attempt >= config_.max_attempts || ctx_.Done()) break;
    if (ctx_.SleepFor(backoff)) break;
    backoff *= 2;
  }
  if (ctx_.Done()) {
    reason = fmt::format("no delivery within the {} ms the end of the program waits",
                         config_.close_timeout.count());
  }
  console::Logger().Debugf("analytics: a batch of {} not delivered: {}", batch.size(), reason);
  return false;
}

base::Error Sender::Close() {
  std::unique_lock<std::mutex> lock(mu_);
  if (closing_) return base::Error::New("analytics sender already closed");
  closing_ = true;
  if (!thread_.joinable()) return nullptr;
  cv_.notify_all();
  if (!cv_.wait_for(lock, config_.close_timeout, [&] { return finished_; })) {
    // Give up: the transfer in flight and the back-off end at once.
    cancel_();
  }
  lock.unlock();
  if (thread_.joinable()) thread_.join();
  return nullptr;
}

}  // namespace analytics
