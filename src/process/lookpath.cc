/*
 * Turns a program name into an executable path: LookPath reads $PATH and hands it to LookPathIn,
 * which tests candidates with CheckExecutable and stops at the first that passes.
 */
#include "process/lookpath.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/strings.h"
#include "process/errors.h"

namespace process {

namespace {

// Null when path is a regular file that this process may execute.
base::Error CheckExecutable(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return base::ErrnoError("stat " + path, errno);
  // Directories usually carry execute bits, which access would accept, so they are refused first.
  if (S_ISDIR(st.st_mode)) return base::ErrnoError("stat " + path, EISDIR);
  if (access(path.c_str(), X_OK) != 0) return base::ErrnoError("access " + path, errno);
  return nullptr;
}

}  // namespace

base::Result<std::string> LookPathIn(std::string_view name, std::string_view path_list) {
  std::string file(name);
  if (file.find('/') != std::string::npos) {
    if (base::Error err = CheckExecutable(file)) {
      return base::MakeError<ExecError>(file, err);
    }
    return file;
  }
  for (std::string dir : base::Split(path_list, ":")) {
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + file;
    // The reason is dropped here, so a file without execute permission ends as kErrNotFound.
    if (CheckExecutable(candidate)) continue;
    // Ends the search even when a later absolute entry also has the program.
    if (dir[0] != '/') return base::MakeError<ExecError>(file, kErrDot);
    return candidate;
  }
  return base::MakeError<ExecError>(file, kErrNotFound);
}

base::Result<std::string> LookPath(std::string_view name) {
  const char* path = std::getenv("PATH");
  // An unset PATH counts as an empty list, since a string_view must not be built from null.
  return LookPathIn(name, path ? path : "");
}

}  // namespace process
