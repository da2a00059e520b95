// Rewriting files so that a crash or a full disk never leaves one half-written: the new content
// goes to a temporary file in the same directory, which is synced and then renamed over the old
// file, and the directory is synced so that the rename itself survives a crash. Every file the
// program rewrites goes through here.
//
//   auto out = workspace::AtomicFile::Create(path);
//   if (!out.ok()) return out.error();
//   for (...) TT_RETURN_IF_ERROR(out->Write(piece));
//   TT_RETURN_IF_ERROR(out->Commit());   // without Commit, the old file stays as it was
//
// Paths are those of the process (absolute or relative to its working directory), not of a
// workspace view. Errors are PathErrors (op, path, cause) whose causes come from
// base::ErrnoError, so base::kErrNotExist and base::kErrPermission can be tested for.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "workspace/beneath.h"

namespace workspace {

// Permission bits of a file that did not exist before (less the process's umask).
inline constexpr uint32_t kNewFileMode = 0644;

// The new content of one file while it is being written. Move-only; not thread-safe.
class AtomicFile {
 public:
  // Starts replacing the file at path. A symbolic link is followed to its final target (which
  // need not exist yet): that file is replaced and the link stays. The new file gets the
  // permission bits of the file it replaces, or new_mode less the umask when there is none.
  //
  // Fails with "stat <path>: ..." when a link cannot be followed (too many links: "too many
  // levels of symbolic links"), "replace <path>: not a regular file" for a directory, device or
  // other special file, "open <dir>: ..." when the directory cannot be opened, and
  // "create <temporary file>: ..." when the directory refuses new files (a directory the process
  // may not write to: base::kErrPermission).
  static base::Result<AtomicFile> Create(std::string_view path, uint32_t new_mode = kNewFileMode);

  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&& other) noexcept;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  // Without a successful Commit, removes the temporary file; the old file is untouched.
  ~AtomicFile();

  // Appends data (unbuffered: write in large pieces). Fails with "write <temporary file>: ...";
  // the first failure sticks: later writes and Commit return it.
  base::Error Write(std::string_view data);

  // Syncs the new content, moves it over the file and syncs the directory. Fails with the
  // first Write failure, "fsync <temporary file>: ...", "close <temporary file>: ..." or
  // "rename <path>: ...", and then the temporary file is gone and the old file untouched; or
  // with "fsync <dir>: ..." after the rename, when the new content is in place but might not
  // survive a crash. Whatever the outcome, the AtomicFile is finished afterwards: Write and a
  // second Commit fail with kErrClosed.
  base::Error Commit();

  // The file that Commit replaces: the given path, or the final target of a link.
  const std::string& path() const { return path_; }
  // Where the new content is written until Commit: beside path().
  const std::string& temp_path() const { return temp_path_; }

 private:
  AtomicFile() = default;
  // Closes and removes the temporary file, if it is still there.
  void Discard();

  std::string path_;       // the file to replace
  std::string dir_;        // its directory, for messages
  std::string name_;       // its last element, relative to dir_fd_
  std::string temp_name_;  // the temporary file's name in dir_fd_; empty once gone
  std::string temp_path_;
  UniqueFd dir_fd_;
  UniqueFd fd_;                // the temporary file, open for writing until Commit
  bool dir_syncable_ = false;  // dir_fd_ was opened for reading, so it can be synced
  bool finished_ = false;
  base::Error err_;  // the first Write failure
};

// Makes the directory and its missing parents, as `mkdir -p` does, with mode less the umask.
// Fails with "mkdir <dir>: <cause>" (ENOTDIR when a file is in the way).
base::Error MakeDirs(const std::string& dir, uint32_t mode);

// Removes the file at path when there is one. Returns whether a file was removed; fails with
// "unlink <path>: <cause>" for anything but a missing file.
base::Result<bool> RemoveIfExists(const std::string& path);

// Replaces the content of the file at path with content through an AtomicFile, with its errors.
base::Error WriteFileAtomic(std::string_view path, std::string_view content,
                            uint32_t new_mode = kNewFileMode);

}  // namespace workspace
