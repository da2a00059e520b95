// Selecting tests on a large repository: the local store's Get and the intelligent selector
// (test-selection mode impacted) on a workspace of 50,000 files of about 20 KB and impact data of
// 10,000 atoms with 1,000,000 edges, one file changed since the data was recorded, against the
// floor of hashing every recorded file once with a plain FNV-1 loop on one thread. Each of our
// runs is a fresh child process, so the workspace's hash cache starts empty; the page cache is
// warm for both sides. The ratio is taken pair by pair.
//
//   bench_select_large FIXTURE_DIR
//   BENCH select-large <seconds> s ratio=<ours/floor> vs=fnv1-floor
//
// Standard error gets the parts: the store's Get and the selection apart, and the floor.
// Run as `bench_select_large --child ROOT`, it performs one measured selection and prints
// "ours <total s> <get s> <select s>" followed by the selected atoms, one per line.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/context.h"
#include "bench_util.h"
#include "console/logger.h"
#include "console/writer.h"
#include "impact/data.h"
#include "impact/json.h"
#include "store/store.h"
#include "strategies/selecting.h"
#include "testsuite/analysis.h"
#include "testsuite/suite.h"
#include "workspace/atomic_file.h"
#include "workspace/fs.h"
#include "workspace/hash.h"

namespace {

constexpr int kFiles = 50000;
constexpr int kDirs = 400;
constexpr int kFilesPerDir = kFiles / kDirs;  // 125
constexpr int kAtoms = 10000;
constexpr int kAtomsPerDir = kAtoms / kDirs;  // 25
constexpr int kEdgesPerAtom = 100;            // 1,000,000 in all
// Each atom covers its own files (so that every file is covered), files of its own directory,
// files of nearby directories, and a few of the widely shared files at the front; a skewed draw
// makes some of those shared by thousands of atoms.
constexpr int kOwnFiles = kFiles / kAtoms;  // 5
constexpr int kPackageFiles = 55;
constexpr int kNeighbourFiles = 25;
constexpr int kNeighbourDirs = 4;  // on either side
constexpr int kSharedFiles = 1000;
constexpr int kMinFileSize = 16 * 1024;
constexpr int kMaxFileSize = 24 * 1024;
// An own file of atom 1234: covered by that atom, a few of its directory's and a few nearby.
constexpr int kChangedFile = 1234 * kOwnFiles + 2;
constexpr const char* kImpactFile = "impact-bench.json";
constexpr const char* kStateFile = "state-bench.json";
// Written last: a fixture holding it is complete and was made with these parameters.
constexpr const char* kDoneFile = ".tarnwick/select-large.done";
constexpr const char* kFixtureTag =
    "select-large 1: 50000 files of 16-24 KiB in 400 directories, 10000 atoms, 1000000 edges\n";
constexpr int kRuns = 5;
constexpr double kTargetRatio = 1.5;

struct Rng {
  uint64_t x;
  uint64_t Next() {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  }
  // Uniform in [0, 1).
  double Unit() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }
};

std::string DirPath(int d) {
  char buf[32];
  std::snprintf(buf, sizeof(buf), "src/pkg%03d", d);
  return buf;
}

std::string FilePath(int i) {
  char buf[32];
  std::snprintf(buf, sizeof(buf), "/module_%05d.txt", i);
  return DirPath(i / kFilesPerDir) + buf;
}

// Atoms are test names, not paths: the selector finds no file under them.
std::string AtomName(int a) {
  char buf[64];
  std::snprintf(buf, sizeof(buf), "example.pkg%03d.Suite%05d", a / kAtomsPerDir, a);
  return buf;
}

bool WriteWhole(const std::string& path, std::string_view content) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  const bool ok = std::fwrite(content.data(), 1, content.size(), out) == content.size();
  return std::fclose(out) == 0 && ok;
}

// Printable text in lines of 80 columns; nothing in it lets a reader skip work.
void FillContent(Rng& rng, std::string* out) {
  const size_t size = kMinFileSize + rng.Next() % (kMaxFileSize - kMinFileSize + 1);
  out->resize(size);
  uint64_t bits = 0;
  for (size_t i = 0; i < size; ++i) {
    if (i % 8 == 0) bits = rng.Next();
    const auto b = static_cast<unsigned>(bits & 0xff);
    bits >>= 8;
    (*out)[i] = i % 81 == 80 ? '\n' : static_cast<char>(' ' + (b * 95 >> 8));
  }
}

