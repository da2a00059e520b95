// The package listing that `go list -json` prints: a stream of concatenated JSON objects.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace testsuite::golist {

// Import path → the package's test files: Dir joined with each of TestGoFiles, then of
// XTestGoFiles, cleaned. A later package with the same import path replaces an earlier one.
// The open error is returned unchanged; a value that is not a package object fails to decode.
base::Result<std::map<std::string, std::vector<std::string>>> Parse(std::string_view path);

// The same on content already in memory (fuzzing, tests).
base::Result<std::map<std::string, std::vector<std::string>>> ParseContent(
    std::string_view content);

}  // namespace testsuite::golist
