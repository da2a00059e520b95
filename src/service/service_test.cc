/*
 * Runs the client against a test HTTP server and checks both ends: what a call returns and which
 * requests the server recorded. Most server tests store data or queue faults, make a call, then
 * compare the result with server_->requests(). Queued faults are used up in order, one per
 * attempt, before the server answers normally, so the number of requests tells whether a call was
 * retried. The tests of error translation, queue keys and the decoder call the functions directly,
 * mostly with tables of cases.
 */
#include "service/service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/defer.h"
#include "console/test_util.h"
#include "impact/json.h"
#include "observability/observability.h"
#include "testserver/testserver.h"

namespace service {

namespace {

using impact::Data;
using impact::File;
using impact::PatchImpactAnalysis;
using impact::ReplaceEdge;

using ::testing::Contains;
using ::testing::Key;
using ::testing::Not;
using ::testing::Pair;
using testserver::Fault;

// Given in upper case here and in lower case in the two texts below, so the tests also hold the
// route to the lower-case form of the id.
const base::Uuid kProject = *base::Uuid::Parse("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");
constexpr const char* kProjectText = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
constexpr const char* kPath =
    "/api/v2/projects/0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d/impact-analysis";

// A client of the server whose retries cost no real time: waits only move a fake clock on.
std::shared_ptr<TarnwickClient> ClientFor(const std::string& url, const std::string& token) {
  // Starts from the real configuration and replaces only time and randomness, so the headers and
  // the 60 s retry budget under test are those of DefaultConfig.
  httpclient::Config config = TarnwickClient::DefaultConfig(url, token);
  // The fake time in nanoseconds, shared by both lambdas and kept alive by them. Were it not moved
  // on by sleep, now would stand still and the retry budget could never run out.
  auto clock = std::make_shared<std::atomic<int64_t>>(0);
  config.now = [clock] {
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(clock->load()));
  };
  config.sleep = [clock](const base::Context& ctx, std::chrono::nanoseconds d) {
    *clock += d.count();
    // Under a cancelled context a wait reports the cancellation instead of letting the retries go
    // on.
    return ctx.Err();
  };
  // A fixed draw keeps the waits, and with them the number of attempts that fit in the budget, the
  // same on every run.
  config.random = [] { return 0.5; };
  return std::make_shared<TarnwickClient>(
      httpclient::Client::New(base::Context::Background(), std::move(config)), kProject);
}

// One changed file and one test atom that covers it. The edge names the file by its path;
// identifiers appear only in the stored data.
PatchImpactAnalysis SamplePatch() {
  PatchImpactAnalysis patch;
  patch.key = "k";
  patch.version = 4;
  patch.change_files = {{"a.go", "h1"}};
  patch.replace_edges = {{"t", {"a.go"}}};
  return patch;
}

std::string Header(const testserver::Request& r, const std::string& name) {
  auto it = r.headers.find(name);
  return it == r.headers.end() ? "<none>" : it->second;
}

class ServiceTest : public ::testing::Test {
 protected:
  // A request without the token "secret" is answered with 401. A fatal failure here keeps the test
  // body from running, so no test dereferences a null server_.
  void SetUp() override {
    server_ = testserver::Server::Start("secret");
    ASSERT_NE(server_, nullptr);
  }

  // Builds a new client on each call, with its own fake clock starting at zero.
  std::shared_ptr<TarnwickClient> Client(const std::string& token = "secret") {
    return ClientFor(server_->url(), token);
  }

