#include "httpclient/transport.h"

#include "httpclient/curl_api.h"
#include "httpclient/errors.h"


#include <algorithm>
#include <cctype>
#include <cstdio>
#include <mutex>
#include <string_view>
#include <utility>

namespace httpclient::internal {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;

// How often a running transfer or a wait for a slot looks at the context.
constexpr auto kPollInterval = std::chrono::milliseconds(20);
// The dial limit of a connection, below a long attempt timeout.
constexpr long kConnectTimeoutMs = 30'000;

bool IEquals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

size_t OnBody(char* data, size_t size, size_t n, void* user) {
  static_cast<Outcome*>(user)->body.append(data, size * n);
  return size * n;
}

size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  auto* out = static_cast<Outcome*>(user);
  const size_t len = size * n;
  std::string_view line(data, len);
  // A new status line starts another answer (after an interim 100): keep only the last.
  if (line.starts_with("HTTP/")) {
    out->headers.clear();
    return len;
  }
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return len;
  out->headers.emplace(std::string(line.substr(0, colon)),
                       std::string(Trim(line.substr(colon + 1))));
  return len;
}

// "Failed to connect to h port 1 after 0 ms: ..." without the elapsed time, which would make
// every text different.
std::string WithoutElapsed(std::string text) {
  const size_t at = text.find(" after ");
  if (at == std::string::npos) return text;
  size_t i = at + 7;
  const size_t digits = i;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
  if (i == digits || text.compare(i, 3, " ms") != 0) return text;
  text.erase(at, i + 3 - at);
  return text;
}

Duration Micros(curl_off_t us) { return microseconds(us); }

}  // namespace

base::Error FailureCause(const CurlFailure& f, bool* address_error) {
  *address_error = false;
  if (f.ctx_err) return f.ctx_err;
  std::string text = WithoutElapsed(f.text);
  switch (f.code) {
    case CURLE_OPERATION_TIMEDOUT:
      if (f.deadline_passed) return base::kDeadlineExceeded;
      // Only the dial limit fires before the attempt's deadline.
      return base::Error::New(text + ": dial: i/o timeout");
    // A failed lookup may pass (libcurl does not tell a missing name from a resolver that is
    // briefly unreachable): it is retried like any failure to connect.
    case CURLE_URL_MALFORMAT:
      *address_error = true;
      return base::Error::New(std::move(text));
    case CURLE_GOT_NOTHING:
      return base::Errorf("{}: {}", text, kEOF);
    case CURLE_COULDNT_CONNECT:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
      if (f.os_errno != 0) {
        // The system's reason, in the words other tools use ("connection refused").
        const size_t colon = text.rfind(": ");
        if (colon != std::string::npos) text.erase(colon);
        text += ": " + base::ErrnoError("", static_cast<int>(f.os_errno)).Message();
      }
      return base::Error::New(std::move(text));
    default:
      return base::Error::New(std::move(text));
  }
}

struct Transport::Handle {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;  // owns the connection cache of this handle
  std::string host_key;    // of the last transfer
  bool has_conn = false;   // a kept-alive connection waits in the cache
  Clock::time_point released;
  char errbuf[CURL_ERROR_SIZE] = {};

  Handle() {
    easy = Curl().easy_init();
    multi = Curl().multi_init();
    // One idle connection per handle: the pool of handles is the pool of connections.
    if (multi != nullptr) Curl().multi_setopt(multi, CURLMOPT_MAXCONNECTS, 1L);
  }
  ~Handle() {
    if (multi != nullptr) Curl().multi_cleanup(multi);
    if (easy != nullptr) Curl().easy_cleanup(easy);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
};

Transport::Transport(int max_per_host) : max_per_host_(std::max(max_per_host, 1)) {}
Transport::~Transport() = default;

std::unique_ptr<Transport::Handle> Transport::Acquire(const base::Context& ctx,
                                                      const std::string& host_key,
                                                      base::Error* err) {
  std::unique_ptr<Handle> h;
  {
    std::unique_lock<std::mutex> lock(mu_);
    // Looked up afresh after every wait: a release may erase the entry meanwhile.
    while (true) {
      auto it = active_.find(host_key);
      if (it == active_.end() || it->second < max_per_host_) break;
      if (base::Error e = ctx.Err()) {
        *err = e;
        return nullptr;
      }
      auto wake = Clock::now() + kPollInterval;
      if (auto dl = ctx.Deadline(); dl && *dl < wake) wake = *dl;
      cv_.wait_until(lock, wake);
    }
    ++active_[host_key];
    // The most recent handle of the same host has the freshest connection; else any handle.
    auto it = std::find_if(idle_.rbegin(), idle_.rend(),
                           [&](const auto& c) { return c->host_key == host_key; });
    if (it != idle_.rend()) {
      h = std::move(*it);
      idle_.erase(std::next(it).base());
    } else if (!idle_.empty()) {
      h = std::move(idle_.front());
      idle_.erase(idle_.begin());
      h->has_conn = false;
    }
  }
  if (!h) h = std::make_unique<Handle>();
  if (h->easy == nullptr || h->multi == nullptr) {
    Release(nullptr, host_key, false);
    *err = base::Error::New("could not create a transfer handle");
    return nullptr;
  }
  return h;
}

void Transport::Release(std::unique_ptr<Handle> h, const std::string& host_key, bool keep) {
  std::unique_ptr<Handle> dropped;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = active_.find(host_key);
    if (it != active_.end() && --it->second <= 0) active_.erase(it);
    if (h && keep) {
      h->host_key = host_key;
      h->released = Clock::now();
      idle_.push_back(std::move(h));
      if (static_cast<int>(idle_.size()) > max_per_host_) {
        dropped = std::move(idle_.front());
        idle_.erase(idle_.begin());
      }
    }
  }
  cv_.notify_all();
}

