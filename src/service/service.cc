#include "service/service.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>

#include "base/json.h"
#include "console/logger.h"

namespace service {
namespace {

using nlohmann::json;

}  // namespace

const base::Error kErrUnauthorized = base::NewWarningSentinel("unauthorized");
const base::Error kErrBadRequest = base::NewWarningSentinel("bad request");
const base::Error kErrNotFound = base::NewWarningSentinel("not found");
const base::Error kErrTooManyRequests = base::NewWarningSentinel("too many requests");
const base::Error kErrInternalServerError = base::Error::New("internal server error");
const base::Error kErrUnexpected = base::Error::New("unexpected error");

namespace {

// ---- reading: shared ---------------------------------------------------------------------------
//
// Decoding follows the service's own JSON rules: unknown keys are skipped, null leaves a field as
// it was, and a value of the wrong type is an error that names the field. nlohmann's from_json
// hooks report errors by throwing; the decoders that call them catch at the call.

constexpr std::string_view kImpactData = "impact analysis data";

std::string Describe(const json& j) {
  switch (j.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return j.get<bool>() ? "true" : "false";
    case json::value_t::string:
      return "a string";
    case json::value_t::array:
      return "an array";
    case json::value_t::object:
      return "an object";
    case json::value_t::binary:
      return "binary data";
    default:
      return j.dump();  // numbers as written
  }
}

std::string WrongTypeText(std::string_view where, std::string_view want, std::string_view found) {
  return fmt::format("{}: expected {}, found {}", where, want, found);
}

[[noreturn]] void ThrowWrongType(const json& j, std::string_view where, std::string_view want) {
  throw json::type_error::create(302, WrongTypeText(where, want, Describe(j)), &j);
}

void ReadString(const json& j, std::string_view where, std::string& out) {
  if (j.is_null()) return;
  if (!j.is_string()) ThrowWrongType(j, where, "a string");
  out = j.get<std::string>();
}

void ReadInt(const json& j, std::string_view where, int64_t& out) {
  if (j.is_null()) return;
  if (j.is_number_unsigned()) {
    if (j.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      ThrowWrongType(j, where, "an integer");
    }
    out = static_cast<int64_t>(j.get<uint64_t>());
    return;
  }
  if (!j.is_number_integer()) ThrowWrongType(j, where, "an integer");
  out = j.get<int64_t>();
}

// Calls each(key, value) for the members of an object; nothing for null.
template <typename Each>
void ForMembers(const json& j, std::string_view where, Each&& each) {
  if (j.is_null()) return;
  if (!j.is_object()) ThrowWrongType(j, where, "an object");
  for (const auto& [k, v] : j.items()) each(k, v);
}

// Calls each(index, value) for the items of an array; nothing for null.
template <typename Each>
void ForItems(const json& j, std::string_view where, Each&& each) {
  if (j.is_null()) return;
  if (!j.is_array()) ThrowWrongType(j, where, "an array");
  for (size_t i = 0; i < j.size(); ++i) each(i, j[i]);
}

void ReadStrings(const json& j, std::string_view where, std::vector<std::string>& out) {
  if (j.is_null()) return;
  out.clear();
  ForItems(j, where, [&](size_t i, const json& v) {
    std::string s;
    ReadString(v, fmt::format("{}[{}]", where, i), s);
    out.push_back(std::move(s));
  });
}

void ReadFileRecord(const json& j, const std::string& where, File& v) {
  ForMembers(j, where, [&](const std::string& k, const json& s) {
    if (k == "path") ReadString(s, fmt::format("\"path\" of {}", where), v.path);
    if (k == "hash") ReadString(s, fmt::format("\"hash\" of {}", where), v.hash);
  });
}

void ReadChangeFile(const json& j, const std::string& where, ChangeFile& v) {
  ForMembers(j, where, [&](const std::string& k, const json& s) {
    if (k == "path") ReadString(s, where + ".path", v.path);
    if (k == "hash") ReadString(s, where + ".hash", v.hash);
  });
}

void ReadReplaceEdge(const json& j, const std::string& where, ReplaceEdge& v) {
  ForMembers(j, where, [&](const std::string& k, const json& s) {
    if (k == "test_atom") ReadString(s, where + ".test_atom", v.test_atom);
    if (k == "files") ReadStrings(s, where + ".files", v.files);
  });
}

// A list written as null when empty, as the service expects for sets.
template <typename T>
json ListOrNull(const std::vector<T>& items) {
  if (items.empty()) return nullptr;
  return items;
}

// ---- reading: impact data, streamed ------------------------------------------------------------

// Reads an impact analysis answer as the parser goes: the answer holds a file record per source
// file and an identifier per edge, and a document of it would cost several times the data. Same
// rules and messages as from_json.
class ImpactReader final : public nlohmann::json_sax<json> {
 public:
  explicit ImpactReader(ImpactAnalysisResponse* out) : out_(out) {}