  base::Context ctx_ = base::Context::Background();
  std::unique_ptr<testserver::Server> server_;
};

TEST_F(ServiceTest, PatchThenLatestGivesTheDataAsApplied) {
  auto client = Client();
  ASSERT_EQ(client->PatchImpactAnalysis(ctx_, SamplePatch()), nullptr);
  auto latest = client->LatestImpactAnalysis(ctx_, "k");
  ASSERT_TRUE(latest.ok()) << latest.error().Message();
  Data want;
  // The project held nothing before, so the stored version is 1 and not the patch's 4. The file
  // gets the identifier "1", and the edge that named "a.go" now holds that identifier.
  want.version = 1;
  want.files = {{"1", {"a.go", "h1"}}};
  want.edges = {{"t", {"1"}}};
  EXPECT_EQ(*latest, want);

  const std::vector<testserver::Request> got = server_->requests();
  // Exactly two: neither call was retried.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].method, "PATCH");
  EXPECT_EQ(got[0].path, kPath);
  EXPECT_EQ(got[0].query, "");
  EXPECT_EQ(Header(got[0], "content-type"), "application/json; charset=utf-8");
  ASSERT_FALSE(got[0].body.empty());
  // A line feed follows the JSON value; the parser below skips it as white space.
  EXPECT_EQ(got[0].body.back(), '\n');
  // Compared as parsed JSON, so the order of keys does not matter here;
  // PatchBodiesAreThePatchesJsonForm compares the exact bytes.
  EXPECT_EQ(nlohmann::json::parse(got[0].body), nlohmann::json::parse(R"({
      "key": "k", "version": 4, "change_files": [{"path": "a.go", "hash": "h1"}],
      "remove_files": null, "replace_edges": [{"test_atom": "t", "files": ["a.go"]}]})"));
  EXPECT_EQ(got[1].method, "GET");
  EXPECT_EQ(got[1].path, kPath);
  EXPECT_EQ(got[1].query, "key=k");
  for (const auto& r : got) {
    SCOPED_TRACE(r.method);
    EXPECT_EQ(Header(r, "tarnwick-token"), "secret");
    EXPECT_EQ(Header(r, "user-agent"), "test-suite-subcommand");
    EXPECT_EQ(Header(r, "accept"), "application/json; charset=utf-8");
  }
}

TEST_F(ServiceTest, LatestReadsWhatTheServiceHolds) {
  impact::Data data;
  data.version = 9;
  // Holds shapes that could get lost on the way: a file with an empty path, and a test atom
  // without any files.
  data.files = {{"1", {"a.go", "h1"}}, {"2", {"", "h2"}}};
  data.edges = {{"t", {"1", "2"}}, {"u", {}}};
  // Put straight into the server under the empty key, so the read is tested without relying on a
  // patch.
  server_->Store(kProjectText, "", data);
  auto latest = Client()->LatestImpactAnalysis(ctx_, "");
  ASSERT_TRUE(latest.ok()) << latest.error().Message();
  EXPECT_EQ(latest->version, 9);
  EXPECT_EQ(latest->files, (std::map<std::string, File>{{"1", {"a.go", "h1"}}, {"2", {"", "h2"}}}));
  EXPECT_EQ(latest->edges,
            (std::map<std::string, std::vector<std::string>>{{"t", {"1", "2"}}, {"u", {}}}));
  // The key goes out even when empty.
  ASSERT_EQ(server_->requests().size(), 1u);
  EXPECT_EQ(server_->requests()[0].query, "key=");
}

// File names are bytes: one that is not UTF-8 travels as the local files hold it (U+FFFD for
// each bad byte) instead of failing the whole patch.
TEST_F(ServiceTest, APathThatIsNotUtf8IsSentWithReplacementCharacters) {
  PatchImpactAnalysis patch = SamplePatch();
  // The bad bytes are of different kinds: \xe9 starts a sequence that is not completed, \xff and
  // \xfe occur nowhere in UTF-8, and \x80 is a continuation byte without a start.
  patch.change_files = {{"src/caf\xe9.txt", "h1"}, {"ok.txt", "h2"}};
  patch.remove_files = {"gone\xff\xfe.txt"};
  patch.replace_edges = {{"t\x80", {"src/caf\xe9.txt", "ok.txt"}}};
  ASSERT_EQ(Client()->PatchImpactAnalysis(ctx_, patch), nullptr);

  std::optional<impact::Data> stored = server_->Stored(kProjectText, "k");
  ASSERT_TRUE(stored.has_value());
  // The server chooses the identifiers, so files are compared by path and hash only.
  std::map<std::string, std::string> hashes;
  for (const auto& [id, file] : stored->files) hashes[file.path] = file.hash;
  EXPECT_EQ(hashes,
            (std::map<std::string, std::string>{{"ok.txt", "h2"}, {"src/caf\uFFFD.txt", "h1"}}));
  // Guards the at() below, which would throw if the name had been stored in another form.
  ASSERT_EQ(stored->edges.count("t\uFFFD"), 1u);
  // Turns the identifiers back into paths. The same bad path was sent in change_files and in the
  // edge; both must be replaced alike, or the edge would no longer lead to its file.
  std::vector<std::string> covered;
  for (const std::string& id : stored->edges.at("t\uFFFD"))
    covered.push_back(stored->files[id].path);
  EXPECT_THAT(covered, ::testing::ElementsAre("src/caf\uFFFD.txt", "ok.txt"));
  // The removed file was never stored, so the stored data cannot show how its name travelled and
  // the raw body is checked. Two bad bytes side by side give two replacement characters, not one.
  ASSERT_EQ(server_->requests().size(), 1u);
  EXPECT_THAT(server_->requests()[0].body,
              ::testing::HasSubstr("\"remove_files\":[\"gone\uFFFD\uFFFD.txt\"]"));
}

// The answer is read as one JSON value, as every reader of JSON here does: what follows it (a
// line feed, a second value) is not looked at.
TEST_F(ServiceTest, WhatFollowsTheAnswersValueIsNotRead) {
  const std::string data = R"({"version":2,"files":{"1":{"path":"a.go","hash":"h"}},)"
                           R"("edges":{"t":["1"]}})";
  // The tails are a second JSON value, a bare line feed, and text that is not JSON at all.
  for (const std::string& tail : {std::string("\n{}"), std::string("\n"), std::string(" x")}) {
    SCOPED_TRACE(tail);
    // Nothing is stored in this test, so the data can only come from the queued answer.
    server_->PushFaults({Fault::Status(200, data + tail)});
    auto latest = Client()->LatestImpactAnalysis(ctx_, "k");
    ASSERT_TRUE(latest.ok()) << latest.error().Message();
    EXPECT_EQ(*latest, (Data{2, {{"1", {"a.go", "h"}}}, {{"t", {"1"}}}, {}}));

    // The same tails after an error body: the message must still be read, which covers the decoder
    // of 400 answers as well as that of impact data.
    server_->PushFaults({Fault::Status(400, R"({"message":"key too long"})" + tail)});
    EXPECT_EQ(Client()->PatchImpactAnalysis(ctx_, SamplePatch()).Message(),
              "failed to upload impact analysis data: bad request: key too long");
  }
}

TEST_F(ServiceTest, KeyIsQueryEncoded) {
  server_->Store(kProjectText, "a b&c=d/é", impact::Data{});
  auto latest = Client()->LatestImpactAnalysis(ctx_, "a b&c=d/é");
  ASSERT_TRUE(latest.ok()) << latest.error().Message();
  ASSERT_EQ(server_->requests().size(), 1u);
  // A space becomes "+", and é is escaped as its two UTF-8 bytes, C3 and A9. A bare "&" would end
  // the value early and turn the rest into another parameter.
  EXPECT_EQ(server_->requests()[0].query, "key=a+b%26c%3Dd%2F%C3%A9");
}

TEST_F(ServiceTest, RetriesAfterAServerError) {
  server_->Store(kProjectText, "k", impact::Data{});
  // One fault only: the first attempt gets the 503, the second reaches the stored data, which
  // makes two requests.
  server_->PushFaults({Fault::Status(503)});
  auto latest = Client()->LatestImpactAnalysis(ctx_, "k");
  ASSERT_TRUE(latest.ok()) << latest.error().Message();
  EXPECT_EQ(server_->requests().size(), 2u);

  // Two different failures in a row, an error status and a closed connection, so the write
  // succeeds on its third attempt.
  server_->PushFaults({Fault::Status(502), Fault::Close()});
  EXPECT_EQ(Client()->PatchImpactAnalysis(ctx_, SamplePatch()), nullptr);
  // None left means that both faults were met, so the success came after them.
  EXPECT_EQ(server_->FaultsLeft(), 0u);
  EXPECT_TRUE(server_->Stored(kProjectText, "k").has_value());
}

TEST_F(ServiceTest, RetriesAnAnswerSlowerThanTheAttemptTimeout) {
  server_->Store(kProjectText, "k", impact::Data{});
  // The answer takes 1500 ms while an attempt may last 300 ms, so the first attempt times out. The
  // fault is then used up, and the second attempt is answered without delay.
  server_->PushFaults({Fault::Delay(std::chrono::milliseconds(1500))});
  // Built here rather than with ClientFor because the slow answer takes real time: the clock and
  // the waits keep their defaults.
  httpclient::Config config = TarnwickClient::DefaultConfig(server_->url(), "secret");
  config.timeout = std::chrono::milliseconds(300);
  config.random = [] { return 0.5; };
  TarnwickClient client(httpclient::Client::New(ctx_, std::move(config)), kProject);
  auto latest = client.LatestImpactAnalysis(ctx_, "k");
  ASSERT_TRUE(latest.ok()) << latest.error().Message();
  EXPECT_EQ(server_->requests().size(), 2u);
}

// Every failing answer, for a read and for a write: the text, the error callers test for, and
// whether it counts as a user-side problem.
TEST_F(ServiceTest, FailuresAreTranslated) {
  struct Case {
    std::string name;
    std::vector<Fault> faults;  // repeated until the client gives up
    std::string read;           // after "failed to fetch impact analysis data: "
    std::string write;          // after "failed to upload impact analysis data: "
    base::Error read_is;
    base::Error write_is;
    bool warning_read;
    bool warning_write;
    // Selects the check on the number of requests at the end: more than two if set, exactly one if
    // not.
    bool retried;
  };
  // Ends with the separator: a 400 without a usable message is expected to read exactly "bad
  // request: ", trailing space included.
  const std::string bad = "bad request: ";
  // Only the 500 and the closed connection are retried; the other answers, 429 included, end the
  // call after one request. The 404 row is the one where a read and a write differ, in text, in
  // error and in whether it is a warning.
  const std::vector<Case> cases = {
      {"401",
       {Fault::Status(401, R"({"message":"who?"})")},
       "unauthorized",
       "unauthorized",
       kErrUnauthorized,
       kErrUnauthorized,
       true,
       true,
       false},
      {"400 with a message",
       {Fault::Status(400, R"({"message":"key too long"})")},
       bad + "key too long",
       bad + "key too long",
       kErrBadRequest,
       kErrBadRequest,
       true,
       true,
       false},
      {"400 without a JSON body",
       {Fault::Status(400, "<html>bad</html>")},
       bad,
       bad,
       kErrBadRequest,
       kErrBadRequest,
       true,
       true,
       false},
      {"400 with an empty body",
       {Fault::Status(400)},
       bad,
       bad,
       kErrBadRequest,
       kErrBadRequest,
       true,
       true,
       false},
      {"400 whose message is not text",
       {Fault::Status(400, R"({"message":5})")},
       bad,
       bad,
       kErrBadRequest,
       kErrBadRequest,
       true,
       true,
       false},
      {"404",
       {Fault::Status(404, R"({"message":"no"})")},
       "not found",
       "unexpected error",
       kErrNotFound,
       kErrUnexpected,
       true,
       false,
       false},
      {"429",
       {Fault::Status(429)},
       "too many requests",
       "too many requests",
       kErrTooManyRequests,
       kErrTooManyRequests,
       true,
       true,
       false},
      {"403",
       {Fault::Status(403)},
       "internal server error",
       "internal server error",
       kErrInternalServerError,
       kErrInternalServerError,
       false,
       false,
       false},
      {"302",
       {Fault::Status(302)},
       "internal server error",
       "internal server error",
       kErrInternalServerError,
       kErrInternalServerError,
       false,
       false,
       false},
      {"500 until the budget is spent",
       {Fault::Status(500)},
       "internal server error",
       "internal server error",
       kErrInternalServerError,
       kErrInternalServerError,
       false,
       false,
       true},
      {"no answer until the budget is spent",
       {Fault::Close()},
       "internal server error",
       "internal server error",
       kErrInternalServerError,
       kErrInternalServerError,
       false,
       false,
       true},
  };
  constexpr size_t kPlenty = 100;  // more attempts than a 60 s budget allows
  for (const Case& c : cases) {
    for (const bool write : {false, true}) {
      SCOPED_TRACE(c.name + (write ? " (write)" : " (read)"));
      // A new server for each case and direction: a call that is not retried leaves 99 faults in
      // the queue, which would otherwise spill into the next case.
      auto server = testserver::Server::Start("secret");
      ASSERT_NE(server, nullptr);
      // With data in place a read would succeed if it met no fault, so a failure can only come
      // from the queued one.
      server->Store(kProjectText, "k", impact::Data{});
      std::vector<Fault> faults;
      // The modulo repeats the case's list until kPlenty faults are queued; a list of one gives
      // the same fault 100 times.
      for (size_t i = 0; i < kPlenty; ++i) faults.push_back(c.faults[i % c.faults.size()]);
      server->PushFaults(faults);

      auto client = ClientFor(server->url(), "secret");
      base::Error err;
      if (write) {
        err = client->PatchImpactAnalysis(ctx_, SamplePatch());
      } else {
        auto latest = client->LatestImpactAnalysis(ctx_, "k");
        ASSERT_FALSE(latest.ok());
        err = latest.error();
      }
      EXPECT_EQ(err.Message(), write ? "failed to upload impact analysis data: " + c.write
                                     : "failed to fetch impact analysis data: " + c.read);
      EXPECT_TRUE(base::Is(err, write ? c.write_is : c.read_is));
      EXPECT_EQ(observability::IsWarning(err), write ? c.warning_write : c.warning_read);
      // Neither the status error nor the transport error may be found through the wrapping, so
      // callers can test for the translated errors only.
      EXPECT_EQ(base::As<httpclient::HTTPError>(err), nullptr);  // not kept
      EXPECT_EQ(base::As<httpclient::DoError>(err), nullptr);
      const size_t sent = server->requests().size();
      // The upper bound shows that the budget ended the call: had the faults run out first, the
      // server would have answered normally and the call would have succeeded. The fake clock lets
      // the 60 s pass without real waiting.
      if (c.retried) {
        EXPECT_GT(sent, 2u);
        EXPECT_LT(sent, kPlenty);  // gave up within the budget
      } else {
        EXPECT_EQ(sent, 1u);
      }
    }
  }
}

TEST_F(ServiceTest, RefusedConnectionFailsAfterTheBudget) {
  console::testing::Console console(/*verbose=*/true);
  // Captures the current default before the next line replaces it, and puts it back even if an
  // ASSERT leaves the test early. Being declared after console, it runs before console is
  // destroyed, so the default does not point to a dead logger.
  base::Defer restore([before = console::Default()] { console::SetDefault(before); });
  console::SetDefault(console.logger);
  // A refused connection gives no HTTP answer and so no status, which takes the translation to its
  // last line.
  const std::string port = std::to_string(testserver::RefusedPort());
  auto client = ClientFor("http://127.0.0.1:" + port, "");
  auto latest = client->LatestImpactAnalysis(ctx_, "k");
  ASSERT_FALSE(latest.ok());
  EXPECT_EQ(latest.error().Message(),
            "failed to fetch impact analysis data: internal server error");
  EXPECT_TRUE(base::Is(latest.error(), kErrInternalServerError));
  EXPECT_FALSE(observability::IsWarning(latest.error()));
  EXPECT_EQ(client->PatchImpactAnalysis(ctx_, SamplePatch()).Message(),
            "failed to upload impact analysis data: internal server error");
  // The translated error hides the cause; verbose output shows it.
  const std::string cause =
      "httpclient do: Failed to connect to 127.0.0.1 port " + port + ": connection refused";
  EXPECT_THAT(console.Out(), ::testing::HasSubstr("Fetching impact analysis data failed: " + cause));
  EXPECT_THAT(console.Out(),
              ::testing::HasSubstr("Uploading impact analysis data failed: " + cause));
}

TEST_F(ServiceTest, EmptyTokenSendsNoTokenHeader) {
  auto client = Client("");
  auto latest = client->LatestImpactAnalysis(ctx_, "k");
  // The server was started with a token, so a request that carries none is refused.
  ASSERT_FALSE(latest.ok());
  EXPECT_EQ(latest.error().Message(), "failed to fetch impact analysis data: unauthorized");
  EXPECT_TRUE(base::Is(latest.error(), kErrUnauthorized));
  ASSERT_EQ(server_->requests().size(), 1u);
  // The header must be left out altogether, not sent with an empty value, and no authorization
  // header may take its place.
  EXPECT_THAT(server_->requests()[0].headers, Not(Contains(Key("tarnwick-token"))));
  EXPECT_THAT(server_->requests()[0].headers, Not(Contains(Key("authorization"))));
}

TEST_F(ServiceTest, ACancelledCallSaysSo) {
  // Ctrl-C while the service is down: the user learns why the call ended, not "internal server
  // error".
  const std::string port = std::to_string(testserver::RefusedPort());
  auto client = ClientFor("http://127.0.0.1:" + port, "");
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  // Cancelled before either call is made, so the outcome does not depend on timing.
  cancel();
  auto latest = client->LatestImpactAnalysis(ctx, "k");
  ASSERT_FALSE(latest.ok());
  EXPECT_EQ(latest.error().Message(), "failed to fetch impact analysis data: context canceled");
  EXPECT_TRUE(base::Is(latest.error(), base::kCanceled));
  const base::Error patched = client->PatchImpactAnalysis(ctx, SamplePatch());
  EXPECT_EQ(patched.Message(), "failed to upload impact analysis data: context canceled");
  EXPECT_TRUE(base::Is(patched, base::kCanceled));
}

TEST_F(ServiceTest, NotFoundOnReadIsTheAbsenceOfData) {
  // No fault is queued: the 404 is the server's own answer for a key it does not hold.
  auto latest = Client()->LatestImpactAnalysis(ctx_, "never-stored");
  ASSERT_FALSE(latest.ok());
  EXPECT_EQ(latest.error().Message(), "failed to fetch impact analysis data: not found");
  EXPECT_TRUE(base::Is(latest.error(), kErrNotFound));
  EXPECT_FALSE(base::Is(latest.error(), kErrUnexpected));
}

TEST_F(ServiceTest, AnswerThatIsNotImpactDataFailsTheRead) {
  // In turn: no JSON, a field of the wrong type, a list in place of an object, and an empty body.
  // Each comes with status 200, so the failure arises in the decoder, carries none of the
  // translated statuses and ends as an internal server error.
  for (const std::string body : {"not json", R"({"version":"1"})", R"({"files":[]})", ""}) {
    SCOPED_TRACE(body);
    server_->PushFaults({Fault::Status(200, body)});
    auto latest = Client()->LatestImpactAnalysis(ctx_, "k");
    ASSERT_FALSE(latest.ok());
    EXPECT_EQ(latest.error().Message(),
              "failed to fetch impact analysis data: internal server error");
  }
  // Nothing is read from the answer to a write.
  server_->PushFaults({Fault::Status(200, "not json")});
  EXPECT_EQ(Client()->PatchImpactAnalysis(ctx_, SamplePatch()), nullptr);
}

TEST_F(ServiceTest, NewClientTalksToTheService) {
  server_->Store(kProjectText, "k", impact::Data{3, {}, {}, {}});
  // Goes through New instead of ClientFor, so it covers the construction callers use, with the
  // default clock. The first attempt succeeds, so there is nothing to wait for.
  auto client = TarnwickClient::New(ctx_, server_->url(), "secret", kProject);
  auto latest = client->LatestImpactAnalysis(ctx_, "k");
  ASSERT_TRUE(latest.ok()) << latest.error().Message();
  EXPECT_EQ(latest->version, 3);
}

TEST(MapErrors, NoErrorStaysNoError) {
  // The message is ignored when there is no error; it must not turn a success into a failure.
  EXPECT_EQ(MapReadErrors(nullptr, "x"), nullptr);
  EXPECT_EQ(MapWriteErrors(nullptr, "x"), nullptr);
}

TEST(MapErrors, StatusesInTheirOrder) {
  struct Case {
    std::string name;
    base::Error err;
    std::string read;
    std::string write;
  };
  // Builds the HTTP client's error directly. The translation looks at the status code alone, so
  // the other arguments have no effect on the results.
  auto http = [](int code) {
    return base::MakeError<httpclient::HTTPError>("GET", kImpactAnalysisRoute, code, 1, true,
                                                  false);
  };
  // The wrapped 401 shows that a status is found below an outer error. The explicit back-off error
  // carries no status of its own, so it becomes an internal server error and not "too many
  // requests".
  const std::vector<Case> cases = {
      {"wrapped 401", base::Errorf("call: {}", http(401)), "unauthorized", "unauthorized"},
      {"400", http(400), "bad request: msg", "bad request: msg"},
      {"404", http(404), "not found", "unexpected error"},
      {"429", http(429), "too many requests", "too many requests"},
      {"503", http(503), "internal server error", "internal server error"},
      {"plain error", base::Error::New("boom"), "internal server error", "internal server error"},
      {"pause after 429", httpclient::kErrServerRequestedExplicitBackoff, "internal server error",
       "internal server error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MapReadErrors(c.err, "msg").Message(), c.read);
    EXPECT_EQ(MapWriteErrors(c.err, "msg").Message(), c.write);
  }
}

TEST(Errors, WarningsAndIdentityThroughWrapping) {
  struct Case {
    base::Error sentinel;
    std::string text;
    bool warning;
  };
  const std::vector<Case> cases = {
      {kErrUnauthorized, "unauthorized", true},
      {kErrBadRequest, "bad request", true},
      {kErrNotFound, "not found", true},
      {kErrTooManyRequests, "too many requests", true},
      {kErrInternalServerError, "internal server error", false},
      {kErrUnexpected, "unexpected error", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.sentinel.Message(), c.text);
    // Two layers, because the client adds one of its own and its callers may add more.
    const base::Error wrapped = base::Errorf("outer: {}", base::Errorf("inner: {}", c.sentinel));
    EXPECT_TRUE(base::Is(wrapped, c.sentinel));
    EXPECT_EQ(observability::IsWarning(c.sentinel), c.warning);
    EXPECT_EQ(observability::IsWarning(wrapped), c.warning);
    // Compares each sentinel with the five others: if two of them matched, a caller would take one
    // failure for another, such as a refused token for missing data.
    for (const Case& other : cases) {
      if (other.sentinel != c.sentinel) {
        EXPECT_FALSE(base::Is(wrapped, other.sentinel));
      }
    }
  }
}

TEST(TarnwickClient, UnsupportedOperationsSendNothing) {
  auto server = testserver::Server::Start();
  ASSERT_NE(server, nullptr);
  // A working client pointed at a running server, so the empty request list at the end shows that
  // the calls stopped before HTTP and did not merely fail there.
  auto client = ClientFor(server->url(), "t");
  const base::Context ctx = base::Context::Background();
  const Queue queue("q");
  const Job job("j");
  EXPECT_EQ(client->QueueTests(ctx, queue, {{"a", 1}}).Message(),
            "client does not support queueing tests");
  EXPECT_EQ(client->TestAtoms(ctx, queue, {}).error().Message(),
            "client does not support fetching tests");
  EXPECT_EQ(client->DynamicTestAtoms(ctx, queue, job, {}).error().Message(),
            "client does not support dynamic test atoms");
  EXPECT_EQ(client->SelectionData(ctx, "k").error().Message(),
            "client does not support fetching selection data");
  EXPECT_EQ(client->StoreSelectionData(ctx, "k", {}).Message(),
            "client does not support storing selection data");
  EXPECT_TRUE(server->requests().empty());
}

TEST(QueueID, Keys) {
  const Job job("42");
  // The keys are read from a Job through a Queue reference, which shows that a job derives its
  // keys exactly as a queue does.
  const Queue& queue = job;
  EXPECT_EQ(queue.ID(), "42");
  EXPECT_EQ(queue.String(), "42");
  const std::vector<std::pair<std::string, std::string>> keys = {
      {queue.Key(), "test-queue:42"},
      {queue.WeightKey(), "test-queue-tracking:42"},
      {queue.FinishTimeKey(), "first-finish-time:42"},
      {queue.FirstFetchKey(), "first-fetch-count:42"},
      {queue.Primary(), "primary-node:42"},
      {queue.SizeKey(), "test-queue-size:42"},
  };
  for (const auto& [got, want] : keys) EXPECT_EQ(got, want);
}

// ---- wire records ------------------------------------------------------------------------------

// The decoder of an impact answer: the impact data codec, with the service's wording.
TEST(ImpactAnalysisDecoder, ReadsTheAnswer) {
  struct Case {
    std::string name;
    std::string body;
    std::string error;  // empty: decodes to want
    Data want;
  };
  // 9223372036854775807 is 2^63 - 1, the largest int64_t; one more is refused rather than wrapped
  // round. In the syntax case the body is 12 characters long, so the missing brace is reported at
  // column 13.
  const std::vector<Case> cases = {
      {"full",
       R"({"version":3,"files":{"1":{"path":"a.go","hash":"h"}},"edges":{"t":["1"]}})",
       "",
       {3, {{"1", {"a.go", "h"}}}, {{"t", {"1"}}}, {}}},
      {"unknown keys skipped at every level",
       R"({"x":{"a":[1,{"b":null}]},"version":2,"files":{"1":{"hash":"h","size":[3]}},"y":[[]],)"
       R"("edges":{}})",
       "",
       {2, {{"1", {"", "h"}}}, {}, {}}},
      {"nulls leave fields as they were",
       R"({"version":null,"files":{"1":null,"2":{"path":null}},"edges":{"t":null}})",
       "",
       {0, {{"1", {}}, {"2", {}}}, {{"t", {}}}, {}}},
      {"null", "null", "", {}},
      {"largest version", R"({"version":9223372036854775807})", "", {9223372036854775807, {}, {}, {}}},
      {"version as text",
       R"({"version":"1"})",
       "\"version\": expected an integer, found a string",
       {}},
      {"fractional version",
       R"({"version":1.5})",
       "\"version\": expected an integer, found 1.5",
       {}},
      {"version too large",
       R"({"version":9223372036854775808})",
       "\"version\": expected an integer, found 9223372036854775808",
       {}},
      {"files as a list", R"({"files":[]})", "\"files\": expected an object, found an array", {}},
      {"file as text",
       R"({"files":{"1":"a.go"}})",
       "file \"1\": expected an object, found a string",
       {}},
      {"path as a number",
       R"({"files":{"1":{"path":5}}})",
       "\"path\" of file \"1\": expected a string, found 5",
       {}},
      {"hash as a boolean",
       R"({"files":{"1":{"hash":true}}})",
       "\"hash\" of file \"1\": expected a string, found true",
       {}},
      {"edges as a list", R"({"edges":[]})", "\"edges\": expected an object, found an array", {}},
      {"edge list as text",
       R"({"edges":{"t":"1"}})",
       "edges of test atom \"t\": expected an array, found a string",
       {}},
      {"edge identifier as a number",
       R"({"edges":{"t":["1",2]}})",
       "edges of test atom \"t\": expected file identifiers as strings, found 2",
       {}},
      {"a list", "[]", "impact analysis data: expected an object, found an array", {}},
      {"syntax",
       R"({"version":1)",
       "parse error at line 1, column 13: syntax error while parsing object - unexpected end of "
       "input; expected '}'",
       {}},
      // One value is read, as by every decoder of an answer; what follows is not looked at.
      {"trailing text", R"({"version":5} x)", "", {5, {}, {}, {}}},
      {"a second value", "{\"version\":5}\n{\"version\":6}", "", {5, {}, {}, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts with old data to tell replacing from merging. The body "null" must give version 0 and
    // no files, not the old 7 and "old", because decoding begins from an empty value and not from
    // the target; after an error the old data must still be there.
    Data streamed{7, {{"old", {}}}, {}, {}};
    base::Error err = NewImpactAnalysisDecoder(&streamed)(c.body);
    if (c.error.empty()) {
      EXPECT_EQ(err, nullptr) << err.Message();
      EXPECT_EQ(streamed, c.want);
    } else {
      EXPECT_EQ(err.Message(), "failed to unmarshal: " + c.error);
      EXPECT_EQ(streamed, (Data{7, {{"old", {}}}, {}, {}}));  // untouched
    }
  }
}

// The body of a patch is the impact codec's JSON form: empty lists travel as null, and what is
// sent reads back as the same patch.
TEST_F(ServiceTest, PatchBodiesAreThePatchesJsonForm) {
  struct Case {
    std::string name;
    PatchImpactAnalysis patch;
    std::string json;
  };
  PatchImpactAnalysis full = SamplePatch();
  full.remove_files = {"b.go"};
  PatchImpactAnalysis empty_edge;
  empty_edge.key = "k";
  // The edge is present but its list of files is empty, which has to stay distinct from having no
  // edge at all.
  empty_edge.replace_edges = {{"t", {}}};
  // Empty outer lists are written as null, while the empty list inside an edge stays [].
  const std::vector<Case> cases = {
      {"nothing", PatchImpactAnalysis{},
       R"({"key":"","version":0,"change_files":null,"remove_files":null,"replace_edges":null})"},
      {"full", full,
       R"({"key":"k","version":4,"change_files":[{"path":"a.go","hash":"h1"}],)"
       R"("remove_files":["b.go"],"replace_edges":[{"test_atom":"t","files":["a.go"]}]})"},
      {"an edge list that is present but empty", empty_edge,
       R"({"key":"k","version":0,"change_files":null,"remove_files":null,)"
       R"("replace_edges":[{"test_atom":"t","files":[]}]})"},
  };
  auto client = Client();
  // All cases share one client and one server, so request i belongs to case i; the size check
  // below makes sure that no retry has shifted them.
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    ASSERT_EQ(client->PatchImpactAnalysis(ctx_, c.patch), nullptr);
    const std::vector<testserver::Request> got = server_->requests();
    ASSERT_EQ(got.size(), i + 1);
    // Compares the exact bytes: the order of keys, no spaces, and the closing line feed.
    EXPECT_EQ(got[i].body, c.json + "\n");
    EXPECT_EQ(Header(got[i], "content-type"), "application/json; charset=utf-8");
    // Lists sent as null have to come back as empty ones, or the comparisons below would fail for
    // the "nothing" case.
    base::Result<PatchImpactAnalysis> back = impact::DecodePatch(got[i].body);
    ASSERT_TRUE(back.ok()) << back.error().Message();
    EXPECT_EQ(back->key, c.patch.key);
    EXPECT_EQ(back->version, c.patch.version);
    EXPECT_EQ(back->change_files, c.patch.change_files);
    EXPECT_EQ(back->remove_files, c.patch.remove_files);
    EXPECT_EQ(back->replace_edges, c.patch.replace_edges);
  }
}

}  // namespace
}  // namespace service
