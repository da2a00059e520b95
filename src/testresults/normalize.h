// Normalisation of the names in a report (class names, files, test names) through the workspace:
// a name that names an existing file becomes its clean path relative to the working directory;
// any other name stays as it is.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "workspace/fs.h"

namespace testresults {

// Remembers the outcome per distinct name: a report repeats the same class and file names for
// thousands of cases, and each lookup costs system calls. Meant for one report read at a time:
// a file created while the report is read is not noticed for names already seen.
class NameNormalizer {
 public:
  // dir may be null: then every name stays as it is.
  explicit NameNormalizer(const workspace::DirFS* dir) : dir_(dir) {}

  // The normalised name. The view is valid until the normaliser is destroyed, or, when the name
  // is unchanged, as long as the argument's bytes.
  std::string_view Normalize(std::string_view name);

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };
  struct Eq {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return a == b; }
  };

  const workspace::DirFS* dir_;
  // Name → the normalised name, or nothing when it stays as it is.
  std::unordered_map<std::string, std::optional<std::string>, Hash, Eq> seen_;
};

}  // namespace testresults