  const std::string& error() const { return error_; }

  bool null() override {
    if (skip_ > 0) return Skipped();
    switch (at_) {
      case At::kTop:
        at_ = At::kDone;
        return true;
      case At::kVersion:
      case At::kFiles:
      case At::kEdges:
        at_ = At::kTopKeys;
        return true;
      case At::kFileValue:
        out_->files[key_] = File{};
        at_ = At::kFilesKeys;
        return true;
      case At::kPath:
      case At::kHash:
        at_ = At::kFileKeys;
        return true;
      case At::kEdgeValue:
        out_->edges[key_].clear();
        at_ = At::kEdgesKeys;
        return true;
      default:
        return Wrong("null");
    }
  }
  bool boolean(bool v) override {
    if (skip_ > 0) return Skipped();
    return Wrong(v ? "true" : "false");
  }
  bool number_integer(json::number_integer_t v) override {
    if (skip_ > 0) return Skipped();
    if (at_ != At::kVersion) return Wrong(std::to_string(v));
    out_->version = v;
    at_ = At::kTopKeys;
    return true;
  }
  bool number_unsigned(json::number_unsigned_t v) override {
    if (skip_ > 0) return Skipped();
    if (at_ != At::kVersion || v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return Wrong(std::to_string(v));
    }
    out_->version = static_cast<int64_t>(v);
    at_ = At::kTopKeys;
    return true;
  }
  bool number_float(json::number_float_t, const std::string& text) override {
    if (skip_ > 0) return Skipped();
    return Wrong(text);
  }
  bool string(std::string& v) override {
    if (skip_ > 0) return Skipped();
    switch (at_) {
      case At::kEdgeItems:
        edge_->push_back(std::move(v));
        return true;
      case At::kPath:
        file_.path = std::move(v);
        at_ = At::kFileKeys;
        return true;
      case At::kHash:
        file_.hash = std::move(v);
        at_ = At::kFileKeys;
        return true;
      default:
        return Wrong("a string");
    }
  }
  bool binary(json::binary_t&) override { return Wrong("binary data"); }

  bool start_object(std::size_t) override {
    if (skip_ > 0) return Enter();
    switch (at_) {
      case At::kTop:
        at_ = At::kTopKeys;
        return true;
      case At::kFiles:
        at_ = At::kFilesKeys;
        return true;
      case At::kEdges:
        at_ = At::kEdgesKeys;
        return true;
      case At::kFileValue:
        file_ = File{};
        at_ = At::kFileKeys;
        return true;
      default:
        return Wrong("an object");
    }
  }
  bool key(std::string& k) override {
    if (skip_ > 0) return true;
    switch (at_) {
      case At::kTopKeys:
        at_ = k == "version" ? At::kVersion
              : k == "files" ? At::kFiles
              : k == "edges" ? At::kEdges
                             : Skip(At::kTopKeys);
        return true;
      case At::kFilesKeys:
      case At::kEdgesKeys:
        key_ = std::move(k);
        at_ = at_ == At::kFilesKeys ? At::kFileValue : At::kEdgeValue;
        return true;
      case At::kFileKeys:
        at_ = k == "path" ? At::kPath : k == "hash" ? At::kHash : Skip(At::kFileKeys);
        return true;
      default:
        return true;  // keys come only inside objects entered above
    }
  }
  bool end_object() override {
    if (skip_ > 0) return Leave();
    switch (at_) {
      case At::kTopKeys:
        at_ = At::kDone;
        return true;
      case At::kFilesKeys:
      case At::kEdgesKeys:
        at_ = At::kTopKeys;
        return true;
      case At::kFileKeys:
        out_->files[key_] = std::move(file_);
        at_ = At::kFilesKeys;
        return true;
      default:
        return true;
    }
  }
  bool start_array(std::size_t) override {
    if (skip_ > 0) return Enter();
    if (at_ != At::kEdgeValue) return Wrong("an array");
    edge_ = &out_->edges[key_];
    edge_->clear();
    at_ = At::kEdgeItems;
    return true;
  }
  bool end_array() override {
    if (skip_ > 0) return Leave();
    at_ = At::kEdgesKeys;
    return true;
  }
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    error_ = base::JsonErrorText(ex.what());
    return false;
  }

