// The package listing that `go list -json` prints: a stream of concatenated JSON objects.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "testsuite/atom_files.h"

namespace testsuite::golist {

// Import path → the package's files, each Dir joined with a name and cleaned. Its test files:
// TestGoFiles, XTestGoFiles, TestEmbedFiles, XTestEmbedFiles. Its sources: GoFiles, CgoFiles,
// CFiles, CXXFiles, MFiles, HFiles, FFiles, SFiles, SwigFiles, SwigCXXFiles, SysoFiles,
// EmbedFiles. Lists a listing leaves out are empty (older listings name test files only); a file
// is listed once, under the first list that names it. A later package with the same import path
// replaces an earlier one. The open error is returned unchanged; a value that is not a package
// object fails to decode.
base::Result<FileMap> Parse(std::string_view path);

// The same on content already in memory (fuzzing, tests).
base::Result<FileMap> ParseContent(std::string_view content);

}  // namespace testsuite::golist
