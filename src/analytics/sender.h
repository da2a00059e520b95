// Delivery of analytics events to the event service's batch API: one background thread, a
// bounded queue, batches, bounded retries, and a close that gives up after a fixed time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "analytics/client.h"
#include "analytics/settings.h"
#include "base/context.h"
#include "base/error.h"

namespace httpclient::internal {
class Transport;
}

namespace analytics {

// One event as the batch API takes it.
struct Message {
  std::string event;
  std::string anonymous_id;
  Properties properties;
  std::string context_instance_id;  // written first among the properties when not empty
  std::chrono::system_clock::time_point timestamp;
  std::string message_id;
};

struct SenderConfig {
  std::string endpoint;  // base address; batches go to <endpoint>/v1/batch
  std::string write_key;
  int batch_size = 1;
  size_t queue_capacity = 1000;  // events beyond it are dropped and counted
  // With batches of more than one event, a batch leaves at the latest this long after its first
  // event was queued.
  std::chrono::milliseconds flush_interval{5000};
  // Per batch; 5xx, 429 and network errors other than a refused connection are retried.
  int max_attempts = 3;
  std::chrono::milliseconds backoff{100};  // before the 2nd attempt, doubled for each next one
  std::chrono::milliseconds attempt_timeout{5000};
  std::chrono::milliseconds close_timeout{2000};  // Close waits at most this long in all
};

// The JSON body of one batch request.
std::string EncodeBatch(const std::vector<Message>& batch,
                        std::chrono::system_clock::time_point sent_at);

// RFC 3339 in UTC with milliseconds: 2026-12-16T13:58:00.123Z.
std::string FormatTimestamp(std::chrono::system_clock::time_point t);

class Sender {
 public:
  // Fails when the HTTP transport (libcurl) cannot be loaded or the endpoint does not parse.
  static base::Result<std::unique_ptr<Sender>> New(SenderConfig config);
  ~Sender();  // closes
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;

  // Queues one message; never waits for the network. Fails when the sender is closed or the
  // queue is full (the message is dropped and counted).
  base::Error Enqueue(Message message);

  // Delivers what is queued, waiting at most close_timeout, then stops the thread; what is left
  // is dropped with a debug line. Delivery failures are not errors of Close; closing twice is.
  base::Error Close();

  uint64_t Dropped() const;

 private:
  explicit Sender(SenderConfig config);
  void Loop();
  // One batch, with retries; false when it was not delivered.
  bool Deliver(const std::vector<Message>& batch);

  const SenderConfig config_;
  std::string url_;
  std::string host_key_;
  bool ip_literal_ = false;
  std::string authorization_;
  std::unique_ptr<httpclient::internal::Transport> transport_;

  base::Context ctx_ = base::Context::Background();  // cancelled when Close gives up
  base::CancelFunc cancel_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Message> queue_;                     // guarded by mu_
  bool closing_ = false;                          // guarded by mu_
  bool finished_ = false;                         // guarded by mu_: the thread has stopped
  std::chrono::steady_clock::time_point oldest_;  // guarded by mu_: first queued event's time
  uint64_t dropped_ = 0;                          // guarded by mu_
  std::thread thread_;                            // started under mu_ by the first Enqueue
};

// New with the given build settings and sender tuning (New uses CompiledSettings and the
// defaults of SenderConfig).
Created NewWith(const Config& config, const BuildSettings& settings, SenderConfig sender);

}  // namespace analytics