 private:
  // The value or key expected next.
  enum class At {
    kTop,
    kTopKeys,
    kVersion,
    kFiles,
    kFilesKeys,
    kFileValue,
    kFileKeys,
    kPath,
    kHash,
    kEdges,
    kEdgesKeys,
    kEdgeValue,
    kEdgeItems,
    kDone,
  };

  // The value of an unknown key is skipped; skip_ counts the open arrays and objects in it.
  At Skip(At after) {
    skip_ = 1;
    skip_return_ = after;
    return at_;
  }
  bool Skipped() {
    if (skip_ == 1) EndSkip();
    return true;
  }
  bool Enter() {
    ++skip_;
    return true;
  }
  bool Leave() {
    if (--skip_ == 1) EndSkip();
    return true;
  }
  void EndSkip() {
    skip_ = 0;
    at_ = skip_return_;
  }

  bool Wrong(std::string_view found) {
    error_ = WrongTypeText(Where(), Want(), found);
    return false;
  }
  std::string Where() const {
    switch (at_) {
      case At::kVersion:
        return "\"version\"";
      case At::kFiles:
        return "\"files\"";
      case At::kEdges:
        return "\"edges\"";
      case At::kFileValue:
        return fmt::format("file \"{}\"", key_);
      case At::kPath:
        return fmt::format("\"path\" of file \"{}\"", key_);
      case At::kHash:
        return fmt::format("\"hash\" of file \"{}\"", key_);
      case At::kEdgeValue:
      case At::kEdgeItems:
        return fmt::format("edges of test atom \"{}\"", key_);
      default:
        return std::string(kImpactData);
    }
  }
  std::string_view Want() const {
    switch (at_) {
      case At::kVersion:
        return "an integer";
      case At::kPath:
      case At::kHash:
        return "a string";
      case At::kEdgeValue:
        return "an array";
      case At::kEdgeItems:
        return "file identifiers as strings";
      default:
        return "an object";
    }
  }

  ImpactAnalysisResponse* out_;
  At at_ = At::kTop;
  int skip_ = 0;
  At skip_return_ = At::kTop;
  std::string key_;  // the file identifier or atom being read
  File file_;
  std::vector<std::string>* edge_ = nullptr;
  std::string error_;
};

// The body of a 400 answer.
struct ErrorResponse {
  std::string message;
};

void from_json(const json& j, ErrorResponse& v) {
  ForMembers(j, "error response", [&](const std::string& k, const json& s) {
    if (k == "message") ReadString(s, "\"message\"", v.message);
  });
}

// The translation of reads and writes alike but for a 404, which becomes not_found: a read finds
// nothing, a write should never see one.
base::Error MapErrors(const base::Error& err, const std::string& message,
                      const base::Error& not_found) {
  if (!err) return nullptr;
  // The run was cancelled (a signal): say so rather than blame the service.
  if (base::Is(err, base::kCanceled)) return base::kCanceled;
  if (httpclient::HasStatusCode(err, {401})) return kErrUnauthorized;
  if (httpclient::HasStatusCode(err, {400})) return base::Errorf("{}: {}", kErrBadRequest, message);
  if (httpclient::HasStatusCode(err, {404})) return not_found;
  if (httpclient::HasStatusCode(err, {429})) return kErrTooManyRequests;
  return kErrInternalServerError;
}

}  // namespace

// ---- wire records ------------------------------------------------------------------------------

void to_json(json& j, const File& v) { j = json{{"path", v.path}, {"hash", v.hash}}; }
void from_json(const json& j, File& v) { ReadFileRecord(j, "file", v); }

void to_json(json& j, const ImpactAnalysisResponse& v) {
  j = json{{"version", v.version}, {"files", v.files}, {"edges", v.edges}};
}
void from_json(const json& j, ImpactAnalysisResponse& v) {
  ForMembers(j, kImpactData, [&](const std::string& k, const json& s) {
    if (k == "version") {
      ReadInt(s, "\"version\"", v.version);
    } else if (k == "files") {
      ForMembers(s, "\"files\"", [&](const std::string& id, const json& f) {
        File file;
        ReadFileRecord(f, fmt::format("file \"{}\"", id), file);
        v.files[id] = std::move(file);
      });
    } else if (k == "edges") {
      ForMembers(s, "\"edges\"", [&](const std::string& atom, const json& ids) {
        const std::string where = fmt::format("edges of test atom \"{}\"", atom);
        std::vector<std::string>& edge = v.edges[atom];
        edge.clear();
        ForItems(ids, where, [&](size_t, const json& id) {
          if (!id.is_string()) ThrowWrongType(id, where, "file identifiers as strings");
          edge.push_back(id.get<std::string>());
        });
      });
    }
  });
}

