// Impact data (which files each test atom exercised, with the files' content hashes) and
// selection data (the last result of each atom and the hashes of the full-test-run files).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace impact {

// A file known to impact data.
struct File {
  std::string path;  // relative to the working directory; empty in selection data
  std::string hash;  // the workspace's content hash

  friend bool operator==(const File&, const File&) = default;
};

// The impact graph: atoms → the identifiers of the files they covered.
struct Data {
  int64_t version = 0;
  std::map<std::string, File> files;                       // file identifier → file
  std::map<std::string, std::vector<std::string>> edges;   // atom → file identifiers
  std::map<std::string, std::string> file_path_index;      // path → file identifier (not stored)

  // No files and no edges.
  bool Empty() const { return files.empty() && edges.empty(); }
};

// The recorded state of one atom.
struct TestAtom {
  std::string result;  // "success", "failure" or another result text
};

// Per-pipeline selection state.
struct SelectionData {
  int64_t version = 0;                        // the pipeline number of the run that stored it
  std::map<std::string, File> files;          // full-test-run path → its hash
  std::map<std::string, TestAtom> test_atoms;  // atom → its last result

  // No files and no atoms.
  bool Empty() const { return files.empty() && test_atoms.empty(); }
};

}  // namespace impact
