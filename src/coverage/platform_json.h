// The platform's coverage JSON, written by a test-runner plugin for all tests in one pass:
//   {"<source file>": {"<test spec>|run": [<line>, ...], ...}, ...}
// A test spec is one test name, several joined by "!!", or "<file>::<title>" (the file is the
// name). Read by a streaming decoder: only the resulting maps are held.
#pragma once

#include <string_view>

#include "base/error.h"
#include "coverage/coverage.h"

namespace coverage::platform {

// Reads the report at path (cleaned lexically). Failures are ParseErrors (cleaned path,
// "tarnwick-coverage") around the open error, kErrFileEmpty, or the decoding error. Content
// after the first JSON value is not read; a JSON null gives an empty result.
base::Result<TestCoverage> Parse(std::string_view path);

// The same on content already in memory (fuzzing, tests); path only names it in errors.
base::Result<TestCoverage> ParseContent(std::string_view content, std::string_view path);

}  // namespace coverage::platform
