/*
 * Writes small SQLite databases and JSON reports into a temporary directory, reads them back
 * through the parsers and compares the result, rendered as text, with the wanted lines. Each
 * database starts as a Rows value, which WriteDb turns into tables inside one transaction, packing
 * line lists through Numbits. The tests cover per-test results, the union over all contexts, the
 * exact text of failures, file names that look like URIs, and the JSON form of the same data. Most
 * are tables of cases, with SCOPED_TRACE naming the case that failed.
 */
#include "coverage/contexts.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "coverage/test_util.h"
#include "workspace/test_util.h"

namespace coverage::contexts {
namespace {

using testing::Render;

// coverage.py's schema 7, as it creates it.
constexpr const char* kSchema = R"(
CREATE TABLE coverage_schema (version integer);
CREATE TABLE meta (key text, value text, unique (key));
CREATE TABLE file (id integer primary key, path text, unique (path));
CREATE TABLE context (id integer primary key, context text, unique (context));
CREATE TABLE line_bits (file_id integer, context_id integer, numbits blob,
  foreign key (file_id) references file (id), foreign key (context_id) references context (id),
  unique (file_id, context_id));
CREATE TABLE arc (file_id integer, context_id integer, fromno integer, tono integer,
  foreign key (file_id) references file (id), foreign key (context_id) references context (id),
  unique (file_id, context_id, fromno, tono));
CREATE TABLE tracer (file_id integer primary key, tracer text,
  foreign key (file_id) references file (id));
INSERT INTO coverage_schema (version) VALUES (7);
)";

struct Rows {
  std::vector<std::string> files = {};     // ids 1, 2, ...
  std::vector<std::string> contexts = {};  // ids 1, 2, ...
  struct LineRow {
    int file;
    int context;
    std::vector<int> lines;
  };
  std::vector<LineRow> lines = {};
  struct ArcRow {
    int file;
    int context;
    int from;
    int to;
  };
  std::vector<ArcRow> arcs = {};
};

// Lines as coverage.py packs them: byte i, bit j is line 8*i+j.
std::string Numbits(const std::vector<int>& lines) {
  // Lines {0, 1, 7, 8, 9, 63, 64} give nine bytes: byte 0 is 0x83, byte 1 is 0x03, byte 7 is 0x80,
  // byte 8 is 0x01 and the rest are zero. An empty list gives an empty string.
  std::string bits;
  for (const int line : lines) {
    if (bits.size() <= static_cast<size_t>(line / 8)) bits.resize(line / 8 + 1, '\0');
    bits[line / 8] = static_cast<char>(bits[line / 8] | (1 << (line % 8)));
  }
  return bits;
}

// sqlite3_exec runs every statement in the string, so a whole schema goes through in one call. The
// ASSERT leaves only this function: after a failure the caller carries on with the test already
// marked as failed.
void Exec(sqlite3* db, const std::string& sql) {
  char* err = nullptr;
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << err;
}

// Writes a database at path: the given SQL (coverage.py's schema unless set), then the rows.
void WriteDb(const std::string& path, const Rows& rows, const std::string& schema = kSchema) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  // One transaction and no syncing: a test's file needs no durability.
  Exec(db, "PRAGMA synchronous = OFF; BEGIN;");
  // Runs inside the open transaction, as SQLite's CREATE TABLE is transactional too. A schema
  // string may carry further statements after its tables; they run in order, before any of the
  // rows are inserted.
  Exec(db, schema);
  // Prepares one statement, lets the callback fill its parameters, runs it and frees it. The step
  // is checked with EXPECT rather than ASSERT so that sqlite3_finalize still runs after a failure;
  // a statement left open would make the sqlite3_close below return SQLITE_BUSY.
  auto insert = [&](const char* sql, auto bind) {
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    bind(stmt);
    EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE) << sqlite3_errmsg(db);
    sqlite3_finalize(stmt);
  };
  for (size_t i = 0; i < rows.files.size(); ++i) {
    insert("INSERT INTO file (id, path) VALUES (?, ?)", [&](sqlite3_stmt* s) {
      // The id is given explicitly instead of being left to SQLite, because the line and arc rows
      // name files and contexts by this number.
      sqlite3_bind_int(s, 1, static_cast<int>(i + 1));
      sqlite3_bind_text(s, 2, rows.files[i].c_str(), -1, SQLITE_TRANSIENT);
    });
  }
  for (size_t i = 0; i < rows.contexts.size(); ++i) {
    insert("INSERT INTO context (id, context) VALUES (?, ?)", [&](sqlite3_stmt* s) {
      sqlite3_bind_int(s, 1, static_cast<int>(i + 1));
      sqlite3_bind_text(s, 2, rows.contexts[i].c_str(), -1, SQLITE_TRANSIENT);
    });
  }
  for (const Rows::LineRow& r : rows.lines) {
    // For an empty line list this binds a blob of length zero, not NULL, since data() is never a
    // null pointer. The case about empty rows depends on such a row being present in the table.
    const std::string bits = Numbits(r.lines);
    insert("INSERT INTO line_bits (file_id, context_id, numbits) VALUES (?, ?, ?)",
           [&](sqlite3_stmt* s) {
             sqlite3_bind_int(s, 1, r.file);
             sqlite3_bind_int(s, 2, r.context);
             sqlite3_bind_blob(s, 3, bits.data(), static_cast<int>(bits.size()), SQLITE_TRANSIENT);
           });
  }
  for (const Rows::ArcRow& r : rows.arcs) {
    insert("INSERT INTO arc (file_id, context_id, fromno, tono) VALUES (?, ?, ?, ?)",
           [&](sqlite3_stmt* s) {
             sqlite3_bind_int(s, 1, r.file);
             sqlite3_bind_int(s, 2, r.context);
             sqlite3_bind_int(s, 3, r.from);
             sqlite3_bind_int(s, 4, r.to);
           });
  }
  // Needed before the close: SQLite rolls back a transaction that is still open when its
  // connection goes away, which would leave a file without tables.
  Exec(db, "COMMIT;");
  ASSERT_EQ(sqlite3_close(db), SQLITE_OK);
}

