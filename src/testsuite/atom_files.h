// The files that belong to test atoms, as the file mapper tells them.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace testsuite {

// The files of one atom: its test files, and the other files its package is built from (sources,
// known only from a go list listing; a file-mapper command's output names test files only).
// Selection tells them apart: an atom whose impact data holds nothing but its test files is
// always selected, while a new or changed source file of its package selects it like a test file.
struct AtomFiles {
  std::vector<std::string> tests = {};
  std::vector<std::string> sources = {};

  bool operator==(const AtomFiles&) const = default;
};

// Atom → its files.
using FileMap = std::map<std::string, AtomFiles>;

}  // namespace testsuite
