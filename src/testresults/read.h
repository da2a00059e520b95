// Reading test results from a JUnit report.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "junit/scanner.h"
#include "testresults/results.h"
#include "workspace/fs.h"
#include "xml/source.h"

namespace testresults {

// Called for every case of a report; the case is valid only during the call.
using CaseCallback = std::function<base::Error(const junit::Case&)>;

// Scans the report from source and calls callback for each case. Returns every error met, in
// order: the scanner's parse errors and the callback's errors. After 19 errors it adds
// "too many errors, probably not junit" and stops; a cancelled context stops it too (its error is
// the last in the list). Nothing more is read from source after the last error.
std::vector<base::Error> ExtractXML(const base::Context& ctx, xml::Source* source,
                                    const CaseCallback& callback);

// Reads the report at path (relative to the process's working directory) into results; class
// names, files and test names that name existing files become paths relative to the working
// directory of fs. Fails with "error opening junit file: <cause>", or with
// "error parsing junit xml: [<error> <error> ...]" (and no results) when anything went wrong.
base::Result<TestResults> ReadXMLResults(const base::Context& ctx, workspace::FS& fs,
                                         std::string_view path);

}  // namespace testresults