// Parse on well-formed databases, including one with no rows at all, which must succeed with an
// empty result rather than complain about missing contexts.
TEST(ContextsTest, Parse) {
  struct Case {
    const char* name;
    Rows rows;
    std::vector<std::string> want;
  };
  const Case kCases[] = {
      {"numbits: byte i bit j is line 8i+j",
       {{"/w/calc/add.py"}, {"tests/test_add.py::test_add|run"}, {{1, 1, {0, 1, 7, 8, 9, 63, 64}}}},
       {"tests/test_add.py > /w/calc/add.py: 0=1 1=1 7=1 8=1 9=1 63=1 64=1"}},
      {"the phases of a test are its own; import time is no test's",
       {{"/w/a.py"},
        {"", "tests/t.py::test_a|setup", "tests/t.py::test_a|run", "tests/t.py::test_a|teardown"},
        {{1, 1, {1, 2}}, {1, 2, {3}}, {1, 3, {4}}, {1, 4, {5}}}},
       {"tests/t.py > /w/a.py: 3=1 4=1 5=1"}},
      {"tests of one file add up to one line each",
       {{"/w/a.py", "/w/b.py"},
        {"tests/t.py::test_a|run", "tests/t.py::TestB::test_b[1-2]|run", "tests/u.py::test_c|run"},
        {{1, 1, {2, 3}}, {1, 2, {3, 4}}, {2, 2, {9}}, {1, 3, {3}}}},
       {"tests/t.py > /w/a.py: 2=1 3=1 4=1", "tests/t.py > /w/b.py: 9=1",
        "tests/u.py > /w/a.py: 3=1"}},
      {"arcs give their endpoints above 0",
       {{"/w/a.py"},
        {"tests/t.py::test_a|run"},
        {},
        {{1, 1, -1, 2}, {1, 1, 2, 5}, {1, 1, 5, -1}, {1, 1, -3, 0}}},
       {"tests/t.py > /w/a.py: 2=1 5=1"}},
      {"lines and arcs together",
       {{"a.py"}, {"t.py::x|run"}, {{1, 1, {1}}}, {{1, 1, 1, 4}}},
       {"t.py > a.py: 1=1 4=1"}},
      {"relative paths stay as written",
       {{"calc/add.py", "../elsewhere.py"}, {"t.py::x|run"}, {{1, 1, {1}}, {2, 1, {2}}}},
       {"t.py > ../elsewhere.py: 2=1", "t.py > calc/add.py: 1=1"}},
      {"empty rows make no record",
       {{"/w/a.py", "/w/b.py"}, {"t.py::x|run"}, {{1, 1, {}}, {2, 1, {3}}}},
       {"t.py > /w/b.py: 3=1"}},
      {"context names",
       {{"a.py"},
        {"tests/t.py::test_p[!!]|run", "tests/t.py::test_p[a|b]|run", "x!!y|run", "!!z!!|setup",
         "t.py::x|call", "t.py::x", "|run", "::x|run", "t.py::x|Run", "test_module.test_fn"},
        {{1, 1, {1}},
         {1, 2, {2}},
         {1, 3, {3}},
         {1, 4, {4}},
         {1, 5, {5}},
         {1, 6, {6}},
         {1, 7, {7}},
         {1, 8, {8}},
         {1, 9, {9}},
         {1, 10, {10}}}},
       {"tests/t.py > a.py: 1=1 2=1", "x > a.py: 3=1", "y > a.py: 3=1", "z > a.py: 4=1"}},
      {"nothing measured", {}, {}},
  };
  const workspace::testing::TempTree dir;
  int n = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new file for each case, because WriteDb creates its tables unconditionally and would fail
    // on a database that already has them.
    const std::string path = dir.path() + "/case" + std::to_string(++n) + ".db";
    WriteDb(path, c.rows);
    EXPECT_EQ(FormatOf(path), Format::kDatabase);
    base::Result<TestCoverage> tests = Parse(path);
    ASSERT_TRUE(tests.ok()) << tests.error().Message();
    EXPECT_EQ(Render(*tests), c.want);
  }
}

