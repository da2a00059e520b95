#include "analytics/client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "analytics/sender.h"
#include "analytics/settings.h"

namespace analytics {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr char kWriteKey[] = "abcdefghijklmnopqrstuvwxyz012345";
constexpr char kAnonymousId[] = "0d9f3b52-7c1e-4a8b-9e36-5f2a1c7d8e40";

struct Seen {
  std::string target;
  std::string body;
  httplib::Headers headers;
};

std::string Header(const Seen& s, const std::string& name) {
  auto it = s.headers.find(name);
  return it == s.headers.end() ? "<none>" : it->second;
}

// Captures every request on 127.0.0.1 and answers with the given statuses in turn (the last one
// repeats).
class CaptureServer {
 public:
  explicit CaptureServer(std::vector<int> statuses = {200}) : statuses_(std::move(statuses)) {
    server_.Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mu_);
      res.status = statuses_[std::min(seen_.size(), statuses_.size() - 1)];
      seen_.push_back({req.target, req.body, req.headers});
      res.set_content("{}", "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~CaptureServer() {
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<Seen> seen() {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }
  // The events of every batch received, in order.
  std::vector<json> events() {
    std::vector<json> out;
    for (const Seen& s : seen()) {
      const json body = json::parse(s.body);
      for (const json& e : body.at("batch")) out.push_back(e);
    }
    return out;
  }

 private:
  std::vector<int> statuses_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::vector<Seen> seen_;
};

// A socket that listens on 127.0.0.1 and never accepts: connections open, requests go out, no
// answer ever comes.
class SilentServer {
 public:
  SilentServer() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(listen(fd_, 16), 0);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~SilentServer() { close(fd_); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

BuildSettings Settings(const std::string& endpoint, std::string key = kWriteKey) {
  return {std::move(key), endpoint, kAnonymousId};
}

SenderConfig Fast() {
  SenderConfig c;
  c.backoff = 5ms;
  return c;
}

Config BaseConfig() {
  Config c;
  c.version = "1.2.3";
  return c;
}

std::shared_ptr<Client> MustNew(const Config& config, const BuildSettings& settings,
                                SenderConfig sender = Fast()) {
  Created created = NewWith(config, settings, std::move(sender));
  EXPECT_TRUE(created.err.ok()) << created.err.Message();
  EXPECT_TRUE(created.client->Enabled());
  return created.client;
}

bool IsV4Uuid(const std::string& s) {
  static const std::regex re("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  return std::regex_match(s, re);
}

bool IsTimestamp(const std::string& s) {
  static const std::regex re(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
  return std::regex_match(s, re);
}

TEST(AnalyticsClientTest, TrackSendsOneBatchRequestWithMergedProperties) {
  CaptureServer server;
  Config config = BaseConfig();
  config.testsuite_name = "unit";
  config.branch = "main";
  config.default_branch = true;
  config.project_id = *base::Uuid::Parse("11111111-2222-4333-8444-555555555555");
  config.job_id = *base::Uuid::Parse("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");
  config.task_index = 3;
  auto client = MustNew(config, Settings(server.url()));

  client->SetProperty({{"total_run_time_ms", int64_t{1500}}, {"sender", "temporary"}});
  client->SetProperty({{"total_run_time_ms", int64_t{1600}}});
  client->Track("testsuite_plugin_run", {{"sender", "given"}, {"exit_code", int64_t{1}}});
  ASSERT_TRUE(client->Teardown(base::Context::Background()).ok());

  const auto seen = server.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/v1/batch");
  // Basic authentication: the write key and an empty password.
  EXPECT_EQ(Header(seen[0], "Authorization"), "Basic YWJjZGVmZ2hpamtsbW5vcHFyc3R1dnd4eXowMTIzNDU6");
  EXPECT_EQ(Header(seen[0], "Content-Type"), "application/json");

  // The instance id comes first among the properties.
  EXPECT_NE(seen[0].body.find(R"("properties":{"contextInstanceId":)"), std::string::npos)
      << seen[0].body;
  const json body = json::parse(seen[0].body);
  EXPECT_TRUE(IsTimestamp(body.at("sentAt"))) << body.at("sentAt");
  ASSERT_EQ(body.at("batch").size(), 1u);
  json event = body.at("batch")[0];
  EXPECT_TRUE(IsTimestamp(event.at("timestamp"))) << event.at("timestamp");
  EXPECT_TRUE(IsV4Uuid(event.at("messageId"))) << event.at("messageId");
  json properties = event.at("properties");
  EXPECT_TRUE(IsV4Uuid(properties.at("contextInstanceId"))) << properties;
  properties.erase("contextInstanceId");
  event.erase("timestamp");
  event.erase("messageId");
  event.erase("properties");
  EXPECT_EQ(event, json::parse(R"({"type": "track", "event": "testsuite_plugin_run",
      "anonymousId": "0d9f3b52-7c1e-4a8b-9e36-5f2a1c7d8e40", "integrations": {"Amplitude": true}})"));
  EXPECT_EQ(properties, json::parse(R"({
      "team_name": "larkspire", "sender": "given", "action": "executed", "app_name": "testsuite",
      "app_version": "1.2.3", "testsuite_name": "unit", "branch": "main", "default_branch": true,
      "project_id": "11111111-2222-4333-8444-555555555555",
      "job_id": "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee", "task_index": 3,
      "total_run_time_ms": 1600, "exit_code": 1})"));
}

TEST(AnalyticsClientTest, EmptyConfigLeavesOptionalPropertiesOut) {
  CaptureServer server;
  auto client = MustNew(BaseConfig(), Settings(server.url()));
  client->Track("testsuite_plugin_doctor", {});
  ASSERT_TRUE(client->Teardown(base::Context::Background()).ok());
  const auto events = server.events();
  ASSERT_EQ(events.size(), 1u);
  json properties = events[0].at("properties");
  properties.erase("contextInstanceId");
  EXPECT_EQ(properties, json::parse(R"({"team_name": "larkspire", "sender": "subcommand",
      "action": "executed", "app_name": "testsuite", "app_version": "1.2.3"})"));
}

TEST(AnalyticsClientTest, LongTextsAreCutToTheirFirst250Characters) {
  const std::string e_acute = "\xc3\xa9";
  std::string accented;
  for (int i = 0; i < 300; ++i) accented += e_acute;
  std::string accented250;
  for (int i = 0; i < 250; ++i) accented250 += e_acute;
  struct Case {
    const char* name;
    base::Value value;
    json want;
  };
  const std::vector<Case> cases = {
      {"300 ASCII characters", std::string(300, 'a'), std::string(250, 'a')},
      {"250 characters stay", std::string(250, 'b'), std::string(250, 'b')},
      {"multi-byte characters count once", accented, accented250},
      {"numbers stay", int64_t{1234567890123}, 1234567890123},
      {"nested values stay", base::ValueMap{{"command", std::string(300, 'c')}},
       json{{"command", std::string(300, 'c')}}},
  };
  CaptureServer server;
  auto client = MustNew(BaseConfig(), Settings(server.url()));
  for (const Case& c : cases) client->Track(c.name, {{"value", c.value}});
  ASSERT_TRUE(client->Teardown(base::Context::Background()).ok());
  const auto events = server.events();
  ASSERT_EQ(events.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(events[i].at("event"), cases[i].name);
    EXPECT_EQ(events[i].at("properties").at("value"), cases[i].want);
  }
}

TEST(AnalyticsClientTest, TemporaryPropertiesGoWithTheNextEventOnly) {
  CaptureServer server;
  auto client = MustNew(BaseConfig(), Settings(server.url()));
  client->SetProperty({{"failed_check", "run"}});
  client->Track("first", {});
  client->Track("second", {});
  ASSERT_TRUE(client->Teardown(base::Context::Background()).ok());
  const auto events = server.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].at("properties").value("failed_check", ""), "run");
  EXPECT_FALSE(events[1].at("properties").contains("failed_check")) << events[1];
}

TEST(AnalyticsClientTest, DisabledClientsSendNothing) {
  CaptureServer server;
  Config dev = BaseConfig();
  dev.version = "dev";
  struct Case {
    const char* name;
    Config config;
    BuildSettings settings;
    std::string want_err;
  };
  const std::vector<Case> cases = {
      {"dev version", dev, Settings(server.url()), "analytics client is not supported in dev mode"},
      {"empty write key", BaseConfig(), Settings(server.url(), ""), ""},
      {"anonymous id not a UUID",
       BaseConfig(),
       {kWriteKey, server.url(), "anonymous"},
       "failed to create analytics client: invalid anonymous id: invalid UUID length: 9"},
      {"endpoint not http", BaseConfig(), Settings("ftp://127.0.0.1:1"),
       "failed to create analytics client: failed to create event service client: "
       "unsupported protocol scheme \"ftp\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Created created = NewWith(c.config, c.settings, Fast());
    EXPECT_EQ(created.err.Message(), c.want_err);
    ASSERT_NE(created.client, nullptr);
    EXPECT_FALSE(created.client->Enabled());
    created.client->SetProperty({{"a", 1}});
    created.client->Track("testsuite_plugin_run", {{"b", 2}});
    EXPECT_TRUE(created.client->Teardown(base::Context::Background()).ok());
  }
  EXPECT_EQ(server.seen().size(), 0u);
}

TEST(AnalyticsClientTest, ClientsShareTheAnonymousIdAndDifferInTheInstanceId) {
  CaptureServer server;
  for (int i = 0; i < 2; ++i) {
    auto client = MustNew(BaseConfig(), Settings(server.url()));
    client->Track("e", {});
    client->Track("e", {});
    ASSERT_TRUE(client->Teardown(base::Context::Background()).ok());
  }
  const auto events = server.events();
  ASSERT_EQ(events.size(), 4u);
  for (const json& e : events) EXPECT_EQ(e.at("anonymousId"), kAnonymousId);
  const auto instance = [&](int i) { return events[i].at("properties").at("contextInstanceId"); };
  EXPECT_EQ(instance(0), instance(1));
  EXPECT_EQ(instance(2), instance(3));
  EXPECT_NE(instance(0), instance(2));
  EXPECT_NE(events[0].at("messageId"), events[1].at("messageId"));
}

TEST(AnalyticsClientTest, TeardownDeliversAPartialBatch) {
  CaptureServer server;
  Config config = BaseConfig();
  config.batch_size = 3;
  SenderConfig sender = Fast();
  sender.flush_interval = 10min;
  auto client = MustNew(config, Settings(server.url()), sender);
  client->Track("one", {});
  client->Track("two", {});
  ASSERT_TRUE(client->Teardown(base::Context::Background()).ok());
  const auto seen = server.seen();
  ASSERT_EQ(seen.size(), 1u);
  const json batch = json::parse(seen[0].body).at("batch");
  ASSERT_EQ(batch.size(), 2u);
  EXPECT_EQ(batch[0].at("event"), "one");
  EXPECT_EQ(batch[1].at("event"), "two");
  EXPECT_EQ(client->Teardown(base::Context::Background()).Message(),
            "analytics sender already closed");
}

TEST(AnalyticsClientTest, APartialBatchLeavesAfterTheFlushInterval) {
  CaptureServer server;
  Config config = BaseConfig();
  config.batch_size = 3;
  SenderConfig sender = Fast();
  sender.flush_interval = 20ms;
  auto client = MustNew(config, Settings(server.url()), sender);
  client->Track("alone", {});
  const auto give_up = std::chrono::steady_clock::now() + 5s;
  while (server.seen().empty() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(server.events().size(), 1u);  // before Teardown
  ASSERT_TRUE(client->Teardown(base::Context::Background()).ok());
  EXPECT_EQ(server.events().size(), 1u);
}

TEST(AnalyticsClientTest, RetriesServerErrorsAndRateLimitsButNotOtherAnswers) {
  struct Case {
    const char* name;
    std::vector<int> statuses;
    size_t want_requests;
  };
  const std::vector<Case> cases = {
      {"503 then 429 then 200", {503, 429, 200}, 3},
      {"500 every time: three attempts", {500}, 3},
      {"400 is final", {400, 200}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureServer server(c.statuses);
    auto client = MustNew(BaseConfig(), Settings(server.url()));
    client->Track("e", {});
    EXPECT_TRUE(client->Teardown(base::Context::Background()).ok());
    const auto seen = server.seen();
    ASSERT_EQ(seen.size(), c.want_requests);
    // Every attempt carries the same message.
    for (const Seen& s : seen) {
      EXPECT_EQ(json::parse(s.body).at("batch")[0].at("messageId"),
                json::parse(seen[0].body).at("batch")[0].at("messageId"));
    }
  }
}

TEST(AnalyticsClientTest, TeardownGivesUpOnAServerThatNeverAnswers) {
  SilentServer server;
  SenderConfig sender = Fast();
  sender.close_timeout = 300ms;
  auto client = MustNew(BaseConfig(), Settings(server.url()), sender);
  client->Track("e", {});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(client->Teardown(base::Context::Background()).ok());
  const auto took = std::chrono::steady_clock::now() - start;
  // Generous: the bound is 300 ms; sanitizers and a loaded machine add to it.
  EXPECT_LT(took, 3s);
}

TEST(AnalyticsClientTest, ARefusedConnectionIsNotRetried) {
  // Bound and not listening: connections to it are refused.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  SenderConfig sender;
  sender.backoff = 10s;  // a retry would hold Teardown until close_timeout
  sender.close_timeout = 5s;
  auto client = MustNew(
      BaseConfig(), Settings("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port))), sender);
  client->Track("e", {});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(client->Teardown(base::Context::Background()).ok());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  close(fd);
}

TEST(AnalyticsSenderTest, AFullQueueDropsAndCounts) {
  CaptureServer server;
  SenderConfig config = Fast();
  config.endpoint = server.url() + "/";
  config.write_key = kWriteKey;
  config.batch_size = 10;
  config.flush_interval = 10min;
  config.queue_capacity = 2;
  auto sender = Sender::New(config);
  ASSERT_TRUE(sender.ok()) << sender.error().Message();
  for (const char* name : {"a", "b"}) {
    Message m;
    m.event = name;
    EXPECT_TRUE((*sender)->Enqueue(m).ok());
  }
  Message m;
  m.event = "c";
  EXPECT_EQ((*sender)->Enqueue(m).Message(), "analytics queue is full: event dropped");
  EXPECT_EQ((*sender)->Dropped(), 1u);
  EXPECT_TRUE((*sender)->Close().ok());
  EXPECT_EQ((*sender)->Enqueue(m).Message(), "analytics sender is closed");
  const auto events = server.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(server.seen()[0].target, "/v1/batch");
}

TEST(AnalyticsSenderTest, EncodesValuesAndLetsAGivenInstanceIdWin) {
  Message m;
  m.event = "e";
  m.anonymous_id = "anon";
  m.context_instance_id = "own";
  m.message_id = "id";
  m.timestamp = std::chrono::system_clock::time_point(1781617080123ms);
  m.properties = {{"contextInstanceId", "given"},
                  {"d", 1.5},
                  {"nan", std::nan("")},
                  {"t", std::chrono::nanoseconds(42)},
                  {"u", uint64_t{18446744073709551615u}},
                  {"bad", std::string("a\xff")}};
  EXPECT_EQ(EncodeBatch({m}, std::chrono::system_clock::time_point(1781617081000ms)),
            R"({"batch":[{"type":"track","event":"e","anonymousId":"anon","properties":)"
            R"({"contextInstanceId":"given","bad":"a)"
            "\xef\xbf\xbd"  // U+FFFD for the byte that is not UTF-8
            R"(","d":1.5,"nan":null,"t":42,)"
            R"("u":18446744073709551615},"integrations":{"Amplitude":true},)"
            R"("timestamp":"2026-06-16T13:38:00.123Z","messageId":"id"}],)"
            R"("sentAt":"2026-06-16T13:38:01.000Z"})");
}

}  // namespace
}  // namespace analytics
