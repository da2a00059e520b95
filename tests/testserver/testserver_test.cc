/*
 * Drives the test server over real loopback connections with a cpp-httplib client, then compares
 * the answers with what the server stored and recorded. Apart from the refused-port test, a test
 * starts its own server, so stores, scripted faults and request records are not shared between
 * tests. Data gets in through PATCH requests or directly through Store, and is checked through GET
 * answers or Stored. A request is recorded first, then takes a scripted fault if one is left, and
 * only then reaches the token check and the routes, which is why the counts include requests that
 * got no normal answer.
 */
#include "testserver/testserver.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "impact/json.h"

namespace impact {
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Data.
// Failed comparisons then print the data as JSON.
void PrintTo(const Data& data, std::ostream* os) { *os << EncodeData(data); }
}  // namespace impact

namespace testserver {
namespace {

using ::testing::Pair;
using ::testing::UnorderedElementsAre;

// Lower case matters: the server refuses an identifier that does not print back as the same text.
constexpr const char* kProject = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
const std::string kRoute = std::string("/api/v2/projects/") + kProject + "/impact-analysis";
// Its version, 3, differs on purpose from the 1 that a first patch leaves in the store. The text
// is also compared byte for byte with a recorded body.
constexpr const char* kPatch =
    R"({"key":"k","version":3,"change_files":[{"path":"a.go","hash":"h1"}],"remove_files":null,)"
    R"("replace_edges":[{"test_atom":"t","files":["a.go"]}]})";

// ASSERT macros need a function returning void, so this one records a failure and returns null.
// Callers must check for null before they use the server.
std::unique_ptr<Server> MustStart(std::string token = {}) {
  auto server = Server::Start(std::move(token));
  if (server == nullptr) ADD_FAILURE() << "the test server did not start";
  return server;
}

// The client talks to the server over a connection of its own. The timeouts turn a hanging server
// into a failed request after 5 s.
httplib::Client ClientFor(const Server& server) {
  httplib::Client client("127.0.0.1", server.port());
  client.set_connection_timeout(std::chrono::seconds(5));
  client.set_read_timeout(std::chrono::seconds(5));
  client.set_tcp_nodelay(true);
  return client;
}

// files maps an identifier to a path and hash, and edges maps a test atom to identifiers, not
// paths: {"t", {"1"}} says that t depends on the file recorded as "1".
impact::Data DataOf(int64_t version, std::map<std::string, impact::File> files,
                    std::map<std::string, std::vector<std::string>> edges) {
  impact::Data data;
  data.version = version;
  data.files = std::move(files);
  data.edges = std::move(edges);
  return data;
}

TEST(TestServer, PatchesAreAppliedAndServed) {
  auto server = MustStart();
  ASSERT_NE(server, nullptr);
  auto client = ClientFor(*server);

  auto res = client.Get(kRoute + "?key=k");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);
  EXPECT_EQ(res->body, R"({"message":"no impact data for key: k"})");

