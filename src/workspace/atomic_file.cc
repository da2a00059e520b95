#include "workspace/atomic_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <utility>

#include "base/eintr.h"
#include "workspace/errors.h"

namespace workspace {
namespace {

// A PathError for errno. Not MakePathError: an EXDEV here is no escape from a workspace root.
base::Error OsError(const char* op, std::string path, int errnum) {
  return base::MakeError<PathError>(op, std::move(path), base::ErrnoError("", errnum));
}

// Follows symbolic links from path to the file they end at, which need not exist. st receives
// that file's status when exists is set.
base::Result<std::string> FollowLinks(const std::string& path, struct stat* st, bool* exists) {
  std::string at = path;
  for (int hops = 0;; ++hops) {
    if (::lstat(at.c_str(), st) != 0) {
      if (errno != ENOENT) return OsError("stat", path, errno);
      *exists = false;
      return at;
    }
    if (!S_ISLNK(st->st_mode)) {
      *exists = true;
      return at;
    }
    if (hops == kMaxSymlinkHops) return OsError("stat", path, ELOOP);
    std::string target(256, '\0');
    for (;;) {
      const ssize_t n = ::readlink(at.c_str(), target.data(), target.size());
      if (n < 0) return OsError("stat", path, errno);
      if (static_cast<size_t>(n) < target.size()) {
        target.resize(static_cast<size_t>(n));
        break;
      }
      target.resize(target.size() * 2);
    }
    if (target.empty()) return OsError("stat", path, ENOENT);
    if (target.front() == '/') {
      at = std::move(target);
    } else {
      // Relative to the link's own directory.
      const size_t slash = at.rfind('/');
      at = (slash == std::string::npos ? std::string() : at.substr(0, slash + 1)) + target;
    }
  }
}

// Eight letters and digits that make the temporary file's name unique; O_EXCL guarantees it,
// this only makes a clash unlikely.
std::string RandomSuffix() {
  static std::atomic<uint64_t> counter{0};
  uint64_t x;
  if (::getrandom(&x, sizeof(x), GRND_NONBLOCK) != static_cast<ssize_t>(sizeof(x))) {
    x = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        (static_cast<uint64_t>(::getpid()) << 40) ^ counter.fetch_add(1);
    // splitmix64: spreads the few changing bits over the whole word.
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    x ^= x >> 31;
  }
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string s(8, '0');
  for (char& c : s) {
    c = kAlphabet[x % 36];
    x /= 36;
  }
  return s;
}

}  // namespace

base::Result<AtomicFile> AtomicFile::Create(std::string_view path, uint32_t new_mode) {
  if (path.empty()) return OsError("open", "", ENOENT);
  AtomicFile f;
  struct stat st;
  bool exists = false;
  TT_ASSIGN_OR_RETURN(f.path_, FollowLinks(std::string(path), &st, &exists));
  // Renaming over a directory fails anyway; a device or a pipe must never become a plain file.
  if (exists && !S_ISREG(st.st_mode)) {
    return base::MakeError<PathError>("replace", f.path_, base::Error::New("not a regular file"));
  }

  const size_t slash = f.path_.rfind('/');
  const std::string prefix = slash == std::string::npos ? "" : f.path_.substr(0, slash + 1);
  f.name_ = f.path_.substr(prefix.size());
  if (f.name_.empty() || f.name_ == "." || f.name_ == "..") {
    return OsError("replace", f.path_, EISDIR);
  }
  f.dir_ = prefix.empty() ? "." : prefix.size() == 1 ? "/" : prefix.substr(0, prefix.size() - 1);

  int dir_fd = base::RetryOnEintr(
      [&] { return ::open(f.dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  f.dir_syncable_ = dir_fd >= 0;
  if (dir_fd < 0 && errno == EACCES) {
    // A directory we may write to but not list still takes the rename; it just cannot be synced.
    dir_fd = ::open(f.dir_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  if (dir_fd < 0) return OsError("open", f.dir_, errno);
  f.dir_fd_ = UniqueFd(dir_fd);

  // The existing file's bits are set exactly (fchmod ignores the umask); a new file's come from
  // open, which applies it.
  const mode_t create_mode = exists ? 0600 : static_cast<mode_t>(new_mode & 07777);
  // Cut a long name so that the temporary one stays within the file name limit.
  const std::string stem = "." + f.name_.substr(0, 200) + ".tmp-";
  int fd = -1;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temp_name = stem + RandomSuffix();
    fd = base::RetryOnEintr([&] {
      return ::openat(f.dir_fd_.get(), temp_name.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, create_mode);
    });
    if (fd < 0 && errno == EEXIST) continue;
    f.temp_path_ = prefix + temp_name;
    if (fd < 0) return OsError("create", f.temp_path_, errno);
    f.temp_name_ = std::move(temp_name);
    break;
  }
  if (fd < 0) return OsError("create", prefix + stem + "*", EEXIST);
  f.fd_ = UniqueFd(fd);
  if (exists && ::fchmod(fd, st.st_mode & 07777) != 0) {
    return OsError("chmod", f.temp_path_, errno);  // f's destructor removes the file
  }
  return f;
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : path_(std::move(other.path_)),
      dir_(std::move(other.dir_)),
      name_(std::move(other.name_)),
      temp_name_(std::exchange(other.temp_name_, std::string())),
      temp_path_(std::move(other.temp_path_)),
      dir_fd_(std::move(other.dir_fd_)),
      fd_(std::move(other.fd_)),
      dir_syncable_(other.dir_syncable_),
      finished_(std::exchange(other.finished_, true)),
      err_(std::move(other.err_)) {}

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
  if (this != &other) {
    Discard();
    path_ = std::move(other.path_);
    dir_ = std::move(other.dir_);
    name_ = std::move(other.name_);
    temp_name_ = std::exchange(other.temp_name_, std::string());
    temp_path_ = std::move(other.temp_path_);
    dir_fd_ = std::move(other.dir_fd_);
    fd_ = std::move(other.fd_);
    dir_syncable_ = other.dir_syncable_;
    finished_ = std::exchange(other.finished_, true);
    err_ = std::move(other.err_);
  }
  return *this;
}

AtomicFile::~AtomicFile() { Discard(); }

void AtomicFile::Discard() {
  fd_.Reset();
  if (!temp_name_.empty()) ::unlinkat(dir_fd_.get(), temp_name_.c_str(), 0);
  temp_name_.clear();
  finished_ = true;
}

base::Error AtomicFile::Write(std::string_view data) {
  if (err_) return err_;
  if (finished_) return base::MakeError<PathError>("write", temp_path_, kErrClosed);
  while (!data.empty()) {
    const ssize_t n =
        base::RetryOnEintr([&] { return ::write(fd_.get(), data.data(), data.size()); });
    if (n < 0) {
      err_ = OsError("write", temp_path_, errno);
      return err_;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return nullptr;
}

base::Error AtomicFile::Commit() {
  if (finished_) return base::MakeError<PathError>("commit", path_, kErrClosed);
  base::Error err = err_;
  if (!err && base::RetryOnEintr([&] { return ::fsync(fd_.get()); }) != 0) {
    err = OsError("fsync", temp_path_, errno);
  }
  // close can report a failed write-back (network file systems).
  if (const int close_err = fd_.Reset(); !err && close_err != 0) {
    err = OsError("close", temp_path_, close_err);
  }
  if (!err && ::renameat(dir_fd_.get(), temp_name_.c_str(), dir_fd_.get(), name_.c_str()) != 0) {
    err = OsError("rename", path_, errno);
  }
  if (err) {
    Discard();
    return err;
  }
  temp_name_.clear();
  finished_ = true;
  // The rename is an entry of the directory, made durable only by syncing the directory.
  if (dir_syncable_ && base::RetryOnEintr([&] { return ::fsync(dir_fd_.get()); }) != 0) {
    return OsError("fsync", dir_, errno);
  }
  return nullptr;
}

base::Error WriteFileAtomic(std::string_view path, std::string_view content, uint32_t new_mode) {
  TT_ASSIGN_OR_RETURN(AtomicFile file, AtomicFile::Create(path, new_mode));
  TT_RETURN_IF_ERROR(file.Write(content));
  return file.Commit();
}

base::Error MakeDirs(const std::string& dir, uint32_t mode) {
  if (dir.empty() || dir == "." || dir == "/") return nullptr;
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return nullptr;
    return base::ErrnoError("mkdir " + dir, ENOTDIR);
  }
  const size_t slash = dir.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    TT_RETURN_IF_ERROR(MakeDirs(dir.substr(0, slash), mode));
  }
  if (::mkdir(dir.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
    return base::ErrnoError("mkdir " + dir, errno);
  }
  return nullptr;
}

base::Result<bool> RemoveIfExists(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return true;
  if (errno == ENOENT) return false;
  return base::ErrnoError("unlink " + path, errno);
}

}  // namespace workspace
