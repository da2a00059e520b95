// Large JUnit XML reports for benchmarks, generated deterministically into a fixture directory
// and reused when already there. Each file is written under a temporary name and renamed, so an
// interrupted run never leaves a partial fixture behind.
#pragma once

#include <string>

#include "base/error.h"

namespace bench {

// "junit-large.xml", about 200 MB: 1,000,000 test cases in 2,000 test suites (classname, name,
// file and time attributes), about 5% failing with a message attribute and a few hundred bytes
// of text, about 8% with system-out. Returns the file's path.
base::Result<std::string> JunitLargeFixture(const std::string& dir);

// "junit-huge-text.xml", about 300 MB: 20,000 small test cases plus four system-out runs of
// 60, 90, 70 and 80 MB (the first and third as CDATA, the others as plain text with entity
// references and CR LF line ends). Returns the file's path.
base::Result<std::string> JunitHugeTextFixture(const std::string& dir);

// Test cases in junit-large.xml, and all start elements in it (for checking a reader's count).
inline constexpr long kJunitLargeCases = 1000000;
inline constexpr long kJunitLargeSuites = 2000;

// The start elements of the document at path as counted by expat (the peer of the reading
// benchmarks), or -1 when it cannot be read or parsed.
long ExpatStartElements(const std::string& path);

}  // namespace bench
