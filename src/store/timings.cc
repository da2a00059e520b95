#include "store/timings.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <memory>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/eintr.h"
#include "base/strings.h"
#include "testresults/read.h"
#include "testsuite/glob.h"
#include "workspace/atomic_file.h"
#include "workspace/errors.h"
#include "workspace/path.h"

namespace store {
namespace {

constexpr uint32_t kFileMode = 0600;
constexpr uint32_t kDirMode = 0750;

using Key = std::tuple<std::string_view, std::string_view, std::string_view>;

struct KeyHash {
  size_t operator()(const Key& k) const {
    const std::hash<std::string_view> h;
    size_t seed = h(std::get<0>(k));
    seed ^= h(std::get<1>(k)) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    seed ^= h(std::get<2>(k)) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    return seed;
  }
};

// Seconds as the record holds them.
float Seconds(std::chrono::nanoseconds d) {
  return static_cast<float>(static_cast<double>(d.count()) / 1e9);
}

// The atoms by their cleaned form, which is what a record's file holds.
std::unordered_set<std::string> CleanedAtoms(const std::vector<std::string>& atoms) {
  std::unordered_set<std::string> out;
  out.reserve(atoms.size());
  for (const std::string& atom : atoms) out.insert(workspace::CleanPath(atom));
  return out;
}

// One record per test case of a run's results (see TimingsOf), with what a merge asks of them.
class Collector {
 public:
  Collector(const testresults::TestResults& results, const std::vector<std::string>* discovered) {
    if (discovered != nullptr) atoms_.insert(discovered->begin(), discovered->end());
    tests_.reserve(results.size());
    attempts_.reserve(results.size());
    index_.reserve(results.size());
    for (const testresults::TestResult r : results) Add(r);
  }

  std::vector<timings::Test>& tests() { return tests_; }
  // Whether the run has a result of the record's case.
  bool Has(const timings::Test& t) const {
    return index_.count(Key{t.classname, t.file, t.test_name}) != 0;
  }
  // The cleaned atoms that had a result.
  const std::unordered_set<std::string_view>& ran() const { return ran_; }

 private:
  void Add(const testresults::TestResult& r) {
    // The record's file is the atom, not the report's file: timings find an atom by its name or
    // its cleaned path against the records' files, and a go package or a test file named in a
    // class is neither a test name nor the report's file.
    std::string_view file = r.file;
    if (const std::string* cleaned = CleanedAtomOf(r)) {
      file = *cleaned;
      if (cleaned != last_ran_) ran_.insert(*cleaned);
      last_ran_ = cleaned;
    }
    auto [it, inserted] = index_.try_emplace(Key{r.classname, file, r.test_name}, tests_.size());
    if (inserted) {
      tests_.push_back({std::string(r.classname), std::string(file), std::string(r.test_name),
                        Seconds(r.run_time)});
      attempts_.push_back(r.rerun_attempt);
    } else if (r.rerun_attempt >= attempts_[it->second]) {
      tests_[it->second].run_time = Seconds(r.run_time);
      attempts_[it->second] = r.rerun_attempt;
    }
  }

  // The cleaned atom of the result (its annotated atom, else the atom equal to its test name,
  // class name or file), or null.
  const std::string* CleanedAtomOf(const testresults::TestResult& r) {
    if (!r.test_atom.empty()) return Cleaned(r.test_atom);
    if (atoms_.empty()) return nullptr;
    if (!r.test_name.empty() && atoms_.count(r.test_name) != 0) return Cleaned(r.test_name);
    // Results keep each class name and file once, so the cases of one class share their views
    // and the previous case's answer holds.
    if (!Same(r.classname, last_classname_) || !Same(r.file, last_file_)) {
      last_classname_ = r.classname;
      last_file_ = r.file;
      last_atom_ = nullptr;
      for (std::string_view field : {r.classname, r.file}) {
        if (!field.empty() && atoms_.count(field) != 0) {
          last_atom_ = Cleaned(field);
          break;
        }
      }
    }
    return last_atom_;
  }

  static bool Same(std::string_view a, std::string_view b) {
    return a.data() == b.data() && a.size() == b.size();
  }

  const std::string* Cleaned(std::string_view atom) {
    auto it = cleaned_.find(atom);
    if (it == cleaned_.end()) it = cleaned_.emplace(atom, workspace::CleanPath(atom)).first;
    return &it->second;
  }

