#include "store/timings.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

Key KeyOf(const timings::Test& t) { return {t.classname, t.file, t.test_name}; }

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

// TimingsOf, with the cleaned atoms that had a result added to ran.
std::vector<timings::Test> Collect(const testresults::TestResults& results,
                                   const std::vector<std::string>* discovered,
                                   std::unordered_set<std::string>* ran) {
  std::unordered_set<std::string_view> atoms;
  if (discovered != nullptr) atoms.insert(discovered->begin(), discovered->end());
  // Cleaning an atom once, not once per case; nodes never move, so keys may view them.
  std::unordered_map<std::string_view, std::string> cleaned;
  std::unordered_map<Key, size_t, KeyHash> index;
  std::vector<timings::Test> out;
  std::vector<int64_t> attempts;
  for (const testresults::TestResult r : results) {
    std::string_view atom = r.test_atom;
    if (atom.empty()) {
      for (std::string_view field : {r.test_name, r.classname, r.file}) {
        if (!field.empty() && atoms.count(field) != 0) {
          atom = field;
          break;
        }
      }
    }
    // The record's file is the atom, not the report's file: timings find an atom by its name or
    // its cleaned path against the records' files, and a go package or a test file named in a
    // class is neither a test name nor the report's file.
    std::string_view file = r.file;
    if (!atom.empty()) {
      auto it = cleaned.find(atom);
      if (it == cleaned.end()) it = cleaned.emplace(atom, workspace::CleanPath(atom)).first;
      file = it->second;
      if (ran != nullptr) ran->insert(it->second);
    }
    const Key key{r.classname, file, r.test_name};
    auto [it, inserted] = index.try_emplace(key, out.size());
    if (inserted) {
      out.push_back({std::string(r.classname), std::string(file), std::string(r.test_name),
                     Seconds(r.run_time)});
      attempts.push_back(r.rerun_attempt);
    } else if (r.rerun_attempt >= attempts[it->second]) {
      out[it->second].run_time = Seconds(r.run_time);
      attempts[it->second] = r.rerun_attempt;
    }
  }
  return out;
}

// The whole file, or nullopt when it does not exist.
base::Result<std::optional<std::string>> ReadIfExists(const std::string& path) {
  const int fd = base::RetryOnEintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); });
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return workspace::MakePathError("open", path, errno);
  }
  TT_ASSIGN_OR_RETURN(std::string content,
                      workspace::File(workspace::UniqueFd(fd), path).ReadAll());
  return std::optional<std::string>(std::move(content));
}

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
  return Collect(results, discovered, nullptr);
}

std::vector<timings::Record> MergeTimings(std::vector<timings::Record> previous,
                                          std::string_view suite,
                                          const testresults::TestResults& results,
                                          const std::vector<std::string>& discovered) {
  std::unordered_set<std::string> ran;
  std::vector<timings::Test> fresh = Collect(results, &discovered, &ran);
  const std::unordered_set<std::string> atoms = CleanedAtoms(discovered);
  std::unordered_set<Key, KeyHash> fresh_keys;
  fresh_keys.reserve(fresh.size());
  for (const timings::Test& t : fresh) fresh_keys.insert(KeyOf(t));

  std::vector<timings::Record> out;
  out.reserve(previous.size() + fresh.size());
  for (timings::Record& r : previous) {
    if (r.suite == suite) {
      // Records of a test that ran are replaced; of an atom that ran, a case without a result
      // was removed from it; of an atom gone from discovery, nothing will ask again.
      if (atoms.count(r.test.file) == 0 || ran.count(r.test.file) != 0 ||
          fresh_keys.count(KeyOf(r.test)) != 0) {
        continue;
      }
    }
    out.push_back(std::move(r));
  }
  for (timings::Test& t : fresh) out.push_back({std::string(suite), std::move(t)});
  std::sort(out.begin(), out.end(), [](const timings::Record& a, const timings::Record& b) {
    return std::tie(a.suite, a.test.file, a.test.classname, a.test.test_name) <
           std::tie(b.suite, b.test.file, b.test.classname, b.test.test_name);
  });
  return out;
}

base::Result<std::optional<std::vector<timings::Test>>> LoadTimings(const std::string& path,
                                                                    std::string_view suite) {
  TT_ASSIGN_OR_RETURN(std::optional<std::string> content, ReadIfExists(path));
  if (!content) return std::optional<std::vector<timings::Test>>();
  TT_ASSIGN_OR_RETURN(std::vector<timings::Record> records, timings::DecodeRecords(*content, path));
  std::vector<timings::Test> tests;
  for (timings::Record& r : records) {
    if (r.suite == suite) tests.push_back(std::move(r.test));
  }
  return std::optional<std::vector<timings::Test>>(std::move(tests));
}

base::Error RecordTimings(const std::string& path, std::string_view suite,
                          const testresults::TestResults& results,
                          const std::vector<std::string>& discovered) {
  TT_ASSIGN_OR_RETURN(std::optional<std::string> content, ReadIfExists(path));
  std::vector<timings::Record> previous;
  if (content) {
    // A file that cannot be decoded is replaced: the warning at the start said so.
    base::Result<std::vector<timings::Record>> decoded = timings::DecodeRecords(*content, path);
    if (decoded.ok()) previous = std::move(decoded).value();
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
