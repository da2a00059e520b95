#include "testserver/testserver.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string_view>
#include <thread>
#include <utility>

#include "base/uuid.h"
#include "impact/json.h"

namespace testserver {
namespace {

constexpr const char* kHost = "127.0.0.1";
// Enough workers that clients keeping idle connections open do not starve new ones.
constexpr size_t kWorkers = 16;
constexpr auto kStartTimeout = std::chrono::seconds(10);

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Message(const std::string& text) { return nlohmann::json{{"message", text}}.dump(); }

// With a charset the type is not one cpp-httplib compresses. It would compress every answer for a
// client that accepts br or gzip: 50 MB of impact data took over 30 s with brotli and 6 s with
// gzip, past the client's 5 s attempt timeout.
constexpr const char* kJsonType = "application/json; charset=utf-8";

void Answer(httplib::Response& res, int status, const std::string& body) {
  res.status = status;
  res.set_content(body, kJsonType);
}

bool IsCanonicalUuid(const std::string& s) {
  auto id = base::Uuid::Parse(s);
  return id.ok() && id->ToString() == s;
}

// The server-side socket of the connection from peer_port to port, found among the process's
// descriptors: cpp-httplib hands handlers no socket, and closing a connection without an answer
// needs one. -1 when there is none.
int FindConnection(int port, int peer_port) {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int found = -1;
  while (dirent* entry = readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd == dirfd(dir)) continue;
    sockaddr_in local{};
    sockaddr_in peer{};
    socklen_t local_len = sizeof(local);
    socklen_t peer_len = sizeof(peer);
    if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &local_len) != 0 ||
        local.sin_family != AF_INET || ntohs(local.sin_port) != port ||
        getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0 ||
        peer.sin_family != AF_INET || ntohs(peer.sin_port) != peer_port) {
      continue;
    }
    found = static_cast<int>(fd);
    break;
  }
  closedir(dir);
  return found;
}

}  // namespace

struct Server::Impl {
  httplib::Server http;
  std::thread thread;
  std::atomic<bool> listen_returned{false};
  int port = 0;
  std::string token;

  mutable std::mutex mu;
  std::condition_variable stop_cv;
  bool stopping = false;
  std::deque<Fault> faults;
  std::vector<Request> requests;
  std::map<std::pair<std::string, std::string>, impact::Data> store;

  void Handle(const httplib::Request& req, httplib::Response& res);
  void Route(const httplib::Request& req, httplib::Response& res);
  void Get(const std::string& project, const httplib::Request& req, httplib::Response& res);
  void Patch(const std::string& project, const httplib::Request& req, httplib::Response& res);
};

void Server::Impl::Handle(const httplib::Request& req, httplib::Response& res) {
  Request record;
  record.method = req.method;
  const size_t q = req.target.find('?');
  record.path = req.target.substr(0, q);
  if (q != std::string::npos) record.query = req.target.substr(q + 1);
  record.body = req.body;
  for (const auto& [name, value] : req.headers) {
    // cpp-httplib adds the addresses of the connection as headers of its own.
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
        name == "LOCAL_PORT") {
      continue;
    }
    record.headers.emplace(Lower(name), value);
  }

  std::optional<Fault> fault;
  {
    std::unique_lock lock(mu);
    requests.push_back(std::move(record));
    if (!faults.empty()) {
      fault = std::move(faults.front());
      faults.pop_front();
    }
    if (fault && fault->delay.count() > 0) {
      stop_cv.wait_for(lock, fault->delay, [this] { return stopping; });
    }
  }

  if (fault && fault->close_connection) {
    const int fd = FindConnection(port, req.remote_port);
    if (fd < 0) {
      std::fprintf(stderr, "testserver: no connection from port %d to close\n", req.remote_port);
      Answer(res, 500, Message("testserver: connection not found"));
      return;
    }
    // Shut down, not closed: the descriptor stays cpp-httplib's, which closes it when its write
    // of the (discarded) answer fails.
    shutdown(fd, SHUT_RDWR);
    res.status = 500;
    return;
  }
  if (fault && fault->status != 0) {
    Answer(res, fault->status, fault->body);
    return;
  }
  Route(req, res);
}

void Server::Impl::Route(const httplib::Request& req, httplib::Response& res) {
  if (!token.empty() && req.get_header_value("Tarnwick-Token") != token) {
    Answer(res, 401, Message("unauthorized"));
    return;
  }
  std::string_view path = req.path;
  constexpr std::string_view kPrefix = "/api/v2/projects/";
  constexpr std::string_view kSuffix = "/impact-analysis";
  if (!path.starts_with(kPrefix) || !path.ends_with(kSuffix) ||
      path.size() <= kPrefix.size() + kSuffix.size() ||
      path.substr(kPrefix.size(), path.size() - kPrefix.size() - kSuffix.size()).find('/') !=
          std::string_view::npos) {
    Answer(res, 404, Message("no such route: " + req.path));
    return;
  }
  const std::string project(
      path.substr(kPrefix.size(), path.size() - kPrefix.size() - kSuffix.size()));
  if (!IsCanonicalUuid(project)) {
    Answer(res, 400, Message("invalid project id: " + project));
    return;
  }
  if (req.method == "GET") {
    Get(project, req, res);
  } else if (req.method == "PATCH") {
    Patch(project, req, res);
  } else {
    Answer(res, 405, Message("method not allowed: " + req.method));
  }
}

