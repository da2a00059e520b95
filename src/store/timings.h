// Learned test timings: the run time of every test case, kept in the workspace's
// .tarnwick/timings.json after each run and read at the start of the next, so that runners order
// atoms longest first and the skipped report can say how much time selection saved. Past JUnit
// reports (CI artifacts of an earlier run) can stand in for the file.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "console/logger.h"
#include "suiterunner/suiterunner.h"
#include "testresults/results.h"
#include "timings/json.h"
#include "timings/timings.h"
#include "workspace/fs.h"

namespace store {

// root_dir/.tarnwick/timings.json
std::string TimingsFilePath(std::string_view root_dir);

// The timing records of results, one per test case (classname, file, test name), in the order
// the cases first appear: a later attempt's result of a case replaces an earlier attempt's, and
// within one attempt the later result wins. A record's file is the cleaned form of the atom the
// case belongs to (its annotated atom, else the discovered atom equal to its test name, class
// name or file, as results are mapped to atoms), so that the timings find the atom by file; only
// a result without an atom keeps its report's file. discovered may be null (nothing to map to).
std::vector<timings::Test> TimingsOf(const testresults::TestResults& results,
                                     const std::vector<std::string>* discovered);

// The file's records after a run of suite that produced results: this run's records (TimingsOf)
// replace every earlier record of the atoms that ran and of the same cases; the suite's other
// records stay, except those whose atom is no longer discovered; other suites' records stay as
// they are. Sorted by suite, file, class name and test name.
std::vector<timings::Record> MergeTimings(std::vector<timings::Record> previous,
                                          std::string_view suite,
                                          const testresults::TestResults& results,
                                          const std::vector<std::string>& discovered);

// The suite's records in the file at path, or nullopt when there is no file. Fails with
// "open <path>: <cause>", "read <path>: <cause>" or the decoding error, which starts with the
// path, line and column.
base::Result<std::optional<std::vector<timings::Test>>> LoadTimings(const std::string& path,
                                                                    std::string_view suite);

// Merges the run into the file at path and writes it atomically (creating .tarnwick when
// needed). A file that cannot be decoded is replaced; one that cannot be opened or read fails
// with that error and stays as it is.
base::Error RecordTimings(const std::string& path, std::string_view suite,
                          const testresults::TestResults& results,
                          const std::vector<std::string>& discovered);

// The timing records a run starts with.
struct StartTimings {
  std::optional<std::vector<timings::Test>> records;  // absent: no timing data
  // Read from shared reports, so every node of a parallel job has the same records.
  bool shared = false;
};

// With an empty timings_from, the suite's records in the file at path: a missing file gives no
// records, an unreadable or malformed one a warning naming it (the run goes on without timings
// and replaces the file). Otherwise the records of the JUnit reports matching the pattern
// timings_from (relative to the working directory, or absolute), read with the results reader
// (names relative to fs's working directory); no match and reports that cannot be read are
// warnings, and no report read gives no records.
StartTimings LoadStartTimings(const base::Context& ctx, const console::Logger& logger,
                              workspace::FS& fs, const std::string& path, std::string_view suite,
                              const std::string& timings_from);

// The suite runner's hook: RecordTimings into the file at path.
suiterunner::TimingsRecorder FileTimingsRecorder(std::string path, std::string suite);

}  // namespace store
