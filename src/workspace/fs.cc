#include "workspace/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cerrno>
#include <functional>
#include <memory>

#include "base/eintr.h"
#include "workspace/hash.h"
#include "workspace/path.h"

namespace workspace {

namespace {

// Large reads keep the system-call count negligible next to hashing; small enough to stay in
// the L2 cache.
constexpr size_t kReadChunk = 256 * 1024;

FileInfo ToFileInfo(std::string name, const struct stat& st) {
  FileInfo info;
  info.name = std::move(name);
  info.size = st.st_size;
  info.mode = st.st_mode;
  info.is_dir = S_ISDIR(st.st_mode);
  info.is_regular = S_ISREG(st.st_mode);
  info.mod_time_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  return info;
}

// Reading flags for files of the workspace: O_NONBLOCK keeps a FIFO left in the tree from
// blocking the open; it is cleared once the file is open.
constexpr int kReadFlags = O_RDONLY | O_NOCTTY | O_NONBLOCK;

void ClearNonBlock(int fd) {
  int fl = fcntl(fd, F_GETFL);
  if (fl >= 0 && (fl & O_NONBLOCK) != 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
}

}  // namespace

// ---- File ------------------------------------------------------------------------------------

base::Result<size_t> File::Read(void* buf, size_t size) {
  if (!fd_.valid()) return base::MakeError<PathError>("read", name_, kErrClosed);
  const ssize_t n = base::RetryOnEintr([&] { return read(fd_.get(), buf, size); });
  if (n < 0) return MakePathError("read", name_, errno);
  return static_cast<size_t>(n);
}

base::Result<std::string> File::ReadAll() {
  std::string content;
  struct stat st;
  if (fd_.valid() && fstat(fd_.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    content.reserve(static_cast<size_t>(st.st_size));
  }
  size_t used = 0;
  while (true) {
    if (content.size() - used < kReadChunk / 4) {
      content.resize(std::max(content.capacity(), used + kReadChunk));
    }
    TT_ASSIGN_OR_RETURN(size_t n, Read(content.data() + used, content.size() - used));
    if (n == 0) break;
    used += n;
  }
  content.resize(used);
  return content;
}

base::Result<FileInfo> File::Stat() const {
  if (!fd_.valid()) return base::MakeError<PathError>("stat", name_, kErrClosed);
  struct stat st;
  if (fstat(fd_.get(), &st) != 0) return MakePathError("stat", name_, errno);
  return ToFileInfo(BasePath(name_), st);
}

base::Error File::Close() {
  if (!fd_.valid()) return base::MakeError<PathError>("close", name_, kErrClosed);
  if (int err = fd_.Reset(); err != 0) return MakePathError("close", name_, err);
  return nullptr;
}

// ---- FS --------------------------------------------------------------------------------------

size_t FS::CacheKeyHash::operator()(const CacheKey& key) const {
  return std::hash<std::string>()(key.file) ^
         (std::hash<int64_t>()(key.mod_time_ns) * 0x9e3779b97f4a7c15ULL);
}

FS::FS(std::string root_dir, std::string working_dir, std::string rel_dir, UniqueFd root,
       Resolver resolver)
    : root_dir_(std::move(root_dir)),
      working_dir_(std::move(working_dir)),
      rel_dir_(std::move(rel_dir)),
      resolver_(resolver),
      root_(std::move(root)) {}

FS::~FS() { (void)Close(); }

base::Error FS::Close() {
  std::unique_lock<std::shared_mutex> lock(root_mu_);
  if (!root_.valid()) return nullptr;
  if (int err = root_.Reset(); err != 0) return MakePathError("close", root_dir_, err);
  return nullptr;
}

base::Result<UniqueFd> FS::OpenResolved(const char* op, const std::string& resolved,
                                        int flags) const {
  std::shared_lock<std::shared_mutex> lock(root_mu_);
  // Holding the lock keeps Close from releasing the descriptor number while it is in use.
  if (!root_.valid()) return base::MakeError<PathError>(op, resolved, kErrClosed);
  int fd = OpenBeneath(root_.get(), resolved, flags, resolver_);
  if (fd < 0) return MakePathError(op, resolved, -fd);
  return UniqueFd(fd);
}

base::Result<std::unique_ptr<FS>> NewFS(std::string_view root_dir, std::string_view working_dir,
                                        Resolver resolver) {
  const std::string root(root_dir);
  const int fd =
      base::RetryOnEintr([&] { return open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) {
    return base::Errorf("failed to open root directory: {}", MakePathError("open", root, errno));
  }
  UniqueFd root_fd(fd);
  auto rel = RelPath(root_dir, working_dir);
  if (!rel.ok()) return base::Errorf("failed to find relative path: {}", rel.error());
  return std::unique_ptr<FS>(
      new FS(root, std::string(working_dir), std::move(*rel), std::move(root_fd), resolver));
}

// ---- DirFS -----------------------------------------------------------------------------------

std::string DirFS::ResolvePath(std::string_view path) const { return JoinPath(base_dir_, path); }

std::string DirFS::Abs(std::string_view path) const {
  return JoinPath(fs_->root_dir_, ResolvePath(path));
}

base::Result<std::string> DirFS::Rel(std::string_view path) const {
  return RelPath(JoinPath(fs_->root_dir_, base_dir_), CleanPath(path));
}

base::Result<std::string> DirFS::RelStat(std::string_view path) const {
  if (path.empty()) return kErrPathEmpty;
  std::string cleaned = CleanPath(path);
  auto rel = Rel(cleaned);
  std::string p = rel.ok() ? CleanPath(*rel) : std::move(cleaned);
  TT_RETURN_IF_ERROR(Stat(p).error());
  return p;
}

base::Result<UniqueFd> DirFS::OpenExisting(const char* op, const char* sys_op,
                                           std::string_view path, int flags) const {
  auto fd = fs_->OpenResolved(sys_op, ResolvePath(path), flags);
  // Missing in the sense the workspace reports with kErrFileNotExist: the file is not there
  // (ENOENT), or an element on the way is not a directory (ENOTDIR).
  if (!fd.ok() && base::Is(fd.error(), base::kErrNotExist)) {
    return base::MakeError<FileError>(op, std::string(path), kErrFileNotExist);
  }
  return fd;
}

base::Result<File> DirFS::OpenToRead(std::string_view path) const {
  auto fd = OpenExisting("ReadFile", "openat", path, kReadFlags);
  if (!fd.ok()) {
    if (base::Is(fd.error(), kErrFileNotExist)) return fd.error();
    return base::Errorf("failed to read file: {}", fd.error());
  }
  ClearNonBlock(fd->get());
  return File(std::move(*fd), ResolvePath(path));
}

base::Result<FileInfo> DirFS::Stat(std::string_view path) const {
  // O_PATH: the file is looked up but never opened for reading, so this works on files the
  // process may not read and never blocks.
  TT_ASSIGN_OR_RETURN(UniqueFd fd, OpenExisting("Stat", "statat", path, O_PATH));
  const std::string resolved = ResolvePath(path);
  struct stat st;
  if (fstat(fd.get(), &st) != 0) return MakePathError("statat", resolved, errno);
  return ToFileInfo(BasePath(resolved), st);
}

bool DirFS::IsFile(std::string_view path) const {
  auto info = Stat(path);
  return info.ok() && info->is_regular;
}

base::Result<File> DirFS::Open(std::string_view path) const {
  const std::string resolved = ResolvePath(path);
  TT_ASSIGN_OR_RETURN(UniqueFd fd, fs_->OpenResolved("openat", resolved, kReadFlags));
  ClearNonBlock(fd.get());
  return File(std::move(fd), resolved);
}

base::Result<std::string> DirFS::ReadFile(std::string_view path) const {
  TT_ASSIGN_OR_RETURN(File file, OpenToRead(path));
  auto content = file.ReadAll();
  if (!content.ok()) return base::Errorf("failed to read file: {}", content.error());
  return content;
}

bool NameFilter::MayExist(std::string_view name) {
  if (!listed_) {
    listed_ = true;
    base::Result<std::vector<DirEntry>> entries = dir_.ReadDir(".");
    if (entries.ok()) {
      have_entries_ = true;
      for (DirEntry& e : *entries) {
        if (e.name.empty()) continue;
        const unsigned char b = static_cast<unsigned char>(e.name.front());
        first_bytes_[b >> 6] |= uint64_t{1} << (b & 63);
        sizes_ |= uint64_t{1} << (e.name.size() < 63 ? e.name.size() : 63);
        entries_.insert(std::move(e.name));
      }
    }
  }
  if (!have_entries_ || name.empty()) return true;
  if (name.front() == '/' || name.front() == '.') return true;
  // A plain loop: the names are short, and a library call per name cost more than the scan.
  size_t slash = 0;
  while (slash < name.size() && name[slash] != '/') ++slash;
  // Without a slash cleaning changes nothing: the name is its own first element. Test names and
  // class names, which callers ask about by the million, mostly end here.
  if (slash == name.size()) return MayBeEntry(name) && entries_.contains(name);
  if (name.find("/.", slash) != std::string_view::npos ||
      name.find("//", slash) != std::string_view::npos) {
    return true;
  }
  const std::string_view first = name.substr(0, slash);
  return MayBeEntry(first) && entries_.contains(first);
}

base::Result<std::vector<DirEntry>> DirFS::ReadDir(std::string_view path) const {
  const std::string resolved = ResolvePath(path);
  TT_ASSIGN_OR_RETURN(UniqueFd fd, fs_->OpenResolved("openat", resolved, O_RDONLY | O_DIRECTORY));
  DIR* dir = fdopendir(fd.get());
  if (dir == nullptr) return MakePathError("fdopendir", resolved, errno);
  fd.Release();  // owned by dir now
  std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, closedir);
  std::vector<DirEntry> entries;
  while (true) {
    errno = 0;
    const dirent* ent = readdir(dir);
    if (ent == nullptr) {
      if (errno != 0) return MakePathError("readdirent", resolved, errno);
      break;
    }
    std::string_view name = ent->d_name;
    if (name == "." || name == "..") continue;
    DirEntry entry;
    entry.name = std::string(name);
    unsigned char type = ent->d_type;
    if (type == DT_UNKNOWN) {
      // Some file systems leave the type out; the entry is looked up beneath the open directory.
      struct stat st;
      if (fstatat(dirfd(dir), ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;  // removed since it was listed
        return MakePathError("lstat", JoinPath(resolved, name), errno);
      }
      type = S_ISDIR(st.st_mode)   ? DT_DIR
             : S_ISREG(st.st_mode) ? DT_REG
             : S_ISLNK(st.st_mode) ? DT_LNK
                                   : DT_UNKNOWN;
    }
    entry.is_dir = type == DT_DIR;
    entry.is_regular = type == DT_REG;
    entry.is_symlink = type == DT_LNK;
    entries.push_back(std::move(entry));
  }
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

base::Result<std::string> DirFS::HashFile(std::string_view path, int64_t size_hint) const {
  TT_ASSIGN_OR_RETURN(File file, OpenToRead(path));
  // Streamed instead of read whole: the hash is the same and memory stays flat for big files.
  // A buffer of its own per call lets threads hash at once; sized to the file, so that the many
  // small files of a repository do not each allocate a full chunk.
  const size_t size = static_cast<size_t>(
      std::clamp<int64_t>(size_hint + 1, 4096, static_cast<int64_t>(kReadChunk)));
  std::unique_ptr<char[]> buf(new char[size]);
  uint64_t hash = kFnv1OffsetBasis;
  while (true) {
    auto n = file.Read(buf.get(), size);
    if (!n.ok()) return base::Errorf("failed to read file: {}", n.error());
    if (*n == 0) break;
    hash = Fnv1Update(hash, buf.get(), *n);
  }
  return FormatHash(hash);
}

base::Result<std::string> DirFS::HashFileContents(std::string_view path) const {
  TT_ASSIGN_OR_RETURN(FileInfo info, Stat(path));
  const FS::CacheKey key{ResolvePath(path), info.mod_time_ns};
  return fs_->cache_.Get(key, [&] { return HashFile(path, info.size); });
}

// ---- anchor search and Head ------------------------------------------------------------------

base::Result<std::string> WorkingDirectory() {
  std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
  if (cwd == nullptr) return base::ErrnoError("getwd", errno);
  return std::string(cwd.get());
}

base::Result<std::string> FindAnchorDir(std::string_view start, std::string_view rel) {
  const std::string rel_clean = CleanPath(rel);
  std::string dir(start);
  while (true) {
    const std::string candidate = JoinPath(dir, rel_clean);
    struct stat st;
    if (stat(candidate.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return dir;
    } else if (errno == EACCES || errno == EPERM) {
      return base::Wrap(fmt::format("failed to open '{}': permission denied", candidate),
                        {base::kErrPermission});
    }
    std::string parent = DirPath(dir);
    if (parent == dir) {
      return base::MakeError<FileError>("FindAnchorDir", std::string(rel), kErrAnchorNotFound);
    }
    dir = std::move(parent);
  }
}

base::Result<std::vector<std::string>> Head(std::string_view path, int n) {
  const std::string cleaned = CleanPath(path);
  const int raw =
      base::RetryOnEintr([&] { return open(cleaned.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY); });
  if (raw < 0) return MakePathError("open", cleaned, errno);
  File file(UniqueFd(raw), cleaned);

  std::vector<std::string> lines;
  if (n <= 0) return lines;
  std::string line;
  char buf[16 * 1024];
  // A line that turns out longer than the limit ends the reading; a pending "\r" may still be
  // the start of its line end, hence the one byte of slack until the line is complete.
  auto finish_line = [&] {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > kMaxHeadLineBytes) return false;
    lines.push_back(std::move(line));
    line.clear();
    return true;
  };
  while (static_cast<int>(lines.size()) < n) {
    TT_ASSIGN_OR_RETURN(size_t got, file.Read(buf, sizeof(buf)));
    if (got == 0) {
      // The last line may lack its line feed.
      if (!line.empty()) finish_line();
      break;
    }
    std::string_view chunk(buf, got);
    while (!chunk.empty() && static_cast<int>(lines.size()) < n) {
      size_t nl = chunk.find('\n');
      line.append(chunk.substr(0, nl));
      if (line.size() > kMaxHeadLineBytes + 1) return lines;
      if (nl == std::string_view::npos) break;
      if (!finish_line()) return lines;
      chunk.remove_prefix(nl + 1);
    }
  }
  return lines;
}

}  // namespace workspace