std::vector<std::string> AtomEdges(Rng& rng, int atom) {
  std::unordered_set<int> chosen;
  std::vector<std::string> ids;
  auto add = [&](int file) {
    if (chosen.insert(file).second) ids.push_back(std::to_string(file + 1));
  };
  for (int i = 0; i < kOwnFiles; ++i) add(atom * kOwnFiles + i);
  const int dir = atom / kAtomsPerDir;
  while (ids.size() < kOwnFiles + kPackageFiles) {
    add(dir * kFilesPerDir + static_cast<int>(rng.Next() % kFilesPerDir));
  }
  while (ids.size() < kOwnFiles + kPackageFiles + kNeighbourFiles) {
    const int offset = 1 + static_cast<int>(rng.Next() % kNeighbourDirs);
    const int near = (dir + ((rng.Next() & 1) ? offset : kDirs - offset)) % kDirs;
    add(near * kFilesPerDir + static_cast<int>(rng.Next() % kFilesPerDir));
  }
  while (ids.size() < kEdgesPerAtom) {
    const double u = rng.Unit();
    add(static_cast<int>(kSharedFiles * u * u * u));
  }
  return ids;
}

// The workspace under root: the source files, impact data recording their hashes, and then one
// of them changed. Generated once per fixture directory.
bool MakeFixture(const std::string& root) {
  const std::string done = root + "/" + kDoneFile;
  if (bench::ReadAll(done) == kFixtureTag) return true;
  std::fprintf(stderr, "select-large: generating the fixture under %s (about 1 GB)\n",
               root.c_str());
  ::unlink(done.c_str());
  ::mkdir(root.c_str(), 0755);
  ::mkdir((root + "/.tarnwick").c_str(), 0755);
  ::mkdir((root + "/src").c_str(), 0755);
  ::unlink((root + "/.tarnwick/" + kStateFile).c_str());
  for (int d = 0; d < kDirs; ++d) {
    ::mkdir((root + "/" + DirPath(d)).c_str(), 0755);
  }

  impact::Data data;
  data.version = 1;
  Rng rng{0x9e3779b97f4a7c15ULL};
  std::string content;
  for (int i = 0; i < kFiles; ++i) {
    FillContent(rng, &content);
    const std::string path = FilePath(i);
    if (!WriteWhole(root + "/" + path, content)) {
      std::fprintf(stderr, "select-large: cannot write %s\n", path.c_str());
      return false;
    }
    data.files[std::to_string(i + 1)] = {path, workspace::FormatHash(workspace::Hash(content))};
  }
  for (int a = 0; a < kAtoms; ++a) data.edges[AtomName(a)] = AtomEdges(rng, a);

  auto out = workspace::AtomicFile::Create(root + "/.tarnwick/" + kImpactFile);
  if (!out.ok()) {
    std::fprintf(stderr, "select-large: %s\n", out.error().Message().c_str());
    return false;
  }
  base::Error err = out->Write(impact::EncodeData(data));
  if (!err) err = out->Commit();
  if (err) {
    std::fprintf(stderr, "select-large: %s\n", err.Message().c_str());
    return false;
  }

  // The change the selection must find: the first line rewritten, the size kept.
  const std::string changed = root + "/" + FilePath(kChangedFile);
  content = bench::ReadAll(changed);
  const std::string_view line = "changed after the impact data was recorded";
  if (content.size() < line.size()) return false;
  content.replace(0, line.size(), line);
  if (!WriteWhole(changed, content)) return false;
  return WriteWhole(done, kFixtureTag);
}

// ---- the child: one selection in a fresh process --------------------------------------------

