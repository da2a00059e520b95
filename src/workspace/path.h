// Lexical path operations on "/"-separated paths. They never touch the file system and behave
// like the Go standard library's path/filepath on Unix, because paths computed here end up in
// impact data and messages that must read the same everywhere.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace workspace {

// The shortest equivalent path: repeated separators collapsed, "." elements removed, ".."
// resolved against the preceding element (kept at the front of a relative path, dropped at the
// root of an absolute one), no trailing separator. The empty path cleans to ".".
std::string CleanPath(std::string_view path);

// Joins the non-empty elements with "/" and cleans the result; "" when all elements are empty.
std::string JoinPath(std::string_view a, std::string_view b);

// Everything but the last element, cleaned ("a/b" -> "a", "a" -> ".", "/a" -> "/").
std::string DirPath(std::string_view path);

// The last element, trailing separators ignored ("" -> ".", "/" -> "/").
std::string BasePath(std::string_view path);

inline bool IsAbsPath(std::string_view path) { return !path.empty() && path.front() == '/'; }

// The path that reaches target when joined to base, computed lexically. Fails with
// "Rel: can't make <target> relative to <base>" when one path is absolute and the other is not,
// or when base would need to climb above an unknown ".." element.
base::Result<std::string> RelPath(std::string_view base, std::string_view target);

}  // namespace workspace
