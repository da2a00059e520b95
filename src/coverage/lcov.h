// The LCOV tracefile reader: records of "SF:<file>", "DA:<line>,<count>[,<checksum>]" and
// "end_of_record"; every other record type is ignored. Read in one streaming pass.
#pragma once

#include <string_view>

#include "base/error.h"
#include "coverage/coverage.h"

namespace coverage::lcov {

// Reads the report at path (cleaned lexically, relative to the current directory). A report
// without any record gives an empty coverage. Failures are ParseErrors (cleaned path, "lcov"):
//   "unable to parse coverage profile: could not open lcov file <path>: <open error>"
//   "unable to parse coverage profile: error parsing line '<line>': <cause>"
//   "unable to parse coverage profile: error reading lcov file: <cause>"
base::Result<Coverage> ParseReport(std::string_view path);

// The same on content already in memory (fuzzing, tests); path only names it in errors.
base::Result<Coverage> ParseContent(std::string_view content, std::string_view path);

}  // namespace coverage::lcov