  std::unordered_set<std::string_view> atoms_;
  // Atom → its cleaned form; nodes never move, so keys and the ran set may view them.
  std::unordered_map<std::string_view, std::string> cleaned_;
  std::unordered_set<std::string_view> ran_;
  std::unordered_map<Key, size_t, KeyHash> index_;
  std::vector<timings::Test> tests_;
  std::vector<int64_t> attempts_;
  std::string_view last_classname_;
  std::string_view last_file_;
  const std::string* last_atom_ = nullptr;
  const std::string* last_ran_ = nullptr;
};

bool RecordLess(const timings::Record& a, const timings::Record& b) {
  return std::tie(a.suite, a.test.file, a.test.classname, a.test.test_name) <
         std::tie(b.suite, b.test.file, b.test.classname, b.test.test_name);
}

// A file's content, mapped read-only: a timings file of a million cases runs to 100 MB, and
// copying it into memory cost more than decoding it.
class MappedFile {
 public:
  MappedFile() = default;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile() {
    if (data_ != nullptr) ::munmap(data_, size_);
  }

  // The file at path; nullopt when it does not exist. Fails with "open <path>: <cause>" or
  // "read <path>: <cause>".
  static base::Result<std::optional<std::unique_ptr<MappedFile>>> Open(const std::string& path) {
    using Out = std::optional<std::unique_ptr<MappedFile>>;
    const int fd = base::RetryOnEintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); });
    if (fd < 0) {
      if (errno == ENOENT) return Out();
      return workspace::MakePathError("open", path, errno);
    }
    workspace::UniqueFd owned(fd);
    auto file = std::make_unique<MappedFile>();
    struct stat st;
    if (::fstat(fd, &st) != 0) return workspace::MakePathError("read", path, errno);
    if (!S_ISREG(st.st_mode) || st.st_size == 0) {
      // Not mappable (a pipe, a directory, nothing): read it as a stream, with its errors.
      TT_ASSIGN_OR_RETURN(file->copy_, workspace::File(std::move(owned), path).ReadAll());
      return Out(std::move(file));
    }
    void* data = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ,
                        MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (data == MAP_FAILED) return workspace::MakePathError("read", path, errno);
    file->data_ = data;
    file->size_ = static_cast<size_t>(st.st_size);
    return Out(std::move(file));
  }

  std::string_view text() const {
    if (data_ == nullptr) return copy_;
    return std::string_view(static_cast<const char*>(data_), size_);
  }

 private:
  void* data_ = nullptr;
  size_t size_ = 0;
  std::string copy_;
};

// The file system for --timings-from: paths as given, relative to the working directory.
testsuite::GlobTree ProcessTree() {
  testsuite::GlobTree tree;
  tree.exists = [](const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
  };
  tree.list = [](const std::string& dir) -> base::Result<std::vector<std::string>> {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return workspace::MakePathError("open", dir, errno);
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(d)) {
      const std::string_view name = e->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(d);
    return names;
  };
  return tree;
}

std::optional<std::vector<timings::Test>> ReadReports(const base::Context& ctx,
                                                      const console::Logger& logger,
                                                      workspace::FS& fs,
                                                      const std::string& pattern) {
  base::Result<std::vector<std::string>> matches = testsuite::Glob(ProcessTree(), pattern);
  if (!matches.ok()) {
    logger.Warnf("Cannot read test timings from --timings-from {}: {}; running without timings",
                 base::Quote(pattern), matches.error());
    return std::nullopt;
  }
  if (matches->empty()) {
    logger.Warnf("No JUnit reports match --timings-from {}; running without timings",
                 base::Quote(pattern));
    return std::nullopt;
  }
  testresults::TestResults all;
  size_t read = 0;
  for (const std::string& path : *matches) {
    base::Result<testresults::TestResults> results = testresults::ReadXMLResults(ctx, fs, path);
    if (!results.ok()) {
      logger.Warnf("Cannot read test timings from {}: {}", path, results.error());
      continue;
    }
    ++read;
    all.Append(*results);
  }
  if (read == 0) {
    logger.Warnf(
        "No JUnit report matching --timings-from {} could be read; running without "
        "timings",
        base::Quote(pattern));
    return std::nullopt;
  }
  std::vector<timings::Test> records = TimingsOf(all, nullptr);
  logger.Infof("Read the timings of {} test cases from {} JUnit reports", records.size(), read);
  return records;
}

}  // namespace

std::string TimingsFilePath(std::string_view root_dir) {
  return workspace::JoinPath(root_dir, ".tarnwick/timings.json");
}

std::vector<timings::Test> TimingsOf(const testresults::TestResults& results,
                                     const std::vector<std::string>* discovered) {
  Collector collected(results, discovered);
  return std::move(collected.tests());
}

