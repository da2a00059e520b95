// The workspace: every file the program reads or checks inside the repository goes through an FS,
// a handle on the repository root that refuses paths leaving it, with two views (Root and
// Working) and a content-hash cache keyed by file and modification time.
//
//   auto anchor = workspace::FindAnchorDir(cwd, ".tarnwick/test-suites.yml");
//   auto fs = workspace::NewFS(*anchor, cwd);             // std::unique_ptr<FS>
//   auto hash = (*fs)->Working().HashFileContents("src/a.go");
//   if (base::Is(hash.error(), workspace::kErrFileNotExist)) ...   // deleted
//
// Thread safety: FS and DirFS may be used from several threads; the only mutable state is the
// hash cache (one lock, not held while a file is hashed, so threads hash files in parallel) and
// the root handle (closed by Close).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/error.h"
#include "base/strings.h"
#include "workspace/beneath.h"
#include "workspace/cache.h"
#include "workspace/errors.h"

namespace workspace {

class FS;

// What Stat reports about a file; symbolic links are followed.
struct FileInfo {
  std::string name;  // last element of the path
  int64_t size = 0;
  uint32_t mode = 0;  // st_mode: type and permission bits
  bool is_dir = false;
  bool is_regular = false;
  int64_t mod_time_ns = 0;  // modification time, nanoseconds since the Unix epoch
};

// One entry of a directory listing; links are reported as links, not followed.
struct DirEntry {
  std::string name;
  bool is_dir = false;
  bool is_regular = false;
  bool is_symlink = false;
};

// A file open for reading. Move-only; the descriptor is closed by Close or the destructor.
class File {
 public:
  File() = default;
  File(UniqueFd fd, std::string name) : fd_(std::move(fd)), name_(std::move(name)) {}

  bool is_open() const { return fd_.valid(); }
  int fd() const { return fd_.get(); }
  // The path the file was opened with (root-relative for files of a workspace view).
  const std::string& name() const { return name_; }

  // Reads up to size bytes; 0 at the end of the file. Fails with a PathError ("read").
  base::Result<size_t> Read(void* buf, size_t size);
  // Reads everything from the current offset to the end.
  base::Result<std::string> ReadAll();
  base::Result<FileInfo> Stat() const;
  // Closes the descriptor; closing twice fails with kErrClosed.
  base::Error Close();

 private:
  UniqueFd fd_;
  std::string name_;
};

// One view of the workspace: paths are relative to base_dir (itself relative to the root).
// Cheap to copy; it refers to its FS, which must outlive it.
class DirFS {
 public:
  const std::string& base_dir() const { return base_dir_; }

  // The root directory name joined with the resolved path (lexical; nothing is checked).
  std::string Abs(std::string_view path) const;

  // path (normally absolute) relative to this view's directory, computed lexically; fails when
  // one of the two is absolute and the other is not.
  base::Result<std::string> Rel(std::string_view path) const;

  // Normalises a path that is absolute or relative to this view and checks that it exists;
  // returns the clean path relative to the view. Fails with kErrPathEmpty for "", else with
  // Stat's error.
  base::Result<std::string> RelStat(std::string_view path) const;

  // A missing file fails with FileError{"Stat", path, kErrFileNotExist}; a path leaving the
  // root with PathError{"statat", resolved path, kErrPathEscapes}; other failures are
  // PathErrors too. The file itself is never opened for reading.
  base::Result<FileInfo> Stat(std::string_view path) const;

  // True when Stat succeeds and names a regular file.
  bool IsFile(std::string_view path) const;

  // The whole content. A missing file fails with FileError{"ReadFile", path, kErrFileNotExist};
  // other failures with "failed to read file: <cause>".
  base::Result<std::string> ReadFile(std::string_view path) const;

  // Opens a file for reading; failures are PathErrors ("openat").
  base::Result<File> Open(std::string_view path) const;

  // The entries of a directory (without "." and ".."), sorted by name; failures are PathErrors.
  base::Result<std::vector<DirEntry>> ReadDir(std::string_view path) const;

  // The content hash (FormatHash of Hash) of a file. Cached by (resolved path, modification
  // time): a file is read once per modification, except that threads asking for the same
  // uncached file at the same moment may each read it. Stat's errors are returned unchanged, so
  // a missing file gives kErrFileNotExist; read errors are those of ReadFile.
  base::Result<std::string> HashFileContents(std::string_view path) const;

 private:
  friend class FS;
  DirFS(FS* fs, std::string base_dir) : fs_(fs), base_dir_(std::move(base_dir)) {}

  // base_dir joined with path, cleaned: the path relative to the root.
  std::string ResolvePath(std::string_view path) const;
  // Opens path with flags; failures are PathErrors (sys_op, resolved path), except a missing
  // file, which fails with FileError{op, path, kErrFileNotExist}.
  base::Result<UniqueFd> OpenExisting(const char* op, const char* sys_op, std::string_view path,
                                      int flags) const;
  // Opens path for reading with ReadFile's errors.
  base::Result<File> OpenToRead(std::string_view path) const;
  // size_hint (the file's size when known) only chooses the buffer size.
  base::Result<std::string> HashFile(std::string_view path, int64_t size_hint) const;