int Child(const std::string& root) {
  std::vector<std::string> atoms;
  atoms.reserve(kAtoms);
  for (int a = 0; a < kAtoms; ++a) atoms.push_back(AtomName(a));
  testsuite::Testsuite suite;
  suite.name = "select-large";
  suite.options.test_selection = testsuite::Mode::kImpacted;
  // What the suite reader leaves of the default patterns in a repository without such files.
  suite.options.full_test_run_paths = {};
  auto quiet = std::make_shared<console::BufferWriter>();
  const console::Logger logger = console::NewLogger(quiet, quiet, false);
  const base::Context ctx = base::Context::Background();
  selection::FileFinder no_test_files = [](const std::vector<std::string>&) {
    return base::Result<testsuite::FileMap>(testsuite::FileMap{});
  };

  const auto t0 = std::chrono::steady_clock::now();
  auto fs = workspace::NewFS(root, root);
  if (!fs.ok()) {
    std::fprintf(stderr, "workspace: %s\n", fs.error().Message().c_str());
    return 1;
  }
  auto store = store::NewLocal(logger, **fs, {}, kImpactFile, kStateFile);
  if (!store.ok()) {
    std::fprintf(stderr, "store: %s\n", store.error().Message().c_str());
    return 1;
  }
  base::Result<suiterunner::StoredData> stored = (*store)->Get(ctx);
  if (!stored.ok()) {
    std::fprintf(stderr, "get: %s\n", stored.error().Message().c_str());
    return 1;
  }
  const auto t1 = std::chrono::steady_clock::now();
  strategies::Intelligent strategy(logger, fs->get(), kImpactFile, no_test_files);
  base::Result<suiterunner::Tests> tests =
      strategy.Select(ctx, suite, *stored->data, stored->selection, atoms);
  const auto t2 = std::chrono::steady_clock::now();
  if (!tests.ok()) return 1;
  // With test-selection impacted and no previous failures, what runs is what a change impacts.
  if (tests->impacted != tests->selected || tests->discovered.size() != atoms.size()) return 1;

  auto seconds = [](auto from, auto to) { return std::chrono::duration<double>(to - from).count(); };
  std::printf("ours %.6f %.6f %.6f\n", seconds(t0, t2), seconds(t0, t1), seconds(t1, t2));
  for (const std::string& atom : tests->selected) std::printf("%s\n", atom.c_str());
  return 0;
}

// ---- the parent ----------------------------------------------------------------------------

struct Recorded {
  std::vector<std::string> paths;   // every file the edges reference, once, in identifier order
  std::vector<std::string> hashes;  // their recorded hashes
  std::vector<std::string> expected;  // the atoms covering the changed file, sorted
};

bool LoadRecorded(const std::string& root, Recorded* out) {
  impact::Data data;
  base::Error err = impact::DecodeData(bench::ReadAll(root + "/.tarnwick/" + kImpactFile), &data);
  if (err) {
    std::fprintf(stderr, "select-large: %s\n", err.Message().c_str());
    return false;
  }
  std::set<std::string> referenced;
  std::string changed_id;
  const std::string changed_path = FilePath(kChangedFile);
  for (const auto& [id, file] : data.files) {
    if (file.path == changed_path) changed_id = id;
  }
  size_t edges = 0;
  for (const auto& [atom, ids] : data.edges) {
    edges += ids.size();
    referenced.insert(ids.begin(), ids.end());
    if (std::find(ids.begin(), ids.end(), changed_id) != ids.end()) out->expected.push_back(atom);
  }
  for (const auto& [id, file] : data.files) {
    if (referenced.count(id) == 0) continue;
    out->paths.push_back(file.path);
    out->hashes.push_back(file.hash);
  }
  if (data.edges.size() != kAtoms || edges != size_t{kAtoms} * kEdgesPerAtom ||
      out->paths.size() != kFiles || out->expected.empty()) {
    std::fprintf(stderr, "select-large: the impact data is not the fixture's\n");
    return false;
  }
  return true;
}

// The floor: every referenced file read and hashed once, on this thread.
double Floor(const std::string& root, const std::vector<std::string>& paths,
             std::vector<uint64_t>* hashes) {
  static char buf[1 << 16];
  hashes->assign(paths.size(), 0);
  const auto t0 = std::chrono::steady_clock::now();
  for (size_t i = 0; i < paths.size(); ++i) {
    const int fd = ::open((root + "/" + paths[i]).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    uint64_t h = workspace::kFnv1OffsetBasis;
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof(buf))) > 0) {
      h = workspace::Fnv1Update(h, buf, static_cast<size_t>(n));
    }
    ::close(fd);
    if (n < 0) return -1;
    (*hashes)[i] = h;
  }
  return bench::SecondsSince(t0);
}

