// Error kinds and sentinels of workspace file access.
#pragma once

#include <string>

#include "base/error.h"

namespace workspace {

// The cause of a PathError for a path that would leave the workspace root: by "..", as an
// absolute path, or through a symbolic link. Callers recognise it by identity or by its text.
extern const base::Error kErrPathEscapes;  // "path escapes from parent"

// The cause of a FileError for a file that is missing from the workspace; callers test for it
// with base::Is (a missing file counts as deleted).
extern const base::Error kErrFileNotExist;  // "file does not exist in project directory"

// The cause of FindAnchorDir's FileError when no ancestor holds the anchor file.
extern const base::Error kErrAnchorNotFound;
// "failed to find file in current directory (or any parent directory)"

// RelStat of an empty path.
extern const base::Error kErrPathEmpty;  // "path empty"

// The cause of a PathError for an operation on a closed workspace or file.
extern const base::Error kErrClosed;  // "file already closed"

// An operation that failed on a path: its name, the path and the cause, which it wraps. The two
// kinds below differ only in how they read.
class OpError : public base::ErrorNode {
 public:
  const std::string& op() const { return op_; }
  const std::string& path() const { return path_; }
  const base::Error& err() const { return causes().front(); }

 protected:
  OpError(std::string message, std::string op, std::string path, base::Error err)
      : base::ErrorNode(std::move(message), {std::move(err)}),
        op_(std::move(op)),
        path_(std::move(path)) {}

 private:
  std::string op_;
  std::string path_;
};

// A failed operating-system operation on a path: "<op> <path>: <err>". The path is the one the
// operation used (for the workspace views: relative to the root).
class PathError : public OpError {
 public:
  PathError(std::string op, std::string path, base::Error err);
};

// A PathError for errno: EXDEV becomes kErrPathEscapes (the confined resolvers report escapes
// with it); everything else goes through base::ErrnoError, so base::kErrNotExist and
// base::kErrPermission can be tested for.
base::Error MakePathError(std::string op, std::string path, int errnum);

// A workspace operation that failed on a path the caller gave: "failed to <op> <path>: <err>".
class FileError : public OpError {
 public:
  FileError(std::string op, std::string path, base::Error err);
};

// True for a fault of the program: err is not null, not marked as a warning and not labelled
// "command" (a failure of the user's command).
bool IsInternal(const base::Error& err);

}  // namespace workspace