  res = client.Patch(kRoute, kPatch, "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // The patch says version 3, yet new data starts at version 1 and stays there. a.go gets
  // identifier "1", and the edge given by path is stored as that identifier.
  EXPECT_EQ(server->Stored(kProject, "k"), DataOf(1, {{"1", {"a.go", "h1"}}}, {{"t", {"1"}}}));

  // Later patches go on from the stored data: a changed hash keeps the identifier, a new file
  // takes the next one, a removed file loses its record, an empty edge list deletes the atom.
  res = client.Patch(
      kRoute,
      R"({"key":"k","version":4,"change_files":[{"path":"a.go","hash":"h3"},)"
      R"({"path":"b.go","hash":"h2"}],"replace_edges":[{"test_atom":"u","files":["b.go"]}]})",
      "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // The patch names only u in replace_edges, so t keeps its edge to "1".
  EXPECT_EQ(server->Stored(kProject, "k"), DataOf(1, {{"1", {"a.go", "h3"}}, {"2", {"b.go", "h2"}}},
                                                  {{"t", {"1"}}, {"u", {"2"}}}));
  // Removes a.go and the atom that used it in one patch. b.go keeps identifier "2" afterwards;
  // nothing is renumbered.
  res = client.Patch(
      kRoute,
      R"({"key":"k","remove_files":["a.go"],"replace_edges":[{"test_atom":"t","files":[]}]})",
      "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);

  // Sent as is even to a client that accepts compressed answers.
  res = client.Get(kRoute + "?key=k", {{"Accept-Encoding", "br, gzip"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body,
            R"({"version":1,"files":{"2":{"path":"b.go","hash":"h2"}},"edges":{"u":["2"]}})");
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(res->get_header_value("Content-Encoding"), "");

  // Other keys and projects are separate.
  EXPECT_EQ(server->Stored(kProject, ""), std::nullopt);
  EXPECT_EQ(server->Stored("00000000-0000-0000-0000-000000000000", "k"), std::nullopt);
}

TEST(TestServer, StoredDataIsServedUnderItsKey) {
  auto server = MustStart();
  ASSERT_NE(server, nullptr);
  // Store puts the data in as given, so version 7 survives, unlike the version of a patch. The
  // empty string is a key like others.
  server->Store(kProject, "", DataOf(7, {{"3", {"x.py", "h"}}}, {{"t", {"3"}}}));
  auto client = ClientFor(*server);
  // A key parameter that is present but empty is looked up; only a missing one answers 400.
  auto res = client.Get(kRoute + "?key=");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body,
            R"({"version":7,"files":{"3":{"path":"x.py","hash":"h"}},"edges":{"t":["3"]}})");
}

TEST(TestServer, EmptyPatchStoresNothing) {
  auto server = MustStart();
  ASSERT_NE(server, nullptr);
  auto client = ClientFor(*server);
  // The patch has a key and a version but no changes, so it counts as empty: it succeeds without
  // creating an entry.
  auto res =
      client.Patch(kRoute, R"({"key":"k","version":1,"change_files":null})", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(server->Stored(kProject, "k"), std::nullopt);
}

TEST(TestServer, BadRequestsAnswerWithAMessage) {
  struct Case {
    std::string name;
    std::string method;
    std::string target;
    std::string body;
    int status;
    std::string answer;
  };
  // Whole bodies are compared, including the JSON parser's own wording, so a change in that
  // wording shows up here.
  const std::vector<Case> cases = {
      {"patch not JSON", "PATCH", kRoute, "{", 400,
       R"({"message":"parse error at line 1, column 2: syntax error while parsing object key - unexpected end of input; expected string literal"})"},
      {"patch of the wrong type", "PATCH", kRoute, R"({"version":"1"})", 400,
       R"({"message":"\"version\": expected an integer, found a string"})"},
      {"no key", "GET", kRoute, "", 400, R"({"message":"missing query parameter: key"})"},
      {"project not canonical", "GET",
       "/api/v2/projects/0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D/impact-analysis?key=k", "", 400,
       R"({"message":"invalid project id: 0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"})"},
      {"unknown route", "GET", "/api/v1/other", "", 404,
       R"({"message":"no such route: /api/v1/other"})"},
      {"other method", "DELETE", kRoute, "", 405, R"({"message":"method not allowed: DELETE"})"},
  };
  auto server = MustStart();
  ASSERT_NE(server, nullptr);
  auto client = ClientFor(*server);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Methods other than PATCH and GET are sent as DELETE, and the body is used for PATCH alone; a
    // case with another method needs a branch here.
    httplib::Result res = c.method == "PATCH" ? client.Patch(c.target, c.body, "application/json")
                          : c.method == "GET" ? client.Get(c.target)
                                              : client.Delete(c.target);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(res->body, c.answer);
  }
  // The refused patches name no key, so the empty key is where they would have landed.
  EXPECT_EQ(server->Stored(kProject, ""), std::nullopt);
}

TEST(TestServer, TokenIsRequiredWhenSet) {
  auto server = MustStart("secret");
  ASSERT_NE(server, nullptr);
  // With data in place the right token gives 200; an empty store would answer 404.
  server->Store(kProject, "k", DataOf(1, {}, {}));
  auto client = ClientFor(*server);

  struct Case {
    std::string name;
    httplib::Headers headers;
    int status;
  };
  // HTTP header names are case-insensitive, so the lower-case spelling must pass as well.
  const std::vector<Case> cases = {
      {"none", {}, 401},
      {"wrong", {{"Tarnwick-Token", "other"}}, 401},
      {"right", {{"Tarnwick-Token", "secret"}}, 200},
      {"right, name in lower case", {{"tarnwick-token", "secret"}}, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = client.Get(kRoute + "?key=k", c.headers);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    if (c.status == 401) {
      EXPECT_EQ(res->body, R"({"message":"unauthorized"})");
    }
  }
}

TEST(TestServer, FaultsAreTakenOnePerRequestInOrder) {
  auto server = MustStart();
  ASSERT_NE(server, nullptr);
  server->Store(kProject, "k", DataOf(2, {}, {}));
  server->PushFaults({
      Fault::Status(503), Fault::Status(400, R"({"message":"nope"})"),
      Fault::Status(400, "not json"), Fault::Status(429),
      Fault::Delay(std::chrono::milliseconds(50)),  // then the normal answer
  });
  // A second push goes behind the first: 5 + 1 = 6 are left, and the 401 comes sixth.
  server->PushFaults({Fault::Status(401)});
  EXPECT_EQ(server->FaultsLeft(), 6u);

  struct Want {
    int status;
    std::string body;
  };
  // The fifth answer is the delayed one, with status 0 and so the normal body. The seventh finds
  // no fault left and is normal too.
  const std::vector<Want> wants = {
      {503, ""},
      {400, R"({"message":"nope"})"},
      {400, "not json"},
      {429, ""},
      {200, R"({"version":2,"files":{},"edges":{}})"},
      {401, ""},
      {200, R"({"version":2,"files":{},"edges":{}})"},
  };
  auto client = ClientFor(*server);
  for (size_t i = 0; i < wants.size(); ++i) {
    SCOPED_TRACE(i);
    auto res = client.Get(kRoute + "?key=k");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, wants[i].status);
    EXPECT_EQ(res->body, wants[i].body);
  }
  EXPECT_EQ(server->FaultsLeft(), 0u);
  // Requests answered by a fault are recorded like the others: 6 + 1 = 7.
  EXPECT_EQ(server->requests().size(), wants.size());
}

TEST(TestServer, ClosedConnectionGetsNoAnswer) {
  auto server = MustStart();
  ASSERT_NE(server, nullptr);
  server->Store(kProject, "k", DataOf(1, {}, {}));
  server->PushFaults({Fault::Close(), Fault::Close(std::chrono::milliseconds(20))});
  auto client = ClientFor(*server);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    auto res = client.Get(kRoute + "?key=k");
    EXPECT_FALSE(res);
    // A read error means that the connection was made and then ended without an answer; a refused
    // connection would give a different error.
    EXPECT_EQ(res.error(), httplib::Error::Read);
  }
  auto res = client.Get(kRoute + "?key=k");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // Two closed requests and one answered: the client did not resend by itself, which would have
  // used up faults and raised the count.
  EXPECT_EQ(server->requests().size(), 3u);
}

TEST(TestServer, SlowAnswerOutlastsTheClientsTimeout) {
  auto server = MustStart();
  ASSERT_NE(server, nullptr);
  server->Store(kProject, "k", DataOf(1, {}, {}));
  server->PushFaults({Fault::Delay(std::chrono::milliseconds(400))});
  auto client = ClientFor(*server);
  // The client gives up after 100 ms, some 300 ms before the answer is due. The sleep of 500 ms
  // below outlasts the rest of the delay.
  client.set_read_timeout(std::chrono::milliseconds(100));
  auto res = client.Get(kRoute + "?key=k");
  EXPECT_FALSE(res);
  EXPECT_EQ(res.error(), httplib::Error::Read);

  // The late answer goes to a closed connection; the server carries on.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // Back to a generous limit, so that a slow machine does not fail the last request.
  client.set_read_timeout(std::chrono::seconds(5));
  res = client.Get(kRoute + "?key=k");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

TEST(TestServer, RecordsRequestsAsSent) {
  auto server = MustStart();
  ASSERT_NE(server, nullptr);
  auto client = ClientFor(*server);
  // An encoded slash shows whether the record is raw: decoded, the query would read key=a/b. These
  // ASSERTs only ask for some answer, whatever its status.
  ASSERT_TRUE(client.Get(kRoute + "?key=a%2Fb&x=", {{"X-Custom", "v1"}}));
  ASSERT_TRUE(client.Patch(kRoute, kPatch, "application/json; charset=utf-8"));
  ASSERT_TRUE(client.Get("/api/v2/projects/a%2Fb/impact-analysis"));

  const std::vector<Request> got = server->requests();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].method, "GET");
  EXPECT_EQ(got[0].path, kRoute);
  EXPECT_EQ(got[0].query, "key=a%2Fb&x=");
  EXPECT_EQ(got[0].body, "");
  EXPECT_THAT(got[0].headers, ::testing::Contains(Pair("x-custom", "v1")));
  EXPECT_THAT(got[0].headers,
              ::testing::Contains(Pair("host", ::testing::StartsWith("127.0.0.1"))));
  // cpp-httplib adds the connection's addresses to the headers; the client did not send them, so
  // the record must leave them out.
  for (const auto& [name, value] : got[0].headers) {
    EXPECT_NE(name, "remote_addr");
    EXPECT_NE(name, "remote_port");
  }
  EXPECT_EQ(got[1].method, "PATCH");
  EXPECT_EQ(got[1].query, "");
  EXPECT_EQ(got[1].body, kPatch);
  EXPECT_THAT(got[1].headers,
              ::testing::Contains(Pair("content-type", "application/json; charset=utf-8")));
  EXPECT_EQ(got[2].path, "/api/v2/projects/a%2Fb/impact-analysis");
}

TEST(TestServer, ConcurrentClients) {
  auto server = MustStart();
  ASSERT_NE(server, nullptr);
  constexpr int kThreads = 8;
  constexpr int kPerThread = 25;
  std::vector<std::thread> threads;
  // One counter per thread: a thread writes only its own element, and they are read after the
  // joins, so no lock is needed.
  std::vector<int> ok(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      auto client = ClientFor(*server);
      client.set_keep_alive(t % 2 == 0);  // half reuse their connection, half do not
      for (int i = 0; i < kPerThread; ++i) {
        // A key per thread keeps the file counts apart, while all threads still share one store.
        const std::string key = "k" + std::to_string(t);
        // For t = 0 and i = 3 this gives {"key":"k0","change_files":[{"path":"f3","hash":"h"}]}.
        const std::string patch = R"({"key":")" + key + R"(","change_files":[{"path":"f)" +
                                  std::to_string(i) + R"(","hash":"h"}]})";
        auto res = client.Patch(kRoute, patch, "application/json");
        if (res && res->status == 200) ++ok[t];
        res = client.Get(kRoute + "?key=" + key);
        if (res && res->status == 200) ++ok[t];
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(ok[t], 2 * kPerThread);
    auto data = server->Stored(kProject, "k" + std::to_string(t));
    ASSERT_TRUE(data);
    // Each of the 25 patches adds a different path, so a lost update would leave fewer files.
    EXPECT_EQ(data->files.size(), static_cast<size_t>(kPerThread));
  }
  // A PATCH and a GET per round: 2 * 8 * 25 = 400 records.
  EXPECT_EQ(server->requests().size(), static_cast<size_t>(2 * kThreads * kPerThread));
}

