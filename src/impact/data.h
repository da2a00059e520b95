// Impact data (which files each test atom exercised, with the files' content hashes) and
// selection data (the last result of each atom and the hashes of the full-test-run files).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace impact {

struct PatchImpactAnalysis;

// A file known to impact data.
struct File {
  std::string path;  // relative to the working directory; empty in selection data
  std::string hash;  // the workspace's content hash

  friend bool operator==(const File&, const File&) = default;
};

// The impact graph: atoms → the identifiers of the files they covered.
struct Data {
  int64_t version = 0;
  std::map<std::string, File> files;                      // file identifier → file
  std::map<std::string, std::vector<std::string>> edges;  // atom → file identifiers
  std::map<std::string, std::string> file_path_index;     // path → file identifier (not stored)

  // No files and no edges.
  bool Empty() const { return files.empty() && edges.empty(); }

  // The record of path through file_path_index, or null.
  const File* FindByPath(const std::string& path) const {
    auto id = file_path_index.find(path);
    if (id == file_path_index.end()) return nullptr;
    auto file = files.find(id->second);
    return file == files.end() ? nullptr : &file->second;
  }

  // Applies a patch the way the local store keeps its data: changed files keep their
  // identifiers and take the new hash, new files get the lowest free identifier, each replaced
  // edge list is translated to identifiers (an empty one deletes the atom; a path without an
  // identifier is kept as the path itself), and removed files lose their records, except one
  // that an edge still names: its identifier stays taken, so that no new file can inherit the
  // atom. Records of the older form are first folded into the current one (FoldOldRecords with
  // renumber). Other identifiers that are not decimal numbers are ignored when numbering and
  // matching. The version and file_path_index are left as they are.
  void Apply(const PatchImpactAnalysis& patch);

  // Folds file records of the older form (no path; the key is the path) into the current form.
  // An old record whose path also has a record of the current form is dropped, and the edges
  // that named it name that record instead: only an apply that did not know the older form adds
  // such a twin, so the twin is the newer. With renumber, every other old record is given its
  // path and, unless its key is already a number, a new identifier (the edges follow). Returns
  // the number of old records found.
  int64_t FoldOldRecords(bool renumber);

  friend bool operator==(const Data&, const Data&) = default;
};

// The recorded state of one atom.
struct TestAtom {
  std::string result;  // "success", "failure" or another result text

  friend bool operator==(const TestAtom&, const TestAtom&) = default;
};

// Per-pipeline selection state.
struct SelectionData {
  int64_t version = 0;                         // the pipeline number of the run that stored it
  std::map<std::string, File> files;           // full-test-run path → its hash
  std::map<std::string, TestAtom> test_atoms;  // atom → its last result

  // No files and no atoms.
  bool Empty() const { return files.empty() && test_atoms.empty(); }

  // Whether this data was stored by an earlier attempt of the same pipeline: the version is the
  // pipeline number, which is above 0 (0 means "no pipeline", so local data never counts).
  bool IsRerun(int64_t pipeline_number) const {
    return pipeline_number > 0 && version == pipeline_number;
  }

  // The atom's recorded result is exactly "success".
  bool AtomSucceeded(const std::string& atom) const;

  // The atoms, in the given order, that have no record or whose record is not "success".
  std::vector<std::string> FilterSuccessful(const std::vector<std::string>& atoms) const;

  // This data's entries overwritten by other's, with other's version.
  SelectionData Merge(const SelectionData& other) const;

  friend bool operator==(const SelectionData&, const SelectionData&) = default;
};

}  // namespace impact
