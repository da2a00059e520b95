/*
 * Makes the client on first use and pairs it with a thread that the destructor cancels, then
 * joins.
 */
#include "cli/remote.h"

#include <pthread.h>

#include <utility>

namespace cli {

LazyRemote::~LazyRemote() {
  if (!gauges_.joinable()) return;
  stop_gauges_();
  gauges_.join();
}

std::shared_ptr<service::RemoteService> LazyRemote::Get() {
  std::call_once(once_, [this] {
    client_ = make_();
    // A null result is final: the flag is spent, so later calls return null too.
    if (!client_) return;
    auto [ctx, stop] = base::WithCancel(base::Context::Background());
    stop_gauges_ = std::move(stop);
    gauges_ = std::thread([client = client_, ctx = ctx] {
      // Named for whoever looks at the process's threads.
      pthread_setname_np(pthread_self(), "http-gauges");
      client->Run(ctx);
    });
  });
  return client_;
}

}  // namespace cli