TEST(TestServer, StopsWhileAnswersAreDelayedAndConnectionsIdle) {
  auto server = MustStart();
  ASSERT_NE(server, nullptr);
  httplib::Client idle("127.0.0.1", server->port());
  idle.set_keep_alive(true);
  // "/" is no route and answers 404, which is enough: only the open connection matters. It must
  // come before the fault is pushed, or it would take the delay itself.
  ASSERT_TRUE(idle.Get("/"));  // leaves a kept-alive connection open
  server->PushFaults({Fault::Delay(std::chrono::seconds(60), 503)});

  // The port is copied because the server is destroyed while this thread runs. The 120 s timeout
  // exceeds the 60 s delay, so the client does not end the wait first.
  std::thread slow([port = server->port()] {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(std::chrono::seconds(120));
    client.Get(kRoute + "?key=k");
  });
  while (server->FaultsLeft() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  // No fault left means that the slow request has reached the handler, so the destructor meets a
  // delay in progress.
  const auto start = std::chrono::steady_clock::now();
  server.reset();
  // Not a speed target: only that the 60 s delay was cut short rather than waited out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  // Joined after the reset, which is what releases the request; joining first would wait out the
  // 60 s.
  slow.join();
}

TEST(TestServer, RefusedPortRefuses) {
  const int port = RefusedPort();
  ASSERT_GT(port, 0);
  // The first port is still bound, so a second call has to get another.
  EXPECT_NE(RefusedPort(), port);
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  // A plain socket is used so that errno can tell a refusal from other failures; nothing may come
  // between the two checks that could change errno.
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), -1);
  EXPECT_EQ(errno, ECONNREFUSED);
  close(fd);
}

}  // namespace
}  // namespace testserver
