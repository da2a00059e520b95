/*
 * Defines the shared error values and builds the path errors that wrap them, with the message text
 * composed once at construction from operation, path and cause.
 */
#include "workspace/errors.h"

#include <cerrno>

namespace workspace {

const base::Error kErrPathEscapes = base::Error::New("path escapes from parent");
const base::Error kErrFileNotExist = base::Error::New("file does not exist in project directory");
const base::Error kErrAnchorNotFound =
    base::Error::New("failed to find file in current directory (or any parent directory)");
const base::Error kErrPathEmpty = base::Error::New("path empty");
const base::Error kErrClosed = base::Error::New("file already closed");

// The arguments are copied, not moved: their evaluation order is unspecified, and a move could
// empty a string before format reads it.
PathError::PathError(std::string op, std::string path, base::Error err)
    : OpError(fmt::format("{} {}: {}", op, path, err.Message()), op, path, err) {}

base::Error MakePathError(std::string op, std::string path, int errnum) {
  base::Error cause = errnum == EXDEV ? kErrPathEscapes : base::ErrnoError("", errnum);
  return base::MakeError<PathError>(std::move(op), std::move(path), std::move(cause));
}

FileError::FileError(std::string op, std::string path, base::Error err)
    : OpError(fmt::format("failed to {} {}: {}", op, path, err.Message()), op, path, err) {}

// The null test comes first, so Is and TypeOf are only asked about a real error.
bool IsInternal(const base::Error& err) {
  return err && !base::Is(err, base::kWarning) && base::TypeOf(err) != "command";
}

}  // namespace workspace
