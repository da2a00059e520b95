// The remote service client of one invocation, made only when a run needs it.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "base/context.h"
#include "service/service.h"

namespace cli {

// Gives the remote service client. A run calls it only when it keeps impact data at the service.
using RemoteFactory = std::function<std::shared_ptr<service::RemoteService>()>;

// The client of the remote service, made on the first Get together with its gauge reporter
// thread. So a run with --local or without test impact analysis, the doctor, and everything
// that ends before a run starts neither make a client nor start a thread.
class LazyRemote {
 public:
  using Make = std::function<std::shared_ptr<service::TarnwickClient>()>;

  explicit LazyRemote(Make make) : make_(std::move(make)) {}
  // Stops the gauge reporter, when it was started, and waits for its thread.
  ~LazyRemote();
  LazyRemote(const LazyRemote&) = delete;
  LazyRemote& operator=(const LazyRemote&) = delete;

  // The client. The first call makes it and starts its gauge reporter (TarnwickClient::Run) on a
  // thread that runs until this object goes away; later calls return the same client.
  // Thread-safe.
  std::shared_ptr<service::RemoteService> Get();

  // A factory that calls Get; valid while this object lives.
  RemoteFactory Factory() {
    return [this] { return Get(); };
  }

 private:
  Make make_;
  std::once_flag once_;
  std::shared_ptr<service::TarnwickClient> client_;
  base::CancelFunc stop_gauges_;
  std::thread gauges_;
};

}  // namespace cli
