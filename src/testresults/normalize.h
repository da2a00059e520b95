// Normalisation of the names in a report (class names, files, test names) through the workspace:
// a name that names an existing file becomes its clean path relative to the working directory;
// any other name stays as it is.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/arena.h"
#include "workspace/fs.h"

namespace testresults {

// Remembers the outcome per distinct name: a report repeats the same class and file names for
// thousands of cases, and each lookup costs system calls. Most names (test names, dotted class
// names) cannot name a file at all: a relative name whose first element is not an entry of the
// working directory is left as it is without a lookup, so that a million distinct test names
// cost no system call. Meant for one report read at a time: a file created while the report is
// read is not noticed.
//
// A report of a million cases asks a million times, so the memory is laid out for it: the last
// name asked for in each of a few fields (consecutive cases mostly share their class and file),
// and an open-addressing table over names kept together in blocks of their own.
class NameNormalizer {
 public:
  // The fields a caller may ask for; each remembers its last name.
  enum Field { kClassname, kFile, kTestName, kFields };

  // dir may be null: then every name stays as it is.
  explicit NameNormalizer(const workspace::DirFS* dir) : dir_(dir) {
    if (dir != nullptr) filter_.emplace(*dir);
  }
  NameNormalizer(const NameNormalizer&) = delete;
  NameNormalizer& operator=(const NameNormalizer&) = delete;

  // The normalised name. The view is valid until the normaliser is destroyed, or, when the name
  // is unchanged, as long as the argument's bytes.
  std::string_view Normalize(std::string_view name, Field field = kTestName);

 private:
  struct Entry {
    uint64_t hash;
    std::string_view name;
    std::string_view normal;  // empty when the name stays as it is
  };

  // The index of the entry of name, made (with a lookup in the workspace) when it is new.
  size_t Lookup(std::string_view name);
  void Grow();

  const workspace::DirFS* dir_;
  // The last name of each field (a copy) and the index of its entry, or kNoFile when the name
  // cannot name a file.
  std::string last_[kFields];
  size_t last_entry_[kFields] = {kNone, kNone, kNone};
  static constexpr size_t kNone = ~size_t{0};
  static constexpr size_t kNoFile = kNone - 1;

  std::vector<Entry> entries_;
  std::vector<uint32_t> slots_;  // entry index + 1; 0 is empty
  base::Arena names_;  // the names and normalised names
  std::optional<workspace::NameFilter> filter_;  // set with dir_
};

}  // namespace testresults
