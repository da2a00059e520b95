#include "analytics/client.h"

#include <utility>

#include "analytics/sender.h"
#include "analytics/settings.h"
#include "base/utf8.h"
#include "console/logger.h"

namespace analytics {

namespace {

constexpr size_t kMaxTextLength = 250;

class EventClient : public Client {
 public:
  EventClient(std::unique_ptr<Sender> sender, std::string instance_id, std::string anonymous_id,
              Properties defaults)
      : sender_(std::move(sender)),
        instance_id_(std::move(instance_id)),
        anonymous_id_(std::move(anonymous_id)),
        defaults_(std::move(defaults)) {}

  void SetProperty(const Properties& properties) override {
    for (const auto& [k, v] : properties) temporary_.insert_or_assign(k, v);
  }

  void Track(std::string_view event, const Properties& properties) override {
    Message m;
    m.event = std::string(event);
    m.anonymous_id = anonymous_id_;
    m.context_instance_id = instance_id_;
    m.timestamp = std::chrono::system_clock::now();
    m.properties = defaults_;
    for (const auto& [k, v] : temporary_) m.properties.insert_or_assign(k, v);
    for (const auto& [k, v] : properties) m.properties.insert_or_assign(k, v);
    for (auto& [k, v] : m.properties) {
      // Long texts such as the run command stay small; counted in characters, not bytes.
      if (const auto* s = v.Get<std::string>(); s && base::RuneCount(*s) > kMaxTextLength) {
        v = base::Value(base::CutRunes(*s, kMaxTextLength));
      }
    }
    temporary_.clear();
    auto id = base::Uuid::NewRandom();
    if (!id.ok()) {
      console::Logger().Debugf("analytics: event {} not sent: {}", event, id.error());
      return;
    }
    m.message_id = id->ToString();
    if (base::Error err = sender_->Enqueue(std::move(m))) {
      // The process-wide error reporter has no token: a debug line is all it can do.
      console::Logger().Debugf("analytics: event {} not sent: {}", event, err);
    }
  }

  base::Error Teardown(const base::Context&) override { return sender_->Close(); }

  bool Enabled() const override { return true; }

 private:
  std::unique_ptr<Sender> sender_;
  const std::string instance_id_;
  const std::string anonymous_id_;
  const Properties defaults_;
  Properties temporary_;
};

Properties DefaultProperties(const Config& c) {
  Properties p{{"team_name", "larkspire"},
               {"sender", "subcommand"},
               {"action", "executed"},
               {"app_name", "testsuite"},
               {"app_version", c.version}};
  if (!c.testsuite_name.empty()) p.emplace("testsuite_name", c.testsuite_name);
  if (!c.branch.empty()) {
    p.emplace("branch", c.branch);
    p.emplace("default_branch", c.default_branch);
  }
  if (!c.organization_id.IsNil()) p.emplace("organization_id", c.organization_id.ToString());
  if (!c.project_id.IsNil()) p.emplace("project_id", c.project_id.ToString());
  if (!c.pipeline_id.IsNil()) p.emplace("pipeline_id", c.pipeline_id.ToString());
  if (!c.job_id.IsNil()) {
    p.emplace("job_id", c.job_id.ToString());
    p.emplace("task_index", c.task_index);
  }
  return p;
}

base::Result<std::unique_ptr<Sender>> NewEventSender(const Config& config,
                                                     const BuildSettings& settings,
                                                     SenderConfig sender) {
  sender.endpoint = config.endpoint.empty() ? settings.endpoint : config.endpoint;
  sender.write_key = settings.write_key;
  sender.batch_size = config.batch_size;
  auto s = Sender::New(std::move(sender));
  if (!s.ok()) return base::Errorf("failed to create event service client: {}", s.error());
  return s;
}

}  // namespace

Created NewWith(const Config& config, const BuildSettings& settings, SenderConfig sender) {
  auto disabled = std::make_shared<DisabledClient>();
  if (config.version == "dev") {
    return {disabled, base::Error::New("analytics client is not supported in dev mode")};
  }
  if (settings.write_key.empty()) return {disabled, nullptr};
  auto fail = [&](const base::Error& err) -> Created {
    return {disabled, base::Errorf("failed to create analytics client: {}", err)};
  };
  auto anonymous = base::Uuid::Parse(settings.anonymous_id);
  if (!anonymous.ok()) return fail(base::Errorf("invalid anonymous id: {}", anonymous.error()));
  auto instance = base::Uuid::NewRandom();
  if (!instance.ok()) return fail(instance.error());
  auto s = NewEventSender(config, settings, std::move(sender));
  if (!s.ok()) return fail(s.error());
  return {std::make_shared<EventClient>(std::move(*s), instance->ToString(), anonymous->ToString(),
                                        DefaultProperties(config)),
          nullptr};
}

Created New(const Config& config) { return NewWith(config, CompiledSettings(), SenderConfig{}); }

}  // namespace analytics
