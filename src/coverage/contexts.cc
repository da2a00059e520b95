#include "coverage/contexts.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/json.h"
#include "coverage/reader.h"
#include "workspace/path.h"

namespace coverage::contexts {

namespace {

constexpr char kMagic[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                             'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};

// coverage.py has written schema 7 since 5.0. Another version may store lines differently: it is
// refused rather than misread.
constexpr int64_t kSchemaVersion = 7;

// Up to size bytes from the start of the file at path, and how many there were; the open or read
// error otherwise.
base::Result<size_t> ReadHead(const std::string& path, char* buf, size_t size) {
  TT_ASSIGN_OR_RETURN(std::unique_ptr<internal::ReportFile> file, internal::ReportFile::Open(path));
  size_t have = 0;
  while (have < size) {
    TT_ASSIGN_OR_RETURN(size_t got, file->Read(buf + have, size - have));
    if (got == 0) break;
    have += got;
  }
  if (base::Error err = file->Close()) return err;
  return have;
}

bool IsSqliteHead(std::string_view head) {
  return head.size() >= sizeof kMagic && std::memcmp(head.data(), kMagic, sizeof kMagic) == 0;
}

// Whether the file starts with the SQLite header; the open or read error otherwise.
base::Result<bool> StartsAsSqlite(const std::string& path) {
  char head[sizeof kMagic];
  TT_ASSIGN_OR_RETURN(size_t have, ReadHead(path, head, sizeof head));
  return IsSqliteHead(std::string_view(head, have));
}

// {"meta": {"version": ...: the platform's JSON would need an array of lines there.
bool IsJsonReportHead(std::string_view rest) {
  for (const std::string_view token : {"{", "\"meta\"", ":", "{", "\"version\""}) {
    while (!rest.empty() &&
           (rest[0] == ' ' || rest[0] == '\t' || rest[0] == '\n' || rest[0] == '\r')) {
      rest.remove_prefix(1);
    }
    if (!rest.starts_with(token)) return false;
    rest.remove_prefix(token.size());
  }
  return true;
}

base::Error Failure(const std::string& cleaned, base::Error cause) {
  return base::MakeError<ParseError>(cleaned, std::string(kTypeTarnwickCoverage), std::move(cause));
}

// A "file:" URI of the path, every byte but the unreserved ones and "/" escaped, so that "?" or
// "#" in a file name cannot add parameters or cut the path.
std::string FileUri(const std::string& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (const unsigned char c : path) {
    if (std::isalnum(c) != 0 || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  // Read-only and immutable: coverage.py has finished writing, so there is nothing to lock and
  // no journal to look for.
  uri += "?mode=ro&immutable=1";
  return uri;
}

struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StmtFinalizer {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using Db = std::unique_ptr<sqlite3, DbCloser>;
using Stmt = std::unique_ptr<sqlite3_stmt, StmtFinalizer>;

class Reader {
 public:
  explicit Reader(std::string path) : path_(std::move(path)) {}

  base::Error Open() {
    if (base::Error err = CheckHeader()) return err;
    sqlite3* raw = nullptr;
    const int rc =
        sqlite3_open_v2(FileUri(path_).c_str(), &raw,
                        SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
    db_.reset(raw);
    if (rc != SQLITE_OK) return SqliteError();
    // The file is outside input: no schema code (views, triggers) may call functions with side
    // effects, and no statement may change the file.
    sqlite3_db_config(db_.get(), SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db_.get(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    return CheckSchema();
  }

  // Runs sql (a constant: nothing from the file goes into a statement), calling row for each
  // result row.
  template <typename Row>
  base::Error Each(const char* sql, Row&& row) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db_.get(), sql, -1, &raw, nullptr) != SQLITE_OK) return SqliteError();
    Stmt stmt(raw);
    for (;;) {
      const int rc = sqlite3_step(stmt.get());
      if (rc == SQLITE_DONE) return nullptr;
      if (rc != SQLITE_ROW) return SqliteError();
      row(stmt.get());
    }
  }

  base::Error Fail(std::string text) const { return base::Error::New(std::move(text)); }

  const std::string& path() const { return path_; }

 private:
  // Opened first by ourselves, so that a missing file reads as one (base::kErrNotExist) and a
  // file of another kind is named as such rather than by SQLite's "file is not a database".
  base::Error CheckHeader() {
    TT_ASSIGN_OR_RETURN(bool sqlite, StartsAsSqlite(path_));
    if (!sqlite) {
      return Fail(fmt::format("{} is not a coverage database: it is not a SQLite file", path_));
    }
    return nullptr;
  }

  base::Error CheckSchema() {
    std::vector<std::string> tables;
    if (base::Error err =
            Each("SELECT name FROM sqlite_schema WHERE type = 'table'", [&](sqlite3_stmt* s) {
              const unsigned char* name = sqlite3_column_text(s, 0);
              if (name != nullptr) tables.emplace_back(AsChars(name));
            })) {
      return err;
    }
    for (const char* want : {"coverage_schema", "file", "context", "line_bits", "arc"}) {
      if (std::find(tables.begin(), tables.end(), want) == tables.end()) {
        return Fail(
            fmt::format("{} is not a coverage database: it has no table \"{}\"", path_, want));
      }
    }
    std::optional<int64_t> version;
    if (base::Error err = Each("SELECT version FROM coverage_schema", [&](sqlite3_stmt* s) {
          if (!version) version = sqlite3_column_int64(s, 0);
        })) {
      return err;
    }
    if (!version) {
      return Fail(fmt::format("coverage database {} has no schema version", path_));
    }
    if (*version != kSchemaVersion) {
      return Fail(fmt::format("coverage database {} has schema version {}; this program reads {}",
                              path_, *version, kSchemaVersion));
    }
    return nullptr;
  }

  base::Error SqliteError() const {
    if (db_ == nullptr) return Fail(fmt::format("error reading coverage database {}", path_));
    return Fail(
        fmt::format("error reading coverage database {}: {}", path_, sqlite3_errmsg(db_.get())));
  }

  static const char* AsChars(const unsigned char* s) { return reinterpret_cast<const char*>(s); }

  std::string path_;
  Db db_;
};

std::string_view ColumnText(sqlite3_stmt* s, int col) {
  const unsigned char* text = sqlite3_column_text(s, col);
  if (text == nullptr) return {};
  return {reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(s, col))};
}

// The test names of a context, or none: "<spec>|<phase>" with a known phase and a non-empty spec.
// A pytest node id names one test, whatever its parameters hold ("!!" included): its file is the
// part before the first "::". Without "::", "!!" separates several names.
std::vector<std::string_view> TestNames(std::string_view context) {
  const size_t bar = context.rfind('|');
  if (bar == std::string_view::npos || bar == 0) return {};
  const std::string_view phase = context.substr(bar + 1);
  if (phase != "run" && phase != "setup" && phase != "teardown") return {};
  const std::string_view spec = context.substr(0, bar);
  if (const size_t colons = spec.find("::"); colons != std::string_view::npos) {
    if (colons == 0) return {};
    return {spec.substr(0, colons)};
  }
  return internal::SplitTestNames(spec);
}

// Lines of one test in one file while the rows are read: the union of numbits (a byte per eight
// lines) and arc endpoints. The union is what a report of the tests' run would show, so a line
// counts once however many contexts ran it.
struct Lines {
  std::vector<uint8_t> bits;
  std::vector<int64_t> from_arcs;

  LineData Take() {
    // Sized exactly: the entries are the result, kept as long as the coverage.
    size_t count = from_arcs.size();
    for (const uint8_t b : bits) count += static_cast<size_t>(std::popcount(b));
    std::vector<LineCount> entries;
    entries.reserve(count);
    for (size_t i = 0; i < bits.size(); ++i) {
      for (uint8_t b = bits[i]; b != 0; b &= static_cast<uint8_t>(b - 1)) {
        entries.push_back({static_cast<LineKey>(i * 8 + std::countr_zero(b)), 1});
      }
    }
    std::vector<uint8_t>().swap(bits);
    for (const int64_t line : from_arcs) entries.push_back({line, 1});
    std::vector<int64_t>().swap(from_arcs);
    return LineData::FromEntries(std::move(entries));
  }
};

// Reads the lines of every (group, file) pair, where group_of maps a context id to its groups
// (tests, or a single group for all contexts); emit is then called once per pair.
template <typename Emit>
base::Error ReadLines(Reader& reader,
                      const std::unordered_map<int64_t, std::vector<uint32_t>>& group_of,
                      const std::unordered_map<int64_t, std::string>& files, Emit&& emit) {
  auto key = [](uint32_t group, int64_t file) { return std::pair{group, file}; };
  struct PairHash {
    size_t operator()(const std::pair<uint32_t, int64_t>& p) const {
      return std::hash<int64_t>()(p.second) * 31 + p.first;
    }
  };
  std::unordered_map<std::pair<uint32_t, int64_t>, Lines, PairHash> acc;
  // Rows come grouped by context: remember the last lookup.
  int64_t last_context = 0;
  const std::vector<uint32_t>* last_groups = nullptr;
  auto groups_of = [&](int64_t context) -> const std::vector<uint32_t>* {
    if (last_groups != nullptr && context == last_context) return last_groups;
    auto it = group_of.find(context);
    last_context = context;
    last_groups = it == group_of.end() ? nullptr : &it->second;
    return last_groups;
  };
  if (base::Error err =
          reader.Each("SELECT file_id, context_id, numbits FROM line_bits", [&](sqlite3_stmt* s) {
            const std::vector<uint32_t>* groups = groups_of(sqlite3_column_int64(s, 1));
            if (groups == nullptr) return;
            const auto* blob = static_cast<const uint8_t*>(sqlite3_column_blob(s, 2));
            const size_t size = static_cast<size_t>(sqlite3_column_bytes(s, 2));
            size_t used = size;
            while (used > 0 && blob[used - 1] == 0) --used;
            if (used == 0) return;  // coverage.py writes an empty row per file and context
            const int64_t file = sqlite3_column_int64(s, 0);
            for (const uint32_t group : *groups) {
              std::vector<uint8_t>& bits = acc[key(group, file)].bits;
              if (bits.size() < used) bits.resize(used);
              for (size_t i = 0; i < used; ++i) bits[i] |= blob[i];
            }
          })) {
    return err;
  }
  if (base::Error err =
          reader.Each("SELECT file_id, context_id, fromno, tono FROM arc", [&](sqlite3_stmt* s) {
            const std::vector<uint32_t>* groups = groups_of(sqlite3_column_int64(s, 1));
            if (groups == nullptr) return;
            // As coverage.py reads lines from arcs: the endpoints above 0 (negative ones are
            // entries to and exits from code objects).
            const int64_t from = sqlite3_column_int64(s, 2);
            const int64_t to = sqlite3_column_int64(s, 3);
            if (from <= 0 && to <= 0) return;
            const int64_t file = sqlite3_column_int64(s, 0);
            for (const uint32_t group : *groups) {
              std::vector<int64_t>& lines = acc[key(group, file)].from_arcs;
              if (from > 0) lines.push_back(from);
              if (to > 0) lines.push_back(to);
            }
          })) {
    return err;
  }
  for (auto& [k, lines] : acc) {
    auto file = files.find(k.second);
    if (file == files.end()) continue;  // a row of a file the file table lacks: no path to name
    emit(k.first, Record{file->second, lines.Take()});
  }
  return nullptr;
}

base::Result<std::unordered_map<int64_t, std::string>> ReadFiles(Reader& reader) {
  std::unordered_map<int64_t, std::string> files;
  if (base::Error err = reader.Each("SELECT id, path FROM file", [&](sqlite3_stmt* s) {
        files.emplace(sqlite3_column_int64(s, 0), std::string(ColumnText(s, 1)));
      })) {
    return err;
  }
  return files;
}

base::Result<TestCoverage> ReadTests(Reader& reader) {
  TT_ASSIGN_OR_RETURN(auto files, ReadFiles(reader));
  std::vector<std::string> names;
  std::unordered_map<std::string, uint32_t, base::StringHash, std::equal_to<>> index;
  std::unordered_map<int64_t, std::vector<uint32_t>> group_of;
  if (base::Error err = reader.Each("SELECT id, context FROM context", [&](sqlite3_stmt* s) {
        std::vector<uint32_t> groups;
        for (const std::string_view name : TestNames(ColumnText(s, 1))) {
          auto [it, added] = index.try_emplace(std::string(name), names.size());
          if (added) names.emplace_back(name);
          if (std::find(groups.begin(), groups.end(), it->second) == groups.end()) {
            groups.push_back(it->second);
          }
        }
        if (!groups.empty()) group_of.emplace(sqlite3_column_int64(s, 0), std::move(groups));
      })) {
    return err;
  }
  // Lines measured without any test context: pytest ran without --cov-context=test, and every
  // test would silently learn nothing.
  if (group_of.empty() && !files.empty()) {
    return reader.Fail(fmt::format(
        "coverage database {} has no test contexts: measure them with pytest --cov-context=test",
        reader.path()));
  }
  TestCoverage tests;
  if (base::Error err = ReadLines(reader, group_of, files, [&](uint32_t group, Record&& record) {
        tests.Insert(names[group], std::move(record));
      })) {
    return err;
  }
  return tests;
}

base::Result<Coverage> ReadAll(Reader& reader) {
  TT_ASSIGN_OR_RETURN(auto files, ReadFiles(reader));
  std::unordered_map<int64_t, std::vector<uint32_t>> group_of;
  if (base::Error err = reader.Each("SELECT id FROM context", [&](sqlite3_stmt* s) {
        group_of.emplace(sqlite3_column_int64(s, 0), std::vector<uint32_t>{0});
      })) {
    return err;
  }
  Coverage all;
  if (base::Error err = ReadLines(reader, group_of, files, [&](uint32_t, Record&& record) {
        all.Insert(std::move(record));
      })) {
    return err;
  }
  return all;
}

template <typename T>
base::Result<T> Read(std::string_view path, base::Result<T> (*read)(Reader&)) {
  const std::string cleaned = workspace::CleanPath(path);
  Reader reader(cleaned);
  if (base::Error err = reader.Open()) return Failure(cleaned, err);
  base::Result<T> result = read(reader);
  if (!result.ok()) return Failure(cleaned, result.error());
  return result;
}

// Builds per-test coverage from the events of a JSON report: lines are the keys of
// files.<path>.contexts, their contexts the strings listed under them; everything else is skipped.
class ReportHandler {
 public:
  using json = nlohmann::json;

  const base::Error& error() const { return error_; }
  bool saw_contexts() const { return saw_contexts_; }
  bool saw_files() const { return saw_files_; }

  TestCoverage Take() {
    TestCoverage tests;
    for (auto& [key, lines] : lines_) {
      std::vector<LineCount> entries;
      entries.reserve(lines.size());
      for (const int64_t line : lines) entries.push_back({line, 1});
      std::vector<int64_t>().swap(lines);
      tests.Insert(names_[key.first], Record{files_[key.second], LineData::FromEntries(entries)});
    }
    return tests;
  }

  bool null() { return Value(json::value_t::null); }
  bool boolean(bool) { return Value(json::value_t::boolean); }
  bool number_integer(json::number_integer_t) { return Value(json::value_t::number_integer); }
  bool number_unsigned(json::number_unsigned_t) { return Value(json::value_t::number_unsigned); }
  bool number_float(json::number_float_t, const std::string&) {
    return Value(json::value_t::number_float);
  }
  bool binary(json::binary_t&) { return Value(json::value_t::binary); }
  bool string(std::string& s) {
    if (!InContextList()) return Value(json::value_t::string);
    for (const std::string_view name : TestNames(s)) {
      auto [it, added] = index_.try_emplace(std::string(name), names_.size());
      if (added) names_.emplace_back(name);
      lines_[{it->second, file_index_}].push_back(line_);
    }
    return true;
  }
  bool start_object(std::size_t) {
    if (frames_.empty()) {
      frames_.push_back({true, {}});
      return true;
    }
    if (frames_.size() == 2 && frames_[0].key == "files") {
      // A file's object: its path is the key just read.
      file_index_ = files_.size();
      files_.push_back(frames_[1].key);
      saw_files_ = true;
    }
    if (frames_.size() == 3 && frames_[0].key == "files" && frames_[2].key == "contexts") {
      saw_contexts_ = true;
    }
    frames_.push_back({true, {}});
    return true;
  }
  bool key(std::string& k) {
    frames_.back().key.swap(k);
    return true;
  }
  bool end_object() {
    frames_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    if (frames_.empty()) return Fail("expected an object, got array");
    if (frames_.size() == 4 && frames_[0].key == "files" && frames_[2].key == "contexts") {
      if (base::Error err = internal::ParseInt(frames_[3].key, &line_)) {
        return Fail(fmt::format("line {} of {}: {}", base::Quote(frames_[3].key),
                                base::Quote(frames_[1].key), err));
      }
    }
    frames_.push_back({false, {}});
    return true;
  }
  bool end_array() {
    frames_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    error_ = base::Error::New(base::JsonErrorText(ex.what()));
    return false;
  }

 private:
  struct Frame {
    bool object;
    std::string key;  // the key last read, in an object
  };

  bool InContextList() const {
    return frames_.size() == 5 && !frames_[4].object && frames_[0].key == "files" &&
           frames_[2].key == "contexts";
  }
  bool Value(json::value_t kind) {
    if (frames_.empty())
      return Fail(fmt::format("expected an object, got {}", base::JsonKindName(kind)));
    if (frames_.size() == 5 && frames_[0].key == "files" && frames_[2].key == "contexts") {
      return Fail(fmt::format("contexts of line {} of {} must be strings, got {}", frames_[3].key,
                              base::Quote(frames_[1].key), base::JsonKindName(kind)));
    }
    return true;
  }
  bool Fail(std::string text) {
    error_ = base::Error::New(std::move(text));
    return false;
  }

  struct PairHash {
    size_t operator()(const std::pair<uint32_t, size_t>& p) const {
      return std::hash<size_t>()(p.second) * 31 + p.first;
    }
  };

  std::vector<Frame> frames_;
  std::vector<std::string> files_;
  size_t file_index_ = 0;
  int64_t line_ = 0;
  std::vector<std::string> names_;
  std::unordered_map<std::string, uint32_t, base::StringHash, std::equal_to<>> index_;
  std::unordered_map<std::pair<uint32_t, size_t>, std::vector<int64_t>, PairHash> lines_;
  bool saw_files_ = false;
  bool saw_contexts_ = false;
  base::Error error_;
};

base::Result<TestCoverage> ReadReport(const std::string& path) {
  {
    // Opened by ourselves first, so that a missing file reads as one (base::kErrNotExist).
    TT_ASSIGN_OR_RETURN(std::unique_ptr<internal::ReportFile> file,
                        internal::ReportFile::Open(path));
    if (base::Error err = file->Close()) return err;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::Errorf("error reading coverage report {}: cannot open it", path);
  ReportHandler handler;
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(in, &handler, nlohmann::json::input_format_t::json,
                                   /*strict=*/false);
  } catch (const nlohmann::json::exception& ex) {
    return base::Errorf("error reading coverage report {}: {}", path,
                        base::JsonErrorText(ex.what()));
  }
  if (!ok) return base::Errorf("error reading coverage report {}: {}", path, handler.error());
  if (handler.saw_files() && !handler.saw_contexts()) {
    return base::Errorf(
        "coverage report {} has no test contexts: write it with coverage json --show-contexts "
        "from data measured with pytest --cov-context=test",
        path);
  }
  return handler.Take();
}

}  // namespace

Format FormatOf(std::string_view path) {
  char buf[512];
  base::Result<size_t> have = ReadHead(std::string(path), buf, sizeof buf);
  if (!have.ok()) return Format::kOther;
  const std::string_view head(buf, *have);
  if (IsSqliteHead(head)) return Format::kDatabase;
  if (IsJsonReportHead(head)) return Format::kJsonReport;
  return Format::kOther;
}

base::Result<TestCoverage> ParseJsonReport(std::string_view path) {
  const std::string cleaned = workspace::CleanPath(path);
  base::Result<TestCoverage> tests = ReadReport(cleaned);
  if (!tests.ok()) return Failure(cleaned, tests.error());
  return tests;
}

base::Result<TestCoverage> Parse(std::string_view path) { return Read(path, &ReadTests); }

base::Result<Coverage> ParseAll(std::string_view path) { return Read(path, &ReadAll); }

}  // namespace coverage::contexts
