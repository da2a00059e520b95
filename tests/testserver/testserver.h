// A real HTTP server on 127.0.0.1 that plays the platform's remote service for tests: the impact
// data routes with an in-memory store, scripted faults, and a record of every request.
//
//   auto server = testserver::Server::Start("token");
//   server->PushFaults({Fault::Status(503), Fault::Close()});
//   ... point the client (or TARNWICK_URL) at server->url() ...
//   EXPECT_EQ(server->requests().size(), 3u);
//
// Routes (the project id must be a canonical lower-case UUID, else 400):
//   GET   /api/v2/projects/<project>/impact-analysis?key=<key>
//         200 with the stored impact data; 404 {"message": ...} when nothing is stored under the
//         key; 400 when the key parameter is missing.
//   PATCH /api/v2/projects/<project>/impact-analysis
//         the body decoded as a patch and applied to the data stored under the patch's key the
//         way the local store applies it (empty data with version 1 when none is stored; an empty
//         patch changes nothing); 200 {} on success, 400 {"message": ...} for a body that does
//         not decode.
// Anything else answers 404 or 405 with a JSON message. With a token, every request whose
// Tarnwick-Token header does not match answers 401 {"message": "unauthorized"}.
//
// Answers are uncompressed JSON ("application/json; charset=utf-8"), whatever the client accepts.
// Everything here is thread-safe; the server answers concurrent connections.
//
// libcurl resends a request once on a new connection when a kept-alive one closes before any
// answer: such a resend takes the next scripted answer.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "impact/data.h"

namespace testserver {

// One scripted answer, taken by the next request before the normal handling.
struct Fault {
  int status = 0;    // answer with this status and body; 0: the normal handling answers
  std::string body;  // sent with the JSON content type, whatever it holds
  std::chrono::milliseconds delay{0};  // waited before answering (cut short when the server stops)
  bool close_connection = false;       // close the connection without any answer (after delay)

  // Shorthands (g++ warns about designated initializers that leave members out).
  static Fault Status(int status, std::string body = {}) {
    Fault f;
    f.status = status;
    f.body = std::move(body);
    return f;
  }
  // Waits, then answers normally, or with status when it is not 0.
  static Fault Delay(std::chrono::milliseconds delay, int status = 0) {
    Fault f;
    f.status = status;
    f.delay = delay;
    return f;
  }
  static Fault Close(std::chrono::milliseconds delay = {}) {
    Fault f;
    f.delay = delay;
    f.close_connection = true;
    return f;
  }
};

// A request as it arrived.
struct Request {
  std::string method;
  std::string path;   // as sent, not decoded
  std::string query;  // the raw query string, without '?'
  std::string body;
  std::multimap<std::string, std::string> headers;  // names lower-cased
};

class Server {
 public:
  // Listens on 127.0.0.1 at a free port. With a token, requests must carry it in Tarnwick-Token.
  // Null (with the reason on stderr) when the server cannot start.
  static std::unique_ptr<Server> Start(std::string token = {});
  // Stops listening, cuts scripted delays short and waits for the connections to end (up to a
  // second for one a client keeps open).
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // "http://127.0.0.1:<port>"
  std::string url() const;
  int port() const;

  // Appends scripted answers; each request takes the first one left.
  void PushFaults(std::vector<Fault> faults);
  // The scripted answers not yet taken.
  size_t FaultsLeft() const;

  // Every request so far, in the order they arrived.
  std::vector<Request> requests() const;

  // The impact data stored for the project (canonical UUID text) under the key.
  std::optional<impact::Data> Stored(const std::string& project, const std::string& key) const;
  void Store(const std::string& project, const std::string& key, impact::Data data);

 private:
  struct Impl;
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// A port on 127.0.0.1 where connections are refused: it stays bound, never listening, until the
// process ends, so nothing else can take it meanwhile.
int RefusedPort();

}  // namespace testserver