struct OursRun {
  double total = -1;
  double get = 0;
  double select = 0;
};

OursRun RunOurs(const std::string& self, const std::string& root,
                const std::vector<std::string>& expected) {
  OursRun run;
  const bench::ChildRun child = bench::RunChild({self, "--child", root});
  if (!child.ok) {
    std::fprintf(stderr, "select-large: the selection failed\n");
    return run;
  }
  std::istringstream lines(child.output);
  std::string header;
  std::getline(lines, header);
  OursRun got;
  if (std::sscanf(header.c_str(), "ours %lf %lf %lf", &got.total, &got.get, &got.select) != 3) {
    std::fprintf(stderr, "select-large: unexpected output from the selection\n");
    return run;
  }
  std::vector<std::string> selected;
  for (std::string line; std::getline(lines, line);) selected.push_back(line);
  std::sort(selected.begin(), selected.end());
  if (selected != expected) {
    std::fprintf(stderr,
                 "select-large: wrong selection: %zu atoms selected, %zu cover the changed file\n",
                 selected.size(), expected.size());
    return run;
  }
  return got;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--child") == 0) return Child(argv[2]);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FIXTURE_DIR\n", argv[0]);
    return 2;
  }
  const std::string root = std::string(argv[1]) + "/select-large";
  if (!MakeFixture(root)) {
    std::fprintf(stderr, "select-large: cannot make the fixture under %s\n", root.c_str());
    return 1;
  }
  Recorded recorded;
  if (!LoadRecorded(root, &recorded)) return 1;

  // Warms the page cache and checks the fixture: every recorded hash is the file's, but for
  // the changed file.
  std::vector<uint64_t> hashes;
  if (Floor(root, recorded.paths, &hashes) < 0) {
    std::fprintf(stderr, "select-large: cannot read the fixture's files\n");
    return 1;
  }
  const std::string changed_path = FilePath(kChangedFile);
  for (size_t i = 0; i < hashes.size(); ++i) {
    const bool same = workspace::FormatHash(hashes[i]) == recorded.hashes[i];
    if (same == (recorded.paths[i] == changed_path)) {
      std::fprintf(stderr, "select-large: the recorded hash of %s is %s\n",
                   recorded.paths[i].c_str(), same ? "current" : "wrong");
      return 1;
    }
  }
  std::fprintf(stderr,
               "select-large: %zu files, %zu atoms cover the changed file; load average %.2f at "
               "the start\n",
               recorded.paths.size(), recorded.expected.size(), bench::LoadAverage());

  const std::string self = bench::SelfPath();
  std::vector<double> ours_s, get_s, select_s, floor_s, ratios;
  for (int i = 0; i < kRuns; ++i) {
    const OursRun ours = RunOurs(self, root, recorded.expected);
    if (ours.total < 0) return 1;
    std::vector<uint64_t> floor_hashes;
    const double floor = Floor(root, recorded.paths, &floor_hashes);
    if (floor <= 0 || floor_hashes != hashes) return 1;
    ours_s.push_back(ours.total);
    get_s.push_back(ours.get);
    select_s.push_back(ours.select);
    floor_s.push_back(floor);
    ratios.push_back(ours.total / floor);
  }
  const double ratio = bench::Median(ratios);
  // Our side hashes on every core: the spread shows how much the other users of the machine
  // took from it.
  std::fprintf(stderr,
               "select-large: ours median %.3f s (store Get %.3f s, selection %.3f s); floor "
               "%.3f s; ratios %.2f to %.2f\n",
               bench::Median(ours_s), bench::Median(get_s), bench::Median(select_s),
               bench::Median(floor_s), *std::min_element(ratios.begin(), ratios.end()),
               *std::max_element(ratios.begin(), ratios.end()));
  std::fprintf(stderr, "select-large: target ratio %.2f: %s; load average %.2f at the end\n",
               kTargetRatio, ratio <= kTargetRatio ? "met" : "MISSED", bench::LoadAverage());
  std::printf("BENCH select-large %.3f s ratio=%.2f vs=fnv1-floor\n", bench::Median(ours_s),
              ratio);
  return 0;
}
