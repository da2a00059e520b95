// File-name patterns: `*` and `?` match within one path element (a leading dot included),
// `[...]` classes with `^` negation, ranges and `\` escapes; no braces and no `**`.
// A malformed pattern is an error (kErrBadPattern), whether or not the name matches.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace testsuite {

extern const base::Error kErrBadPattern;  // "syntax error in pattern"

// Reports whether name matches the whole pattern; '/' separates path elements.
base::Result<bool> MatchPattern(std::string_view pattern, std::string_view name);

// True when the pattern holds any of the special characters * ? [ \.
bool HasMeta(std::string_view path);

// Access to a directory tree for Glob. Paths are relative to the tree's root ("." is the root).
struct GlobTree {
  // Whether the path exists (without following a final symbolic link).
  std::function<bool(const std::string& path)> exists;
  // The names in a directory, or an error when it cannot be listed (then it holds no matches).
  std::function<base::Result<std::vector<std::string>>(const std::string& dir)> list;
};

// All paths of the tree matching the pattern (relative to the tree's root, no leading "./"),
// directory by directory in lexical order. A malformed pattern fails with kErrBadPattern.
// Directories that cannot be listed contribute nothing.
base::Result<std::vector<std::string>> Glob(const GlobTree& tree, std::string_view pattern);

}  // namespace testsuite