void to_json(json& j, const ChangeFile& v) { j = json{{"path", v.path}, {"hash", v.hash}}; }
void from_json(const json& j, ChangeFile& v) { ReadChangeFile(j, "change file", v); }

void to_json(json& j, const ReplaceEdge& v) {
  j = json{{"test_atom", v.test_atom}, {"files", v.files}};
}
void from_json(const json& j, ReplaceEdge& v) { ReadReplaceEdge(j, "replace edge", v); }

void to_json(json& j, const PatchImpactAnalysis& v) {
  j = json{{"key", v.key},
           {"version", v.version},
           {"change_files", ListOrNull(v.change_files)},
           {"remove_files", v.remove_files ? json(*v.remove_files) : json(nullptr)},
           {"replace_edges", v.replace_edges ? json(*v.replace_edges) : json(nullptr)}};
}
void from_json(const json& j, PatchImpactAnalysis& v) {
  ForMembers(j, "patch", [&](const std::string& k, const json& s) {
    if (k == "key") {
      ReadString(s, "\"key\"", v.key);
    } else if (k == "version") {
      ReadInt(s, "\"version\"", v.version);
    } else if (k == "change_files") {
      if (s.is_null()) return;
      v.change_files.clear();
      ForItems(s, "\"change_files\"", [&](size_t i, const json& f) {
        ChangeFile file;
        ReadChangeFile(f, fmt::format("\"change_files\"[{}]", i), file);
        v.change_files.push_back(std::move(file));
      });
    } else if (k == "remove_files") {
      if (s.is_null()) return;
      v.remove_files.emplace();
      ReadStrings(s, "\"remove_files\"", *v.remove_files);
    } else if (k == "replace_edges") {
      if (s.is_null()) return;
      v.replace_edges.emplace();
      ForItems(s, "\"replace_edges\"", [&](size_t i, const json& e) {
        ReplaceEdge edge;
        ReadReplaceEdge(e, fmt::format("\"replace_edges\"[{}]", i), edge);
        v.replace_edges->push_back(std::move(edge));
      });
    }
  });
}

void to_json(json& j, const SelectionDataFile& v) { j = json{{"hash", v.hash}}; }
void from_json(const json& j, SelectionDataFile& v) {
  ForMembers(j, "selection data file", [&](const std::string& k, const json& s) {
    if (k == "hash") ReadString(s, "\"hash\"", v.hash);
  });
}

void to_json(json& j, const TestResult& v) { j = json{{"result", v.result}}; }
void from_json(const json& j, TestResult& v) {
  ForMembers(j, "test result", [&](const std::string& k, const json& s) {
    if (k == "result") ReadString(s, "\"result\"", v.result);
  });
}

void to_json(json& j, const SelectionData& v) {
  j = json{{"version", v.version}, {"files", v.files}, {"test_atoms", v.test_atoms}};
}
void from_json(const json& j, SelectionData& v) {
  ForMembers(j, "selection data", [&](const std::string& k, const json& s) {
    if (k == "version") {
      ReadInt(s, "\"version\"", v.version);
    } else if (k == "files") {
      ForMembers(s, "\"files\"", [&](const std::string& path, const json& f) {
        SelectionDataFile file;
        ForMembers(f, fmt::format("file \"{}\"", path), [&](const std::string& fk, const json& h) {
          if (fk == "hash") ReadString(h, fmt::format("\"hash\" of file \"{}\"", path), file.hash);
        });
        v.files[path] = std::move(file);
      });
    } else if (k == "test_atoms") {
      ForMembers(s, "\"test_atoms\"", [&](const std::string& atom, const json& r) {
        TestResult result;
        const std::string where = fmt::format("test atom \"{}\"", atom);
        ForMembers(r, where, [&](const std::string& rk, const json& t) {
          if (rk == "result") ReadString(t, "\"result\" of " + where, result.result);
        });
        v.test_atoms[atom] = std::move(result);
      });
    }
  });
}

