// Identifiers of a distributed test queue and of one job reading from it, and the keys derived
// from them ("<fixed name>:<id>").
#pragma once

#include <string>
#include <utility>

namespace service {

class Queue {
 public:
  explicit Queue(std::string id) : id_(std::move(id)) {}

  const std::string& ID() const { return id_; }
  const std::string& String() const { return id_; }

  std::string Key() const { return Named("test-queue"); }
  std::string WeightKey() const { return Named("test-queue-tracking"); }
  std::string FinishTimeKey() const { return Named("first-finish-time"); }
  std::string FirstFetchKey() const { return Named("first-fetch-count"); }
  std::string Primary() const { return Named("primary-node"); }
  std::string SizeKey() const { return Named("test-queue-size"); }

 private:
  std::string Named(const char* name) const { return std::string(name) + ":" + id_; }
  std::string id_;
};

// A job's identifier: the same operations as a queue's.
class Job : public Queue {
 public:
  using Queue::Queue;
};

}  // namespace service