int Transport::CloseIdle() {
  std::vector<std::unique_ptr<Handle>> closing;
  {
    std::lock_guard<std::mutex> lock(mu_);
    closing.swap(idle_);
  }
  return static_cast<int>(
      std::count_if(closing.begin(), closing.end(), [](const auto& h) { return h->has_conn; }));
}

Outcome Transport::Perform(const base::Context& ctx, const Exchange& ex) {
  Outcome out;
  // A context that has already ended sends nothing: a write must not reach the service while
  // the caller is told it failed.
  if ((out.err = ctx.Err())) return out;
  const auto asked = Clock::now();
  base::Error acquire_err;
  std::unique_ptr<Handle> h = Acquire(ctx, ex.host_key, &acquire_err);
  if (!h) {
    out.err = acquire_err;
    return out;
  }
  const auto got = Clock::now();
  out.timings.pool_wait = got - asked;
  const auto idle_since = h->released;

  CURL* c = h->easy;
  Curl().easy_reset(c);
  h->errbuf[0] = '\0';
  Curl().easy_setopt(c, CURLOPT_URL, ex.url.c_str());
  Curl().easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  Curl().easy_setopt(c, CURLOPT_ERRORBUFFER, h->errbuf);
  Curl().easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // libcurl would send every header, the token too, to whatever host a redirect names: the
  // client follows redirects itself, one exchange per hop.
  Curl().easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  Curl().easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  Curl().easy_setopt(c, CURLOPT_TCP_KEEPALIVE, 1L);
  Curl().easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  Curl().easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  const auto deadline = ctx.Deadline();
  if (deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - got).count();
    Curl().easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<int64_t>(left, 1)));
  }

  if (ex.body != nullptr) {
    Curl().easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(ex.body->size()));
    Curl().easy_setopt(c, CURLOPT_POSTFIELDS, ex.body->data());
    if (ex.method != "POST") Curl().easy_setopt(c, CURLOPT_CUSTOMREQUEST, ex.method.c_str());
  } else if (ex.method == "GET") {
    Curl().easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (ex.method == "HEAD") {
    Curl().easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (ex.method == "POST" || ex.method == "PUT" || ex.method == "PATCH") {
    // A length of 0 is sent for these, as servers expect one.
    Curl().easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    Curl().easy_setopt(c, CURLOPT_POSTFIELDS, "");
    if (ex.method != "POST") Curl().easy_setopt(c, CURLOPT_CUSTOMREQUEST, ex.method.c_str());
  } else {
    Curl().easy_setopt(c, CURLOPT_CUSTOMREQUEST, ex.method.c_str());
  }

  // libcurl adds Accept, Expect and (for bodies) a form Content-Type of its own unless told not
  // to; only what the caller set is sent.
  curl_slist* list = nullptr;
  bool has_accept = false, has_type = false;
  std::string line;
  if (ex.headers != nullptr) {
    for (const auto& [name, value] : *ex.headers) {
      has_accept = has_accept || IEquals(name, "Accept");
      has_type = has_type || IEquals(name, "Content-Type");
      line.assign(name);
      // "Name;" is libcurl's way of sending a header with an empty value.
      line.append(value.empty() ? ";" : ": ").append(value);
      list = Curl().slist_append(list, line.c_str());
    }
  }
  if (!has_accept) list = Curl().slist_append(list, "Accept:");
  if (!has_type && ex.body != nullptr) list = Curl().slist_append(list, "Content-Type:");
  list = Curl().slist_append(list, "Expect:");
  Curl().easy_setopt(c, CURLOPT_HTTPHEADER, list);

  Curl().easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
  Curl().easy_setopt(c, CURLOPT_WRITEDATA, &out);
  Curl().easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
  Curl().easy_setopt(c, CURLOPT_HEADERDATA, &out);

  // The multi interface lets the wait be cut short by the context.
  CURLcode result = CURLE_OK;
  base::Error ctx_err;
  Curl().multi_add_handle(h->multi, c);
  while (true) {
    int running = 0;
    CURLMcode mc = Curl().multi_perform(h->multi, &running);
    if (mc == CURLM_OK && running > 0) {
      if ((ctx_err = ctx.Err())) break;
      mc = Curl().multi_poll(h->multi, nullptr, 0, static_cast<int>(kPollInterval.count()), nullptr);
    }
    if (mc != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      std::snprintf(h->errbuf, sizeof h->errbuf, "%s", Curl().multi_strerror(mc));
      break;
    }
    if (running == 0) {
      int left = 0;
      while (CURLMsg* msg = Curl().multi_info_read(h->multi, &left)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == c) result = msg->data.result;
      }
      break;
    }
  }
  // Removing an unfinished transfer closes its connection, so a half-read answer is never
  // taken for the next one.
  Curl().multi_remove_handle(h->multi, c);
  Curl().easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
  Curl().slist_free_all(list);

  long status = 0, num_connects = 0, os_errno = 0, port = 0;
  curl_off_t t_dns = 0, t_connect = 0, t_tls = 0, t_pre = 0, t_start = 0;
  char* ip = nullptr;
  Curl().easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  Curl().easy_getinfo(c, CURLINFO_NUM_CONNECTS, &num_connects);
  Curl().easy_getinfo(c, CURLINFO_OS_ERRNO, &os_errno);
  Curl().easy_getinfo(c, CURLINFO_NAMELOOKUP_TIME_T, &t_dns);
  Curl().easy_getinfo(c, CURLINFO_CONNECT_TIME_T, &t_connect);
  Curl().easy_getinfo(c, CURLINFO_APPCONNECT_TIME_T, &t_tls);
  Curl().easy_getinfo(c, CURLINFO_PRETRANSFER_TIME_T, &t_pre);
  Curl().easy_getinfo(c, CURLINFO_STARTTRANSFER_TIME_T, &t_start);
  Curl().easy_getinfo(c, CURLINFO_PRIMARY_IP, &ip);
  Curl().easy_getinfo(c, CURLINFO_PRIMARY_PORT, &port);

  ConnTimings& t = out.timings;
  t.got_conn = t_pre > 0 || t_connect > 0;
  if (t.got_conn) {
    t.reused = num_connects == 0;
    curl_off_t obtained = t_connect;
    if (t.reused) {
      t.idle = got - idle_since;
    } else {
      t.dns_done = !ex.ip_literal;
      t.dns = Micros(t_dns);
      t.dialled = true;
      t.dial = Micros(std::max<curl_off_t>(t_connect - t_dns, 0));
      if (t_tls > 0) {
        t.tls_done = true;
        t.tls = Micros(std::max<curl_off_t>(t_tls - t_connect, 0));
        obtained = t_tls;
      }
      if (ip != nullptr) {
        const std::string_view addr(ip);
        t.hostport = addr.find(':') != std::string_view::npos
                         ? "[" + std::string(addr) + "]:" + std::to_string(port)
                         : std::string(addr) + ":" + std::to_string(port);
      }
    }
    t.wait = t.pool_wait + Micros(obtained) - t.dial;
    t.wrote = Micros(std::max<curl_off_t>(t_pre - obtained, 0));
    if (t_start > 0) t.first_byte = Micros(std::max<curl_off_t>(t_start - t_pre, 0));
  }

  if (ctx_err || result != CURLE_OK) {
    CurlFailure f{static_cast<int>(result), os_errno,
                  h->errbuf[0] != '\0' ? std::string(h->errbuf) : Curl().easy_strerror(result), false,
                  ctx_err ? ctx_err : ctx.Err()};
    if (result == CURLE_OPERATION_TIMEDOUT && deadline) {
      // libcurl's timer is set in whole milliseconds, rounded up: it never fires early.
      f.deadline_passed = Clock::now() + std::chrono::milliseconds(2) >= *deadline;
    }
    out.err = FailureCause(f, &out.address_error);
    out.body.clear();
    h->has_conn = false;
    Release(std::move(h), ex.host_key, true);
    return out;
  }

  out.status = static_cast<int>(status);
  out.keeps_connection = true;
  auto [begin, end] = out.headers.equal_range("Connection");
  for (auto it = begin; it != end; ++it) {
    if (IEquals(it->second, "close")) out.keeps_connection = false;
  }
  h->has_conn = out.keeps_connection;
  Release(std::move(h), ex.host_key, true);
  return out;
}

}  // namespace httpclient::internal