httpclient::DecoderFunc NewImpactAnalysisDecoder(ImpactAnalysisResponse* target) {
  return [target](std::string_view body) -> base::Error {
    ImpactAnalysisResponse out;
    ImpactReader reader(&out);
    bool ok = false;
    try {
      // One value, as every decoder of an answer reads: what follows it is not looked at.
      ok = json::sax_parse(body.begin(), body.end(), &reader, json::input_format_t::json,
                           /*strict=*/false);
    } catch (const json::exception& e) {
      return base::Errorf("failed to unmarshal: {}",
                          base::Error::New(base::JsonErrorText(e.what())));
    }
    if (!ok) return base::Errorf("failed to unmarshal: {}", base::Error::New(reader.error()));
    *target = std::move(out);
    return nullptr;
  };
}

// ---- the client --------------------------------------------------------------------------------

httpclient::Config TarnwickClient::DefaultConfig(std::string base_url, std::string token) {
  httpclient::Config config;
  config.name = "test-suite-subcommand";
  config.base_url = std::move(base_url);
  config.auth_header = "Tarnwick-Token";
  config.auth_token = std::move(token);
  config.accept_type = "application/json; charset=utf-8";
  config.user_agent = "test-suite-subcommand";
  config.back_off_max_elapsed_time = std::chrono::seconds(60);
  config.max_connections_per_host = 50;
  return config;
}

std::shared_ptr<TarnwickClient> TarnwickClient::New(const base::Context& ctx, std::string base_url,
                                                    std::string token, base::Uuid project_id) {
  return std::make_shared<TarnwickClient>(
      httpclient::Client::New(ctx, DefaultConfig(std::move(base_url), std::move(token))),
      project_id);
}

base::Result<ImpactAnalysisResponse> TarnwickClient::LatestImpactAnalysis(const base::Context& ctx,
                                                                          const std::string& key) {
  ImpactAnalysisResponse response;
  ErrorResponse failure;
  base::Error err = client_->Call(
      ctx,
      httpclient::NewRequest("GET", kImpactAnalysisRoute,
                             {
                                 httpclient::RouteParams({project_id_.ToString()}),
                                 httpclient::QueryParam("key", key),
                                 httpclient::Decoder(200, NewImpactAnalysisDecoder(&response)),
                                 httpclient::Decoder(400, httpclient::NewJSONDecoder(&failure)),
                             }));
  if (err) {
    // The translation keeps only the kind of failure; with --verbose the cause can be seen.
    console::Default().Debugf("Fetching impact analysis data failed: {}", err.Message());
    return base::Errorf("failed to fetch impact analysis data: {}",
                        MapReadErrors(err, failure.message));
  }
  return response;
}

base::Error TarnwickClient::PatchImpactAnalysis(const base::Context& ctx,
                                                const service::PatchImpactAnalysis& patch) {
  ErrorResponse failure;
  base::Error err = client_->Call(
      ctx,
      httpclient::NewRequest("PATCH", kImpactAnalysisRoute,
                             {
                                 httpclient::RouteParams({project_id_.ToString()}),
                                 httpclient::Body(patch),
                                 httpclient::Decoder(400, httpclient::NewJSONDecoder(&failure)),
                             }));
  if (err) {
    console::Default().Debugf("Uploading impact analysis data failed: {}", err.Message());
    return base::Errorf("failed to upload impact analysis data: {}",
                        MapWriteErrors(err, failure.message));
  }
  return nullptr;
}

base::Result<std::vector<TestAtom>> TarnwickClient::DynamicTestAtoms(const base::Context&,
                                                                     const Queue&, const Job&,
                                                                     const TestAtomsRequest&) {
  return base::Error::New("client does not support dynamic test atoms");
}

base::Error TarnwickClient::QueueTests(const base::Context&, const Queue&,
                                       const std::vector<WeightedTestAtom>&) {
  return base::Error::New("client does not support queueing tests");
}

base::Result<service::SelectionData> TarnwickClient::SelectionData(const base::Context&,
                                                                   const std::string&) {
  return base::Error::New("client does not support fetching selection data");
}

base::Error TarnwickClient::StoreSelectionData(const base::Context&, const std::string&,
                                               const service::SelectionData&) {
  return base::Error::New("client does not support storing selection data");
}

base::Result<std::vector<TestAtom>> TarnwickClient::TestAtoms(const base::Context&, const Queue&,
                                                              const TestAtomsRequest&) {
  return base::Error::New("client does not support fetching tests");
}

base::Error MapReadErrors(const base::Error& err, const std::string& message) {
  return MapErrors(err, message, kErrNotFound);
}

base::Error MapWriteErrors(const base::Error& err, const std::string& message) {
  return MapErrors(err, message, kErrUnexpected);
}

}  // namespace service
