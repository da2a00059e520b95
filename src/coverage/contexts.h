// coverage.py's own data file: a SQLite database that, run with measured contexts
// (pytest --cov-context=test), keeps the lines of every test apart. A context is
// "<node id>|<phase>" with the phase setup, run or teardown; the node id names the test file
// before its first "::". Lines are numbits blobs (byte i, bit j is line 8*i+j) in line_bits,
// or from/to line pairs in arc when branches were measured.
//
// The database is opened read-only and immutable (the writer has finished; nothing is locked or
// written), and only by prepared statements.
#pragma once

#include <string_view>

#include "base/error.h"
#include "coverage/coverage.h"

namespace coverage::contexts {

// What the file at path holds, told by its first bytes: a SQLite database (its 16-byte header),
// coverage.py's JSON report ({"meta": {"version": ..., which the platform's coverage JSON cannot
// begin with: its values are arrays of lines), or something else, which includes a file that
// cannot be opened or read.
enum class Format { kOther, kDatabase, kJsonReport };
Format FormatOf(std::string_view path);

// The lines of each test, by test name: every context "<spec>|<phase>" with a phase of setup, run
// or teardown and a non-empty spec gives its lines to the spec's names (the part before the first
// "::"; without "::", the non-empty parts between "!!"). Other contexts (the empty one of import
// and collection time) count for no test. Each line of a file counts 1 for a test however many of
// its contexts ran it, as in a report of the whole run. Paths are as the database gives them:
// absolute unless the data was written with relative_files.
//
// Failures are ParseErrors (cleaned path, "tarnwick-coverage") whose text names the file: the
// open error (base::kErrNotExist for a missing file), a file that is not SQLite, SQLite's own
// error (a truncated or damaged file), a database without coverage.py's tables, a schema version
// other than 7, and a database with measured lines but no test context at all.
base::Result<TestCoverage> Parse(std::string_view path);

// The lines of all contexts together (a baseline run), with the same failures, except that no
// test context is needed.
base::Result<Coverage> ParseAll(std::string_view path);

// The same per-test coverage from coverage.py's JSON report written with --show-contexts
// ("files" → path → "contexts" → line → its contexts), read in one streaming pass. Paths are as
// the report gives them (relative to the directory it was written in). Failures are ParseErrors
// naming the file: the open error, a malformed report, and a report without contexts.
base::Result<TestCoverage> ParseJsonReport(std::string_view path);

}  // namespace coverage::contexts
