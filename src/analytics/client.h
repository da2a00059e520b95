// The usage analytics client as the rest of the program sees it: default properties describe
// the process, properties added while a run goes on are merged into the next event only, and
// events are delivered in the background so that analytics never slows or fails a run.
//
// Build settings (CMake cache variables, compiled into settings.cc):
//   TARNWICK_ANALYTICS_WRITE_KEY    write key, the basic-auth user of each request; default empty,
//                                   which disables analytics
//   TARNWICK_ANALYTICS_ENDPOINT     the event service's address; batches go to <endpoint>/v1/batch
//   TARNWICK_ANALYTICS_ANONYMOUS_ID the anonymous user id of every event (a fixed UUID)
//   TT_ANALYTICS_ENDPOINT_OVERRIDE  option, default OFF; when ON (test builds only) a non-empty
//                                   environment variable TARNWICK_ANALYTICS_ENDPOINT replaces the
//                                   endpoint at run time
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/uuid.h"
#include "observability/observability.h"

namespace analytics {

// Property names and values of analytics events.
using Properties = observability::Fields;

class Client {
 public:
  virtual ~Client() = default;
  // Merges properties into those of the next event (a name already set takes the new value).
  virtual void SetProperty(const Properties& properties) = 0;
  // Queues one event with the default, temporary and given properties (later ones win); text
  // values are cut to 250 characters. Never waits for the network.
  virtual void Track(std::string_view /*event*/, const Properties& /*properties*/) {}
  // Delivers what is queued (bounded in time) and stops the sender; the close error.
  virtual base::Error Teardown(const base::Context& /*ctx*/) { return nullptr; }
  // False for a client that sends nothing.
  virtual bool Enabled() const { return false; }
};

// The client used when analytics is disabled: every operation does nothing.
class DisabledClient : public Client {
 public:
  void SetProperty(const Properties&) override {}
};

// What start-up knows of the process.
struct Config {
  std::string endpoint;  // empty: the build setting TARNWICK_ANALYTICS_ENDPOINT
  int batch_size = 1;
  std::string version;  // "dev" disables analytics
  std::string branch;   // empty leaves the branch properties out
  bool default_branch = false;
  base::Uuid organization_id;  // the zero UUID leaves each of these out
  base::Uuid project_id;
  base::Uuid pipeline_id;
  base::Uuid job_id;
  std::string testsuite_name;  // empty leaves it out
  uint64_t task_index = 0;
};

// Always a usable client; err says why it is disabled ("analytics client is not supported in dev
// mode", "failed to create analytics client: ..."). An empty write key (the build setting
// TARNWICK_ANALYTICS_WRITE_KEY) disables it without an error.
struct Created {
  std::shared_ptr<Client> client;
  base::Error err;
};
Created New(const Config& config);

}  // namespace analytics