std::vector<timings::Record> MergeTimings(std::vector<timings::Record> previous,
                                          std::string_view suite,
                                          const testresults::TestResults& results,
                                          const std::vector<std::string>& discovered) {
  Collector fresh(results, &discovered);
  const std::unordered_set<std::string> atoms = CleanedAtoms(discovered);
  std::vector<timings::Record> kept;
  kept.reserve(previous.size());
  for (timings::Record& r : previous) {
    if (r.suite == suite) {
      // Records of a test that ran are replaced; of an atom that ran, a case without a result
      // was removed from it; of an atom gone from discovery, nothing will ask again.
      if (atoms.count(r.test.file) == 0 || fresh.ran().count(r.test.file) != 0 ||
          fresh.Has(r.test)) {
        continue;
      }
    }
    kept.push_back(std::move(r));
  }
  // The file's records come sorted; the run's are sorted by index (a record is large to move)
  // and the two merged.
  if (!std::is_sorted(kept.begin(), kept.end(), RecordLess)) {
    std::sort(kept.begin(), kept.end(), RecordLess);
  }
  std::vector<timings::Test>& tests = fresh.tests();
  std::vector<uint32_t> order(tests.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  const auto less = [&tests](uint32_t a, uint32_t b) {
    return std::tie(tests[a].file, tests[a].classname, tests[a].test_name) <
           std::tie(tests[b].file, tests[b].classname, tests[b].test_name);
  };
  // Reports often list their cases in this order already.
  if (!std::is_sorted(order.begin(), order.end(), less))
    std::sort(order.begin(), order.end(), less);
  std::vector<timings::Record> added;
  added.reserve(tests.size());
  for (uint32_t i : order) added.push_back({std::string(suite), std::move(tests[i])});
  std::vector<timings::Record> out;
  out.reserve(kept.size() + added.size());
  std::merge(std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()),
             std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()),
             std::back_inserter(out), RecordLess);
  return out;
}

base::Result<std::optional<std::vector<timings::Test>>> LoadTimings(const std::string& path,
                                                                    std::string_view suite) {
  TT_ASSIGN_OR_RETURN(std::optional<std::unique_ptr<MappedFile>> file, MappedFile::Open(path));
  if (!file) return std::optional<std::vector<timings::Test>>();
  const std::string_view text = (*file)->text();
  std::vector<timings::Test> tests;
  tests.reserve(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')));
  TT_RETURN_IF_ERROR(timings::DecodeRecords(text, path, [&](timings::Record& r) {
    if (r.suite == suite) tests.push_back(std::move(r.test));
  }));
  return std::optional<std::vector<timings::Test>>(std::move(tests));
}

base::Error RecordTimings(const std::string& path, std::string_view suite,
                          const testresults::TestResults& results,
                          const std::vector<std::string>& discovered) {
  TT_ASSIGN_OR_RETURN(std::optional<std::unique_ptr<MappedFile>> file, MappedFile::Open(path));
  std::vector<timings::Record> previous;
  if (file) {
    // A file that cannot be decoded is replaced: the warning at the start said so.
    base::Result<std::vector<timings::Record>> decoded =
        timings::DecodeRecords((*file)->text(), path);
    if (decoded.ok()) previous = std::move(decoded).value();
    file->reset();
  }
  const std::string text =
      timings::EncodeRecords(MergeTimings(std::move(previous), suite, results, discovered));
  TT_RETURN_IF_ERROR(workspace::MakeDirs(workspace::DirPath(path), kDirMode));
  return workspace::WriteFileAtomic(path, text, kFileMode);
}

StartTimings LoadStartTimings(const base::Context& ctx, const console::Logger& logger,
                              workspace::FS& fs, const std::string& path, std::string_view suite,
                              const std::string& timings_from) {
  StartTimings out;
  if (!timings_from.empty()) {
    out.records = ReadReports(ctx, logger, fs, timings_from);
    out.shared = out.records.has_value();
    return out;
  }
  base::Result<std::optional<std::vector<timings::Test>>> loaded = LoadTimings(path, suite);
  if (!loaded.ok()) {
    logger.Warnf(
        "Cannot read the test timings in {}, running without them (a run that produces results "
        "replaces the file): {}",
        path, loaded.error());
    return out;
  }
  out.records = std::move(loaded).value();
  return out;
}

suiterunner::TimingsRecorder FileTimingsRecorder(std::string path, std::string suite) {
  return [path = std::move(path), suite = std::move(suite)](
             const testresults::TestResults& results, const std::vector<std::string>& discovered) {
    return RecordTimings(path, suite, results, discovered);
  };
}

}  // namespace store
