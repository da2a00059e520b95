// The client of the platform's remote service for test suites: stores and fetches a project's
// impact data over HTTP and translates the service's error answers into a few errors callers can
// recognise with base::Is (kErrNotFound and the rest, through any wrapping).
//
//   auto client = service::TarnwickClient::New(ctx, base_url, token, project_id);
//   auto latest = client->LatestImpactAnalysis(ctx, "default");
//   if (!latest.ok() && base::Is(latest.error(), service::kErrNotFound)) ...  // nothing stored
//
// Queue-based distribution and remote selection state are part of the interface, but this client
// answers them with a fixed "not supported" error: only impact data is kept remotely.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/uuid.h"
#include "httpclient/httpclient.h"
#include "impact/data.h"
#include "impact/patch.h"
#include "service/queueid.h"

namespace service {

// The translated errors. The first four are warnings (observability::IsWarning).
extern const base::Error kErrUnauthorized;        // "unauthorized"
extern const base::Error kErrBadRequest;          // "bad request"
extern const base::Error kErrNotFound;            // "not found"
extern const base::Error kErrTooManyRequests;     // "too many requests"
extern const base::Error kErrInternalServerError; // "internal server error"
extern const base::Error kErrUnexpected;          // "unexpected error"

// ---- wire records (JSON keys in comments) ---------------------------------------------------
//
// Impact data, patches and selection data travel in the JSON forms of impact/json.h; these are
// the records of the queue calls.

struct TestAtom {
  std::string name;  // "name"
  friend bool operator==(const TestAtom&, const TestAtom&) = default;
};

struct WeightedTestAtom {
  std::string name;    // "name"
  int64_t weight = 0;  // "weight"
  friend bool operator==(const WeightedTestAtom&, const WeightedTestAtom&) = default;
};

// Not sent as such.
struct TestAtomsRequest {
  std::string test_suite_name;
  uint64_t batch_size = 0;
  uint64_t node_total = 0;
};

// Decodes an impact analysis answer straight into *target with the impact data codec, without a
// JSON document in between (the answer can run to tens of megabytes): the first JSON value is
// read and what follows it is ignored. *target is replaced only on success. Errors read
// "failed to unmarshal: <cause>", the whole value named "impact analysis data".
httpclient::DecoderFunc NewImpactAnalysisDecoder(impact::Data* target);

// ---- the interface the impact stores use -----------------------------------------------------

class RemoteService {
 public:
  virtual ~RemoteService() = default;

  virtual base::Result<std::vector<TestAtom>> DynamicTestAtoms(const base::Context& ctx,
                                                               const Queue& queue, const Job& job,
                                                               const TestAtomsRequest& request) = 0;
  // The latest impact data stored under the key; an error that Is kErrNotFound when none is.
  virtual base::Result<impact::Data> LatestImpactAnalysis(const base::Context& ctx,
                                                          const std::string& key) = 0;
  virtual base::Error PatchImpactAnalysis(const base::Context& ctx,
                                          const impact::PatchImpactAnalysis& patch) = 0;
  virtual base::Error QueueTests(const base::Context& ctx, const Queue& queue,
                                 const std::vector<WeightedTestAtom>& atoms) = 0;
  virtual base::Result<impact::SelectionData> SelectionData(const base::Context& ctx,
                                                            const std::string& key) = 0;
  virtual base::Error StoreSelectionData(const base::Context& ctx, const std::string& key,
                                         const impact::SelectionData& data) = 0;
  virtual base::Result<std::vector<TestAtom>> TestAtoms(const base::Context& ctx,
                                                        const Queue& queue,
                                                        const TestAtomsRequest& request) = 0;
};

// The route of the impact data of a project ("%s": the project id).
inline constexpr const char* kImpactAnalysisRoute = "/api/v2/projects/%s/impact-analysis";

class TarnwickClient final : public RemoteService {
 public:
  // The HTTP client configuration this system uses: name and user agent
  // "test-suite-subcommand", token header "Tarnwick-Token", JSON accept type, retry budget
  // 60 s, 50 connections per host; token may be empty (no token header is sent).
  static httpclient::Config DefaultConfig(std::string base_url, std::string token);

  static std::shared_ptr<TarnwickClient> New(const base::Context& ctx, std::string base_url,
                                             std::string token, base::Uuid project_id);
  // With a client of its own (tests: injected clock and back-off).
  TarnwickClient(std::shared_ptr<httpclient::Client> client, base::Uuid project_id)
      : client_(std::move(client)), project_id_(project_id) {}

  base::Result<std::vector<TestAtom>> DynamicTestAtoms(const base::Context& ctx,
                                                       const Queue& queue, const Job& job,
                                                       const TestAtomsRequest& request) override;
  // GET <route>?key=<key> (key= even when empty). Errors read
  // "failed to fetch impact analysis data: <translated>".
  base::Result<impact::Data> LatestImpactAnalysis(const base::Context& ctx,
                                                  const std::string& key) override;
  // PATCH <route> with the patch in its JSON form (impact::EncodePatch). Errors read
  // "failed to upload impact analysis data: <translated>".
  base::Error PatchImpactAnalysis(const base::Context& ctx,
                                  const impact::PatchImpactAnalysis& patch) override;
  base::Error QueueTests(const base::Context& ctx, const Queue& queue,
                         const std::vector<WeightedTestAtom>& atoms) override;
  base::Result<impact::SelectionData> SelectionData(const base::Context& ctx,
                                                    const std::string& key) override;
  base::Error StoreSelectionData(const base::Context& ctx, const std::string& key,
                                 const impact::SelectionData& data) override;
  base::Result<std::vector<TestAtom>> TestAtoms(const base::Context& ctx, const Queue& queue,
                                                const TestAtomsRequest& request) override;

  // Runs the HTTP client's gauge reporter until ctx is done.
  void Run(const base::Context& ctx) { client_->Run(ctx); }
  void Teardown() {}

 private:
  std::shared_ptr<httpclient::Client> client_;
  base::Uuid project_id_;
};

// The translation of a failed call: null stays null; then by the status of the HTTPError inside
// (401 unauthorized, 400 "bad request: <message>", 404 not found (reads) / unexpected error
// (writes), 429 too many requests), anything else internal server error. The HTTP error itself
// is not kept.
base::Error MapReadErrors(const base::Error& err, const std::string& message);
base::Error MapWriteErrors(const base::Error& err, const std::string& message);

}  // namespace service
