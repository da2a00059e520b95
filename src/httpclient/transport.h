// The libcurl side of the client: a pool of easy handles that keeps connections alive between
// calls and limits the transfers running at once per host. Internal to httpclient.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "observability/observability.h"

namespace httpclient::internal {

using Duration = std::chrono::nanoseconds;

// One exchange, ready to send.
struct Exchange {
  std::string method;
  std::string url;          // absolute
  std::string host_key;     // scheme://host:port; the per-host limit counts by it
  bool ip_literal = false;  // the host is an address: no lookup to measure
  const observability::Headers* headers = nullptr;  // checked for line breaks by the caller
  const std::string* body = nullptr;                // sent with its exact length when set
};

// Where the time of one exchange went, from libcurl's transfer timings.
struct ConnTimings {
  bool got_conn = false;  // a connection was obtained (new or reused)
  bool reused = false;
  Duration pool_wait{0};  // waiting for a free slot of the host
  Duration idle{0};       // reused: how long the connection had been idle
  bool dns_done = false;
  Duration dns{0};
  bool dialled = false;
  Duration dial{0};
  bool tls_done = false;
  Duration tls{0};
  Duration wait{0};  // asking for a connection to getting it, without the dial
  Duration wrote{0};
  Duration first_byte{0};
  std::string hostport;  // remote address of a new connection
};

struct Outcome {
  // A transport failure: null when an answer arrived.
  base::Error err;
  bool address_error = false;  // the host cannot be resolved or the address is malformed
  int status = 0;
  observability::Headers headers;
  std::string body;
  bool keeps_connection = false;  // the connection went back to the pool
  ConnTimings timings;
};

// Maps a libcurl failure to the error the client reports: libcurl's text (with the reason
// rewritten for refused and reset connections, and no elapsed time), the context's error when
// it ended or the attempt's deadline passed, an error wrapping kEOF (errors.h) for an empty reply.
struct CurlFailure {
  int code;          // CURLcode
  long os_errno;     // CURLINFO_OS_ERRNO
  std::string text;  // the error buffer, or curl_easy_strerror when empty
  bool deadline_passed;
  base::Error ctx_err;  // the attempt context's error, if it ended
};
base::Error FailureCause(const CurlFailure& f, bool* address_error);

class Transport {
 public:
  explicit Transport(int max_per_host);
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Sends one exchange and reads the whole answer; a redirect is an answer like any other.
  // Waits for a free slot of the host first.
  // Ends early, with ctx's error as the cause, when ctx is done (polled every few milliseconds);
  // ctx's deadline bounds the whole exchange.
  Outcome Perform(const base::Context& ctx, const Exchange& ex);

  // Closes the idle connections; returns how many handles held one.
  int CloseIdle();

 private:
  struct Handle;
  std::unique_ptr<Handle> Acquire(const base::Context& ctx, const std::string& host_key,
                                  base::Error* err);
  void Release(std::unique_ptr<Handle> h, const std::string& host_key, bool keep);

  const int max_per_host_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, int> active_;          // guarded by mu_
  std::vector<std::unique_ptr<Handle>> idle_;  // guarded by mu_; most recently used last
};

}  // namespace httpclient::internal