void Server::Impl::Get(const std::string& project, const httplib::Request& req,
                       httplib::Response& res) {
  if (!req.has_param("key")) {
    Answer(res, 400, Message("missing query parameter: key"));
    return;
  }
  const std::string key = req.get_param_value("key");
  std::string body;
  {
    std::lock_guard lock(mu);
    auto it = store.find({project, key});
    if (it == store.end()) {
      Answer(res, 404, Message("no impact data for key: " + key));
      return;
    }
    body = impact::EncodeData(it->second);
  }
  Answer(res, 200, body);
}

void Server::Impl::Patch(const std::string& project, const httplib::Request& req,
                         httplib::Response& res) {
  base::Result<impact::PatchImpactAnalysis> patch = impact::DecodePatch(req.body);
  if (!patch.ok()) {
    Answer(res, 400, Message(patch.error().Message()));
    return;
  }
  // As the local store: an empty patch changes nothing, a first one starts from version 1.
  if (!patch->Empty()) {
    std::lock_guard lock(mu);
    auto [it, inserted] = store.try_emplace({project, patch->key});
    if (inserted) it->second.version = 1;
    it->second.Apply(*patch);
  }
  Answer(res, 200, "{}");
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::unique_ptr<Server> Server::Start(std::string token) {
  auto impl = std::make_unique<Impl>();
  impl->token = std::move(token);
  Impl* self = impl.get();
  impl->http.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  // A client that keeps a connection open holds a worker: give it back soon after it idles, so
  // that the destructor does not wait long either.
  impl->http.set_keep_alive_timeout(1);
  // Headers and body go out in separate writes: without this each answer waits for the client's
  // delayed acknowledgement.
  impl->http.set_tcp_nodelay(true);
  const auto handler = [self](const httplib::Request& req, httplib::Response& res) {
    self->Handle(req, res);
  };
  impl->http.Get(".*", handler);
  impl->http.Post(".*", handler);
  impl->http.Put(".*", handler);
  impl->http.Patch(".*", handler);
  impl->http.Delete(".*", handler);
  impl->http.Options(".*", handler);

  impl->port = impl->http.bind_to_any_port(kHost);
  if (impl->port < 0) {
    std::fprintf(stderr, "testserver: cannot bind to %s\n", kHost);
    return nullptr;
  }
  impl->thread = std::thread([self] {
    // Writing to a connection the client has closed raises SIGPIPE, which would end the test
    // program. Blocked here, it is blocked in the workers started from this thread too, and
    // writes fail with EPIPE instead; the process's own handling is left alone.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    self->http.listen_after_bind();
    self->listen_returned = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  while (!impl->http.is_running()) {
    if (impl->listen_returned || std::chrono::steady_clock::now() > deadline) {
      std::fprintf(stderr, "testserver: cannot listen on %s:%d\n", kHost, impl->port);
      impl->http.stop();
      impl->thread.join();
      return nullptr;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

Server::~Server() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
  }
  impl_->stop_cv.notify_all();
  impl_->http.stop();
  impl_->thread.join();
}

std::string Server::url() const {
  return "http://" + std::string(kHost) + ":" + std::to_string(port());
}

int Server::port() const { return impl_->port; }

void Server::PushFaults(std::vector<Fault> faults) {
  std::lock_guard lock(impl_->mu);
  for (Fault& f : faults) impl_->faults.push_back(std::move(f));
}

size_t Server::FaultsLeft() const {
  std::lock_guard lock(impl_->mu);
  return impl_->faults.size();
}

std::vector<Request> Server::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}

std::optional<impact::Data> Server::Stored(const std::string& project,
                                           const std::string& key) const {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->store.find({project, key});
  if (it == impl_->store.end()) return std::nullopt;
  return it->second;
}

void Server::Store(const std::string& project, const std::string& key, impact::Data data) {
  std::lock_guard lock(impl_->mu);
  impl_->store[{project, key}] = std::move(data);
}

int RefusedPort() {
  static std::mutex mu;
  std::lock_guard lock(mu);
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    std::perror("testserver: socket");
    return -1;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = 0;
  inet_pton(AF_INET, kHost, &addr.sin_addr);
  socklen_t len = sizeof(addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::perror("testserver: bind");
    close(fd);
    return -1;
  }
  // fd is deliberately kept open (bound, not listening) for the rest of the process.
  return ntohs(addr.sin_port);
}

}  // namespace testserver
