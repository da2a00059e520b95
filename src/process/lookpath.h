// The program search of the operating system, done by us so that "not found" and "found only
// relative to the current directory" can be told apart.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace process {

// Finds an executable. A name with a slash is checked as it is. Otherwise each directory of
// $PATH is tried in order; an empty entry means the current directory, and a match found
// through a relative directory is refused with kErrDot (wrapped in an ExecError) because the
// result would depend on where the program runs. Not found: ExecError wrapping kErrNotFound.
base::Result<std::string> LookPath(std::string_view name);

// As LookPath, with the search path given (the value of $PATH).
base::Result<std::string> LookPathIn(std::string_view name, std::string_view path_list);

}  // namespace process
