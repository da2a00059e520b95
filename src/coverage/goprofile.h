// The Go coverage profile reader ("mode: set|count|atomic", then one line per block:
// "<file>:<line>.<col>,<line>.<col> <statements> <count>") and the go.mod module reader. The
// profile names files by import path; files of the module found through go.mod become paths
// relative to the module root, files of other modules are skipped.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "coverage/coverage.h"

namespace coverage::goprofile {

// Reads the report at path, finding go.mod from the current directory upwards. Failures are
// ParseErrors (path as given, "go-coverage") around one of:
//   "unable to locate go.mod: failed finding go.mod"
//   "unable to determine local module name: unable to open|read|parse go.mod: <cause>"
//   "unable to parse Go coverage profile: <cause>"
base::Result<Coverage> ParseReport(std::string_view path);
// The same with the go.mod search starting at start_dir.
base::Result<Coverage> ParseReport(std::string_view path, std::string_view start_dir);

// The path of the module statement of a go.mod file's content. Fails with a clear message when
// the content is not a go.mod file or has no module statement.
base::Result<std::string> ModulePath(std::string_view gomod);

// The coverage of the files of module in profile content (fuzzing, tests); the errors are those
// of the profile reader, unwrapped.
base::Result<Coverage> ParseProfile(std::string_view content, std::string_view module);

}  // namespace coverage::goprofile