TEST(ContextsTest, ParseAllJoinsEveryContext) {
  const workspace::testing::TempTree dir;
  const std::string path = dir.path() + "/.coverage";
  WriteDb(path, {{"/w/a.py", "/w/b.py"},
                 {"", "t.py::x|run", "t.py::y|run"},
                 {{1, 1, {1, 2}}, {1, 2, {2, 3}}, {2, 3, {}}},
                 {{2, 1, -1, 7}}});
  base::Result<Coverage> all = ParseAll(path);
  ASSERT_TRUE(all.ok()) << all.error().Message();
  EXPECT_EQ(Render(*all), (std::vector<std::string>{"/w/a.py: 1=1 2=1 3=1", "/w/b.py: 7=1"}));
}

TEST(ContextsTest, Errors) {
  const workspace::testing::TempTree dir;
  const std::string base = dir.path() + "/";
  // A real database cut short: its pages of lines are gone.
  {
    // 400 contexts with 134 lines each, where i % 3 shifts the pattern so that neighbouring blobs
    // differ. Each blob takes 50 or 51 bytes, which together with the context names spreads the
    // tables over many pages.
    Rows big{{"/w/a.py"}, {}, {}};
    for (int i = 0; i < 400; ++i) {
      big.contexts.push_back("tests/t.py::test_" + std::to_string(i) + "|run");
      std::vector<int> lines;
      for (int l = 0; l < 400; l += 3) lines.push_back(l + i % 3);
      big.lines.push_back({1, i + 1, lines});
    }
    WriteDb(base + "full.db", big);
    std::ifstream in(base + "full.db", std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GT(content.size(), 20000u);
    // The cut keeps the SQLite header, so the file still passes for a database and the failure has
    // to come from SQLite while reading. The temporary stream is closed at the end of the
    // statement, so the bytes are on disk before Parse runs.
    std::ofstream(base + "truncated.db", std::ios::binary) << content.substr(0, 8192);
  }
  std::ofstream(base + "text.json") << R"({"a.py": {"t|run": [1]}})";
  // SQLite itself would open a file of zero bytes as a valid empty database, so the wanted "not a
  // SQLite file" has to come from a check of the header.
  std::ofstream(base + "empty");
  // The length is given because the 16th byte of the header is a NUL, at which a string built from
  // the bare literal would stop.
  std::ofstream(base + "header-only") << std::string("SQLite format 3\0", 16);
  WriteDb(base + "foreign.db", {}, "CREATE TABLE notes (id integer, body text);");
  // Every table but arc is there, and coverage_schema has no row. The wanted message names the
  // missing table, not the missing version, so tables must be checked before the version is read.
  WriteDb(base + "no-arc.db", {},
          "CREATE TABLE coverage_schema (version integer); CREATE TABLE file (id integer, path "
          "text); CREATE TABLE context (id integer, context text); CREATE TABLE line_bits "
          "(file_id integer, context_id integer, numbits blob);");
  WriteDb(base + "v8.db", {}, std::string(kSchema) + "UPDATE coverage_schema SET version = 8;");
  WriteDb(base + "unversioned.db", {}, std::string(kSchema) + "DELETE FROM coverage_schema;");
  WriteDb(base + "no-contexts.db", {{"/w/a.py"}, {""}, {{1, 1, {1}}}});

  struct Case {
    std::string file;
    std::string want;
  };
  const Case kCases[] = {
      {"missing.db", "open " + base + "missing.db: no such file or directory"},
      {"text.json", base + "text.json is not a coverage database: it is not a SQLite file"},
      {"empty", base + "empty is not a coverage database: it is not a SQLite file"},
      {"truncated.db", "error reading coverage database " + base +
                           "truncated.db: database disk image is malformed"},
      {"header-only",
       "error reading coverage database " + base + "header-only: file is not a database"},
      {"foreign.db",
       base + "foreign.db is not a coverage database: it has no table \"coverage_schema\""},
      {"no-arc.db", base + "no-arc.db is not a coverage database: it has no table \"arc\""},
      {"v8.db", "coverage database " + base + "v8.db has schema version 8; this program reads 7"},
      {"unversioned.db", "coverage database " + base + "unversioned.db has no schema version"},
      {"no-contexts.db", "coverage database " + base +
                             "no-contexts.db has no test contexts: measure them with pytest "
                             "--cov-context=test"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.file);
    base::Result<TestCoverage> tests = Parse(base + c.file);
    ASSERT_FALSE(tests.ok());
    EXPECT_EQ(tests.error().Message(), c.want);
    auto parse = base::As<ParseError>(tests.error());
    ASSERT_NE(parse, nullptr);
    EXPECT_EQ(parse->filename, base + c.file);
    // Only the missing file may match kErrNotExist, so a caller can tell it from a file that
    // exists but cannot be used.
    EXPECT_EQ(base::Is(tests.error(), base::kErrNotExist), c.file == "missing.db");
  }
  // The baseline needs no test context.
  EXPECT_TRUE(ParseAll(base + "no-contexts.db").ok());
  EXPECT_NE(FormatOf(base + "missing.db"), Format::kDatabase);
  EXPECT_NE(FormatOf(base + "text.json"), Format::kDatabase);
  EXPECT_NE(FormatOf(base + "empty"), Format::kDatabase);
}

// A name with URI syntax in it still opens that very file, and reading leaves it unchanged.
TEST(ContextsTest, PathIsNotAUri) {
  const workspace::testing::TempTree dir;
  // Read as a URI, this name would mean the file "cov" with the query mode=rwc, which asks SQLite
  // to create it, and a fragment from the "#" on. The last check of the test makes sure that no
  // such "cov" appeared.
  const std::string path = dir.path() + "/cov?mode=rwc#x%20.db";
  WriteDb(path, {{"a.py"}, {"t.py::x|run"}, {{1, 1, {1}}}});
  std::ifstream before_in(path, std::ios::binary);
  const std::string before((std::istreambuf_iterator<char>(before_in)), {});
  base::Result<TestCoverage> tests = Parse(path);
  ASSERT_TRUE(tests.ok()) << tests.error().Message();
  EXPECT_EQ(Render(*tests), std::vector<std::string>{"t.py > a.py: 1=1"});
  std::ifstream after_in(path, std::ios::binary);
  const std::string after((std::istreambuf_iterator<char>(after_in)), {});
  EXPECT_EQ(before, after);
  EXPECT_EQ(::access((dir.path() + "/cov").c_str(), F_OK), -1);
}

// coverage.py's JSON report with --show-contexts: the same names and union as the database.
TEST(ContextsTest, JsonReport) {
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::string> want;
  };
  const Case kCases[] = {
      {"as coverage json --show-contexts writes it",
       R"({"meta": {"version": "6.5.0", "show_contexts": true}, "files": {)"
       R"("calc/add.py": {"executed_lines": [1, 2], "summary": {"covered_lines": 2},)"
       R"( "missing_lines": [], "contexts": {"1": [""], "2": ["t/a.py::x|setup", "t/a.py::y|run"],)"
       R"( "5": ["t/a.py::x|run", "t/b.py::z|teardown", "t/b.py::z|call"]}},)"
       R"( "calc/mul.py": {"contexts": {"3": ["a!!b|run"]}}}, "totals": {"covered_lines": 3}})",
       {"a > calc/mul.py: 3=1", "b > calc/mul.py: 3=1", "t/a.py > calc/add.py: 2=1 5=1",
        "t/b.py > calc/add.py: 5=1"}},
      {"pretty-printed, no files",
       "{\n  \"meta\": {\n    \"version\": \"6.5.0\"\n  },\n  \"files\": {}\n}",
       {}},
  };
  const workspace::testing::TempTree dir;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    dir.Write("report.json", c.content);
    EXPECT_EQ(FormatOf(dir.Path("report.json")), Format::kJsonReport);
    base::Result<TestCoverage> tests = ParseJsonReport(dir.Path("report.json"));
    ASSERT_TRUE(tests.ok()) << tests.error().Message();
    EXPECT_EQ(Render(*tests), c.want);
  }

  struct ErrorCase {
    std::string content;
    std::string want;
  };
  const std::string path = dir.Path("bad.json");
  // The first report lists a file but no contexts for it, which is the error that an empty "files"
  // object does not raise. The last stops after 49 characters, hence column 50 in its message.
  const ErrorCase kErrors[] = {
      {R"({"meta": {"version": "6.5.0", "show_contexts": false}, "files": {"a.py": {"executed_lines": [1]}}})",
       "coverage report " + path +
           " has no test contexts: write it with coverage json --show-contexts from data measured "
           "with pytest --cov-context=test"},
      {R"({"meta": {"version": "6.5.0"}, "files": {"a.py": {"contexts": {"x": ["t|run"]}}}})",
       "error reading coverage report " + path +
           ": line \"x\" of \"a.py\": parsing \"x\": invalid syntax"},
      {R"({"meta": {"version": "6.5.0"}, "files": {"a.py": {"contexts": {"1": [7]}}}})",
       "error reading coverage report " + path +
           ": contexts of line 1 of \"a.py\" must be strings, got a number"},
      {R"({"meta": {"version": "6.5.0"}, "files": {"a.py": )",
       "error reading coverage report " + path +
           ": parse error at line 1, column 50: syntax error while parsing value - unexpected end "
           "of "
           "input; expected '[', '{', or a "
           "literal"},
  };
  for (const ErrorCase& c : kErrors) {
    SCOPED_TRACE(c.content);
    dir.Write("bad.json", c.content);
    base::Result<TestCoverage> tests = ParseJsonReport(path);
    ASSERT_FALSE(tests.ok());
    EXPECT_EQ(tests.error().Message(), c.want);
    EXPECT_NE(base::As<ParseError>(tests.error()), nullptr);
  }
  base::Result<TestCoverage> missing = ParseJsonReport(dir.Path("missing.json"));
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(base::Is(missing.error(), base::kErrNotExist));

  // The platform's own JSON, even with a file named "meta", is not this report.
  for (const char* other : {R"({"meta": {"t|run": [1]}})", R"({"a.py": {"t|run": [1]}})", "",
                            R"({"meta": {"versions": 1}})"}) {
    SCOPED_TRACE(other);
    dir.Write("other.json", other);
    // The near misses matter here: a "meta" object whose first key is a context, and a key
    // "versions" that merely starts like "version". Neither may be taken for the report.
    EXPECT_NE(FormatOf(dir.Path("other.json")), Format::kJsonReport);
  }
}

}  // namespace
}  // namespace coverage::contexts
