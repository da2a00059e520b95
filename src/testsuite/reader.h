// Reading .tarnwick/test-suites.yml: every document is one suite.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "testsuite/suite.h"
#include "workspace/fs.h"

namespace testsuite {

inline constexpr std::string_view kSuiteFile = ".tarnwick/test-suites.yml";

// Reads every suite of the workspace's suite file, post-processes each (templates parsed,
// patterns expanded, the two modes recorded, validated, output files prepared) and returns the
// one named suite_name. Any failure in any document makes the whole file unusable and is marked
// as a warning; a YAML syntax error comes as a YamlError with an excerpt of the file. A name
// that no document has fails with a ReadSuiteError (kErrTestSuiteNotFound) listing the names
// found.
//
// Keys that no part of the reader knows are ignored; when warnings is given it receives one line
// for each such key of the named suite's document (also when reading fails, since a misspelt key
// often explains the failure), naming the key, where it stands and the known key it most likely
// meant: Unknown key "timout" in options of test suite 'unit' (line 7), did you mean "timeout"?
base::Result<Testsuite> ReadSuite(std::string_view suite_name, workspace::FS& fs,
                                  Mode test_selection, Mode test_analysis,
                                  std::vector<std::string>* warnings = nullptr);

// Parses suite-file text into suites as ReadSuite does, without post-processing (for tests and
// fuzzing). Errors are those of decoding.
base::Result<std::vector<Testsuite>> DecodeSuites(std::string text);

}  // namespace testsuite
