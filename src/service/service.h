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
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/context.h"
#include "base/error.h"
#include "base/uuid.h"
#include "httpclient/httpclient.h"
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

struct File {
  std::string path;  // "path"
  std::string hash;  // "hash"
  friend bool operator==(const File&, const File&) = default;
};

struct ImpactAnalysisResponse {
  int64_t version = 0;                                    // "version"
  std::map<std::string, File> files;                      // "files": file id → file
  std::map<std::string, std::vector<std::string>> edges;  // "edges": atom → file ids
  bool Empty() const { return files.empty(); }
  friend bool operator==(const ImpactAnalysisResponse&, const ImpactAnalysisResponse&) = default;
};

struct ChangeFile {
  std::string path;  // "path"
  std::string hash;  // "hash"
  friend bool operator==(const ChangeFile&, const ChangeFile&) = default;
};

struct ReplaceEdge {
  std::string test_atom;           // "test_atom"
  std::vector<std::string> files;  // "files"
  friend bool operator==(const ReplaceEdge&, const ReplaceEdge&) = default;
};

struct PatchImpactAnalysis {
  std::string key;                                         // "key"
  int64_t version = 0;                                     // "version"
  std::vector<ChangeFile> change_files;                    // "change_files" (no duplicates)
  std::optional<std::vector<std::string>> remove_files;    // "remove_files"; null when absent
  std::optional<std::vector<ReplaceEdge>> replace_edges;   // "replace_edges"; null when absent
  friend bool operator==(const PatchImpactAnalysis&, const PatchImpactAnalysis&) = default;
};

struct SelectionDataFile {
  std::string hash;  // "hash"
  friend bool operator==(const SelectionDataFile&, const SelectionDataFile&) = default;
};

struct TestResult {
  std::string result;  // "result"
  friend bool operator==(const TestResult&, const TestResult&) = default;
};

struct SelectionData {
  int64_t version = 0;                              // "version"
  std::map<std::string, SelectionDataFile> files;   // "files": path → file
  std::map<std::string, TestResult> test_atoms;     // "test_atoms": atom → result
  friend bool operator==(const SelectionData&, const SelectionData&) = default;
};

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

void to_json(nlohmann::json& j, const File& v);
void from_json(const nlohmann::json& j, File& v);
void to_json(nlohmann::json& j, const ImpactAnalysisResponse& v);
void from_json(const nlohmann::json& j, ImpactAnalysisResponse& v);
void to_json(nlohmann::json& j, const ChangeFile& v);
void from_json(const nlohmann::json& j, ChangeFile& v);
void to_json(nlohmann::json& j, const ReplaceEdge& v);
void from_json(const nlohmann::json& j, ReplaceEdge& v);
void to_json(nlohmann::json& j, const PatchImpactAnalysis& v);
void from_json(const nlohmann::json& j, PatchImpactAnalysis& v);
void to_json(nlohmann::json& j, const SelectionDataFile& v);
void from_json(const nlohmann::json& j, SelectionDataFile& v);
void to_json(nlohmann::json& j, const TestResult& v);
void from_json(const nlohmann::json& j, TestResult& v);
void to_json(nlohmann::json& j, const SelectionData& v);
void from_json(const nlohmann::json& j, SelectionData& v);

// Decodes an impact analysis answer straight into *target, without a JSON document in between
// (the answer can run to tens of megabytes). Same rules as from_json; like
// httpclient::NewJSONDecoder it reads the first JSON value and ignores what follows. *target is
// replaced only on success. Errors read "failed to unmarshal: <cause>".
httpclient::DecoderFunc NewImpactAnalysisDecoder(ImpactAnalysisResponse* target);

// ---- the interface the impact stores use -----------------------------------------------------

class RemoteService {
 public:
  virtual ~RemoteService() = default;

  virtual base::Result<std::vector<TestAtom>> DynamicTestAtoms(const base::Context& ctx,
                                                               const Queue& queue, const Job& job,
                                                               const TestAtomsRequest& request) = 0;
  // The latest impact data stored under the key; an error that Is kErrNotFound when none is.
  virtual base::Result<ImpactAnalysisResponse> LatestImpactAnalysis(const base::Context& ctx,
                                                                    const std::string& key) = 0;
  virtual base::Error PatchImpactAnalysis(const base::Context& ctx,
                                          const service::PatchImpactAnalysis& patch) = 0;
  virtual base::Error QueueTests(const base::Context& ctx, const Queue& queue,
                                 const std::vector<WeightedTestAtom>& atoms) = 0;
  virtual base::Result<service::SelectionData> SelectionData(const base::Context& ctx,
                                                             const std::string& key) = 0;
  virtual base::Error StoreSelectionData(const base::Context& ctx, const std::string& key,
                                         const service::SelectionData& data) = 0;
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
  base::Result<ImpactAnalysisResponse> LatestImpactAnalysis(const base::Context& ctx,
                                                            const std::string& key) override;
  // PATCH <route> with the patch as JSON. Errors read
  // "failed to upload impact analysis data: <translated>".
  base::Error PatchImpactAnalysis(const base::Context& ctx,
                                  const service::PatchImpactAnalysis& patch) override;
  base::Error QueueTests(const base::Context& ctx, const Queue& queue,
                         const std::vector<WeightedTestAtom>& atoms) override;
  base::Result<service::SelectionData> SelectionData(const base::Context& ctx,
                                                     const std::string& key) override;
  base::Error StoreSelectionData(const base::Context& ctx, const std::string& key,
                                 const service::SelectionData& data) override;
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