  FS* fs_;
  std::string base_dir_;
};

// Tells, without a system call per name, that a name cannot name anything in a view's directory:
// the directory is listed once, at the first question. For callers that test many names of which
// most are not paths (test names, dotted class names, discovered atoms). A file created after
// the listing is not noticed.
class NameFilter {
 public:
  // dir must outlive the filter.
  explicit NameFilter(const DirFS& dir) : dir_(dir) {}

  // False when name certainly names nothing: relative, not shortened by cleaning ("./a",
  // "a/../b", "a//b" are), and its first element is not an entry of the directory. True
  // otherwise, and for every name when the directory cannot be listed.
  bool MayExist(std::string_view name);

 private:
  // Whether some entry starts with byte b / has n bytes (n >= 63 all count as 63): most names
  // are ruled out by these two bits without hashing them.
  bool MayBeEntry(std::string_view name) const {
    const unsigned char b = static_cast<unsigned char>(name.front());
    const size_t n = name.size() < 63 ? name.size() : 63;
    return (first_bytes_[b >> 6] >> (b & 63) & 1) != 0 && (sizes_ >> n & 1) != 0;
  }

  const DirFS& dir_;
  bool listed_ = false;
  bool have_entries_ = false;
  std::unordered_set<std::string, base::StringHash, std::equal_to<>> entries_;
  uint64_t first_bytes_[4] = {};
  uint64_t sizes_ = 0;
};

// The handle on the workspace root. Created by NewFS; neither copyable nor movable (views refer
// to it), hence handed out as std::unique_ptr.
class FS {
 public:
  ~FS();
  FS(const FS&) = delete;
  FS& operator=(const FS&) = delete;

  // Closes the root handle; afterwards every operation fails with kErrClosed. Idempotent.
  base::Error Close();

  DirFS Root() { return DirFS(this, ""); }
  DirFS Working() { return DirFS(this, rel_dir_); }

  const std::string& root_dir() const { return root_dir_; }
  const std::string& working_dir() const { return working_dir_; }
  // The working directory relative to the root ("." when they are the same).
  const std::string& rel_dir() const { return rel_dir_; }

 private:
  friend class DirFS;
  friend base::Result<std::unique_ptr<FS>> NewFS(std::string_view, std::string_view, Resolver);

  struct CacheKey {
    std::string file;  // root-relative: the same file from both views shares an entry
    int64_t mod_time_ns;
    bool operator==(const CacheKey&) const = default;
  };
  struct CacheKeyHash {
    size_t operator()(const CacheKey& key) const;
  };

  FS(std::string root_dir, std::string working_dir, std::string rel_dir, UniqueFd root,
     Resolver resolver);

  // OpenBeneath on the root; a PathError (op, resolved) on failure.
  base::Result<UniqueFd> OpenResolved(const char* op, const std::string& resolved, int flags) const;

  const std::string root_dir_;
  const std::string working_dir_;
  const std::string rel_dir_;
  const Resolver resolver_;
  mutable std::shared_mutex root_mu_;  // shared while resolving, exclusive in Close
  UniqueFd root_;                      // guarded by root_mu_
  Cache<CacheKey, std::string, CacheKeyHash> cache_;
};

// Opens the workspace rooted at root_dir for a program started in working_dir. Fails with
// "failed to open root directory: <cause>" or "failed to find relative path: <cause>" (the two
// directories must both be absolute or both relative). Paths are kept as given. resolver
// selects the confinement mechanism (tests force kWalk).
base::Result<std::unique_ptr<FS>> NewFS(std::string_view root_dir, std::string_view working_dir,
                                        Resolver resolver = Resolver::kAuto);

// The process's working directory. Fails with "getwd: <cause>".
base::Result<std::string> WorkingDirectory();

// The nearest directory, start itself or an ancestor, holding rel as a non-directory. Fails with
// "failed to open '<path>': permission denied" when a candidate cannot be checked, and with
// FileError{"FindAnchorDir", rel, kErrAnchorNotFound} at the top of the file system.
base::Result<std::string> FindAnchorDir(std::string_view start, std::string_view rel);

// Longest line Head accepts; a longer one ends the reading.
inline constexpr size_t kMaxHeadLineBytes = 65536;

// The first n lines of a file outside the workspace views (path cleaned, relative to the
// process's working directory). Lines end at "\n" with an optional "\r" before it, neither kept.
// Stops early at the end of the file or at a line longer than kMaxHeadLineBytes, returning the
// lines so far. Open and read failures are PathErrors ("open", "read").
base::Result<std::vector<std::string>> Head(std::string_view path, int n);

}  // namespace workspace
