/*
 * Moves impact and selection data between a back end and a test run. Get loads both records,
 * indexes the impact data and keeps it as a shared snapshot. Patch compares analysis results with
 * that snapshot, gathers them into one growing patch and hands it to the impact back end in
 * batches. StoreSelectionState merges the run's outcomes into the stored ones. The back ends
 * differ in where the data lives, while batching, cancellation and merging are the same for both.
 * Without an earlier Get, Patch works against empty data of version 1.
 */
#include "store/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <random>
#include <utility>
#include <vector>

#include "base/defer.h"
#include "base/duration.h"
#include "base/eintr.h"
#include "base/strings.h"
#include "impact/json.h"
#include "observability/observability.h"
#include "store/patch_builder.h"
#include "workspace/atomic_file.h"
#include "workspace/beneath.h"
#include "workspace/errors.h"
#include "workspace/path.h"

namespace store {
namespace {

using impact::ChangeFile;
using impact::Data;
using impact::File;
using impact::PatchImpactAnalysis;
using impact::ReplaceEdge;
using impact::SelectionData;
using impact::TestAtom;

using std::chrono::nanoseconds;

constexpr std::string_view kDataDir = ".tarnwick";
constexpr uint32_t kFileMode = 0600;
constexpr mode_t kDirMode = 0750;
constexpr nanoseconds kCancelFlushTimeout = std::chrono::seconds(60);

// The whole file, or nullopt when it does not exist.
base::Result<std::optional<std::string>> ReadIfExists(const std::string& path) {
  const int fd = base::RetryOnEintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); });
  if (fd < 0) {
    // Only a missing file counts as empty. Any other failure, a permission error for instance,
    // stays an error, so LocalBackend::Patch cannot mistake unreadable data for none and write
    // over it.
    if (errno == ENOENT) return std::optional<std::string>();
    return workspace::MakePathError("open", path, errno);
  }
  TT_ASSIGN_OR_RETURN(std::string content,
                      workspace::File(workspace::UniqueFd(fd), path).ReadAll());
  return std::optional<std::string>(std::move(content));
}

// Replaces the file atomically, creating its directory when needed.
base::Error WriteDataFile(const std::string& path, std::string_view content) {
  TT_RETURN_IF_ERROR(workspace::MakeDirs(workspace::DirPath(path), kDirMode));
  return workspace::WriteFileAtomic(path, content, kFileMode);
}

// root_dir/.tarnwick/name, or an error when name would end up elsewhere.
base::Result<std::string> DataFilePath(std::string_view root_dir, std::string_view name) {
  // Joining also cleans the path, so the test below sees where the name really leads:
  // "impact-a/../b.json" becomes ".tarnwick/b.json" and "../state.json" becomes "state.json".
  const std::string rel = workspace::JoinPath(kDataDir, name);
  // Empty and absolute names are judged as given, the others by the joined path. It must be longer
  // than the prefix and its slash, which refuses "x/.." (cleaned to ".tarnwick"), and the slash
  // must stand at index 9, which refuses a sibling such as "../.tarnwickx/a", whose path also
  // starts with the prefix.
  const bool inside = !name.empty() && !workspace::IsAbsPath(name) &&
                      rel.size() > kDataDir.size() + 1 && rel.starts_with(kDataDir) &&
                      rel[kDataDir.size()] == '/';
  if (!inside) {
    return base::Error::New(fmt::format(
        "invalid file name {}: it must stay inside the .tarnwick directory", base::Quote(name)));
  }
  return workspace::JoinPath(root_dir, rel);
}

// Counts attempts, not successes: it runs before each Flush, so a flush repeated after a
// cancellation is counted twice, first under its own reason and then as "context_canceled".
void CountPatch(const base::Context& ctx, bool progressive, const char* reason) {
  observability::Count(ctx, "brambleworks.impact.patch", 1,
                       {{"progressive", progressive}, {"reason", reason}});
}

// The generator sits behind a shared pointer because copying a std::function copies its target:
// the copies then advance one sequence instead of repeating it.
Random DefaultRandom() {
  auto gen = std::make_shared<std::mt19937_64>(std::random_device{}());
  return [gen] { return std::uniform_real_distribution<double>(0.0, 1.0)(*gen); };
}

Clock DefaultClock() {
  return [] { return std::chrono::steady_clock::now(); };
}

}  // namespace

// For 600 s and r = 0.25 the range starts at 300 s and spans 600 s, which gives 450 s. A value
// below 1 would truncate to a zero period, so d comes back instead; the negated test also catches
// a NaN.
nanoseconds RandomizeDuration(nanoseconds d, double r) {
  if (d <= nanoseconds(0)) return d;
  const double v = static_cast<double>(d.count());
  const double min = v - v / 2;
  const double max = v + v / 2;
  // The extra 1 makes the upper end reachable after truncation: for 4 ns, min is 2 and max is 6,
  // and r = 0.99 gives 2 + 5 × 0.99 = 6.95, cut to 6. Without it the result would stop at 5.
  const double out = min + (max - min + 1) * r;
  // Beyond the range of a duration, the conversion would be undefined.
  if (!(out >= 1) || out >= 9.2e18) return d;
  return nanoseconds(static_cast<int64_t>(out));
}

// The returned count includes old records that the fold removed, so a caller that wants the number
// of records with a path must take the total before calling.
int64_t IndexLoadedData(Data& data) {
  // An old record that a numbered twin has replaced would otherwise win the index whenever its
  // path sorts before the digits (".tarnwick/test-suites.yml"), with its stale hash.
  const int64_t without_path = data.FoldOldRecords(/*renumber=*/false);
  data.file_path_index.clear();
  for (auto& [id, file] : data.files) {
    if (file.path.empty()) file.path = id;
    // emplace leaves an existing entry alone, so the first identifier in map order wins when two
    // records share a path.
    data.file_path_index.emplace(file.path, id);
  }
  return without_path;
}

// ---- LocalBackend ---------------------------------------------------------------------------

base::Result<std::shared_ptr<LocalBackend>> LocalBackend::New(std::string_view root_dir,
                                                              std::string_view impact_file,
                                                              std::string_view selection_file) {
  TT_ASSIGN_OR_RETURN(std::string impact_path, DataFilePath(root_dir, impact_file));
  TT_ASSIGN_OR_RETURN(std::string selection_path, DataFilePath(root_dir, selection_file));
  return std::shared_ptr<LocalBackend>(
      new LocalBackend(std::move(impact_path), std::move(selection_path)));
}

// The object has an empty impact path. It is returned as a SelectionBackend, whose interface
// offers neither Get nor Patch, the methods that would use that path.
base::Result<std::shared_ptr<SelectionBackend>> LocalBackend::NewSelection(
    std::string_view root_dir, std::string_view selection_file) {
  TT_ASSIGN_OR_RETURN(std::string selection_path, DataFilePath(root_dir, selection_file));
  return std::shared_ptr<SelectionBackend>(new LocalBackend("", std::move(selection_path)));
}

base::Result<Data> LocalBackend::Get(const base::Context&) {
  Data data;
  data.version = 1;
  TT_ASSIGN_OR_RETURN(std::optional<std::string> content, ReadIfExists(impact_path_));
  if (!content) return data;
  if (base::Error err = impact::DecodeData(*content, &data)) {
    return base::Errorf("error decoding impact data: {}", err);
  }
  return data;
}

base::Error LocalBackend::Patch(const base::Context& ctx, const PatchImpactAnalysis& patch) {
  if (patch.Empty()) return nullptr;
  // The file is read once per run: later flushes apply to what the last one wrote.
  if (!written_) {
    // A file that cannot be read or decoded ends the call here, before any write, so its content
    // stays as it was.
    TT_ASSIGN_OR_RETURN(Data data, Get(ctx));
    written_ = std::move(data);
  }
  // The copy in memory changes before the write is known to succeed, which is why a failed write
  // has to discard it below.
  written_->Apply(patch);
  base::Error err = WriteDataFile(impact_path_, impact::EncodeData(*written_));
  // What is in memory no longer matches the file: the next flush starts from the file again.
  if (err) written_.reset();
  return err;
}

base::Result<SelectionData> LocalBackend::GetSelectionState(const base::Context&) {
  SelectionData data;
  TT_ASSIGN_OR_RETURN(std::optional<std::string> content, ReadIfExists(selection_path_));
  if (!content) return data;
  if (base::Error err = impact::DecodeSelectionData(*content, &data)) {
    return base::Errorf("error decoding impact data: {}", err);
  }
  return data;
}

base::Error LocalBackend::StoreSelectionState(const base::Context&, const SelectionData& data) {
  // The version does not count as content: data with version 4 and no files or atoms is not
  // written, and an existing file stays as it is.
  if (data.Empty()) return nullptr;
  return WriteDataFile(selection_path_, impact::EncodeSelectionData(data));
}

// ---- Store ------------------------------------------------------------------------------------

Store::Store(console::Logger logger, workspace::FS& fs, std::shared_ptr<ImpactBackend> impact,
             std::shared_ptr<SelectionBackend> selection, StoreOptions options)
    : logger_(std::move(logger)),
      fs_(fs),
      impact_(std::move(impact)),
      selection_(std::move(selection)),
      options_(std::move(options)) {
  // Patch calls both functions without checking, and calling an empty std::function throws.
  // Interval and size get no default here; NewLocal and NewHybrid choose theirs.
  if (!options_.flush.clock) options_.flush.clock = DefaultClock();
  if (!options_.flush.random) options_.flush.random = DefaultRandom();
}

nanoseconds Store::FlushPeriod() {
  return RandomizeDuration(options_.flush.interval, options_.flush.random());
}

base::Result<suiterunner::StoredData> Store::Get(const base::Context& ctx) {
  if (!options_.primary_node) return suiterunner::StoredData{};

  // Held exclusively over both back end calls, so a Patch on another thread waits until the new
  // snapshot is in place.
  std::unique_lock lock(data_mu_);
  auto [span_ctx, finish] = observability::StartSpan(ctx, "impact: store: get");
  base::Error err;
  // Reads err when the function returns, so a failing path must set err first. The order of
  // declaration matters too: the span ends while err still exists and the lock is still held.
  base::Defer end([&finish = finish, &err] { finish(err); });

  base::Result<Data> loaded = impact_->Get(span_ctx);
  if (!loaded.ok()) {
    err = loaded.error();
    return err;
  }
  Data data = std::move(loaded).value();
  // Taken before IndexLoadedData, which may remove records. With an old record and its numbered
  // twin the size is 2 and the count without path 1, so one record had a path; the size after the
  // fold would give 1 - 1 = 0.
  const auto stored_files = static_cast<int64_t>(data.files.size());
  const int64_t without_path = IndexLoadedData(data);
  const int64_t with_path = stored_files - without_path;
  // One count per file, added up per tag value.
  if (with_path > 0) {
    observability::Count(span_ctx, "brambleworks.impact_path_usage", with_path,
                         {{"missing_path", false}});
  }
  if (without_path > 0) {
    observability::Count(span_ctx, "brambleworks.impact_path_usage", without_path,
                         {{"missing_path", true}});
  }

  suiterunner::StoredData out;
  base::Result<SelectionData> selection = selection_->GetSelectionState(span_ctx);
  if (selection.ok()) {
    out.selection = std::move(selection).value();
  } else {
    logger_.Warnf("Error getting selection state: {}", selection.error().Message());
  }
  // Shared and const: the caller and later Patch calls read the same object, and a second Get
  // replaces the pointer without changing data that someone still holds.
  impact_data_ = std::make_shared<const Data>(std::move(data));
  out.data = impact_data_;
  return out;
}

base::Error Store::Flush(const base::Context& ctx, const PatchImpactAnalysis& patch) {
  const auto start = options_.flush.clock();
  base::Defer done([&] {
    const nanoseconds elapsed = options_.flush.clock() - start;
    logger_.Infof("Updated test impact data in {}",
                  base::FormatDuration(base::RoundDuration(elapsed, std::chrono::milliseconds(1))));
  });
  if (logger_.Enabled(console::Level::kDebug)) {
    for (const ChangeFile& f : patch.change_files) {
      logger_.Debugf("Saving impact data for modified file '{}'", f.path);
    }
    for (const std::string& path : patch.remove_files) {
      logger_.Debugf("Removing impact data for removed file '{}'", path);
    }
    for (const ReplaceEdge& e : patch.replace_edges) {
      logger_.Debugf("Updating impact data for test atom '{}': {}", e.test_atom,
                     base::Join(e.files, ", "));
    }
  }
  return impact_->Patch(ctx, patch);
}

// Each result is applied to one local patch, which goes to Flush when the timer runs out, the
// batch is large enough or the run is cancelled, and is then reset for the next batch. Errors are
// collected in errs and do not stop the loop; only a cancellation does.
base::Error Store::Patch(const base::Context& ctx, testsuite::Testsuite& suite,
                         const suiterunner::AnalysisSequence& results) {
  if (suite.options.test_analysis == testsuite::Mode::kNone) {
    logger_.Infof("Not updating test impact data, analysis not enabled");
    return nullptr;
  }

  // Held in shared mode until the last flush returns, because data refers to the loaded snapshot
  // throughout. The results sequence must therefore not call Get on this store, which needs the
  // lock exclusively.
  std::shared_lock lock(data_mu_);
  auto [span_ctx, finish] = observability::StartSpan(ctx, "impact: store: patch");
  std::vector<base::Error> errs;
  base::Defer end([&finish = finish, &errs] { finish(base::Join(errs)); });
  // The flush interval runs from here, bookkeeping included; it is polled after each result.
  const Clock& clock = options_.flush.clock;
  auto next_tick = clock() + FlushPeriod();

  Data empty;
  empty.version = 1;
  const Data& data = impact_data_ ? *impact_data_ : empty;
  PatchImpactAnalysis patch;
  patch.key = options_.impact_key;
  // The version does not fall below the loaded one: loaded 7 with pipeline 3 sends 7, with
  // pipeline 9 it sends 9.
  patch.version = std::max(options_.pipeline_number, data.version);
  logger_.Infof("Patching test impact data version: {}", patch.version);

  const workspace::DirFS dir = fs_.Working();
  const HashFunc hash = [&dir](const std::string& path) { return dir.HashFileContents(path); };
  // These changes enter the patch before the first result arrives, so they leave with the first
  // flush. A failure among them is collected and the analysis goes on.
  if (options_.primary_node) {
    const StatFunc stat = [&dir](const std::string& path) { return dir.Stat(path); };
    errs.push_back(ApplyFullTestRunPaths(patch, suite, data, hash));
    errs.push_back(ApplyTestSelectionRules(patch, suite, data, hash));
    errs.push_back(ApplyRemovedFiles(patch, data, stat));
  }

  // Once the run is cancelled, what was analysed goes out once on a context of its own: a flush
  // on the cancelled context would only fail. A cancellation that lands while a flush is on the
  // wire sends the same patch again that way, so nothing analysed is dropped.
  bool cancelled = false;
  auto flush = [&, &span_ctx = span_ctx](bool progressive, const char* reason) {
    if (!span_ctx.Done()) {
      CountPatch(span_ctx, progressive, reason);
      base::Error err = Flush(span_ctx, patch);
      // Success, or a failure with the run still alive, is final and is recorded. Only a failure
      // on a context that has meanwhile been cancelled falls through to the second attempt, and
      // its error is dropped in favour of that attempt's.
      if (!err || !span_ctx.Done()) {
        errs.push_back(std::move(err));
        return;
      }
    }
    cancelled = true;
    // WithoutCancel drops the cancellation but keeps the context's values, such as the reporter
    // that the counts go to. The timeout then bounds a flush that nothing else would end.
    auto [fresh, release] = base::WithTimeout(base::WithoutCancel(span_ctx), kCancelFlushTimeout);
    CountPatch(fresh, false, "context_canceled");
    errs.push_back(Flush(fresh, patch));
    release();
  };
  // The lambda refers to locals of this function, so the sequence may call it only until it
  // returns. A false result asks the sequence to stop.
  results([&, &span_ctx = span_ctx](const testsuite::AnalysisResult& result) {
    for (base::Error& err : ApplyAnalysisResult(patch, result, hash)) errs.push_back(err);
    const bool tick = clock() >= next_tick;
    if (!span_ctx.Done() && !tick && !patch.CanProgressivePatch(options_.flush.size)) return true;
    flush(true, tick ? "interval" : "file_count");
    if (cancelled) return false;
    // Counted from the end of the flush, so a slow back end does not use up the next interval.
    next_tick = clock() + FlushPeriod();
    patch = patch.Reset();
    return true;
  });
  // A run cancelled after its last result (a signal handled while the analysis ended) sends the
  // rest on its own context too.
  if (!cancelled) flush(false, "final");
  return base::Join(errs);
}

base::Error Store::StoreSelectionState(const base::Context& ctx, testsuite::Testsuite& suite,
                                       const suiterunner::AtomResults& results) {
  SelectionData data;
  data.version = options_.pipeline_number;
  const workspace::DirFS dir = fs_.Working();
  // A path that cannot be hashed is skipped with a warning rather than stored without a hash; the
  // merge below then keeps its earlier entry.
  for (const std::string& path : suite.options.full_test_run_paths) {
    base::Result<std::string> hash = dir.HashFileContents(path);
    if (!hash.ok()) {
      logger_.Warnf("error hashing file '{}': {}", path, hash.error().Message());
      continue;
    }
    data.files[path] = File{"", std::move(hash).value()};
  }
  for (const auto& [atom, list] : results) {
    std::string result;
    // One failure decides the atom wherever it stands: failure then success gives "failure", while
    // skipped then success gives the last one, "success". An empty list leaves the result an empty
    // string.
    const bool failed = std::any_of(list.begin(), list.end(), [](const auto& r) {
      return r.result == testresults::Outcome::kFailure;
    });
    if (failed) {
      result = "failure";
    } else if (!list.empty()) {
      result = std::string(testresults::OutcomeName(list.back().result));
    }
    data.test_atoms[atom] = TestAtom{std::move(result)};
  }
  // Atoms that did not run keep what was stored for them: a run that selected nothing must not
  // make the next run take every atom as unseen, and a failure stands until the atom passes.
  // Read again rather than kept from Get: the merge starts from what is there when we write
  // (another suite of the branch shares the file).
  base::Result<SelectionData> stored = selection_->GetSelectionState(ctx);
  if (!stored.ok()) {
    // Get warned about it already; this run's state replaces what cannot be read.
    logger_.Debugf("Not keeping the stored selection state: {}", stored.error());
    return selection_->StoreSelectionState(ctx, data);
  }
  // In the merge this run's version and entries win over stored ones with the same key.
  return selection_->StoreSelectionState(ctx, stored->Merge(data));
}

base::Result<std::unique_ptr<Store>> NewLocal(console::Logger logger, workspace::FS& fs,
                                              FlushOptions flush, std::string_view impact_file,
                                              std::string_view selection_file) {
  TT_ASSIGN_OR_RETURN(std::shared_ptr<LocalBackend> backend,
                      LocalBackend::New(fs.root_dir(), impact_file, selection_file));
  // Zero means not chosen. The defaults have to be set here, because Store uses interval and size
  // as they are.
  if (flush.interval == nanoseconds(0)) flush.interval = kLocalFlushInterval;
  if (flush.size == 0) flush.size = kLocalFlushSize;
  StoreOptions options;
  options.impact_key = std::string(impact_file);
  options.pipeline_number = 0;
  options.primary_node = true;
  options.flush = std::move(flush);
  return std::make_unique<Store>(std::move(logger), fs, backend, backend, std::move(options));
}

// ---- RemoteBackend --------------------------------------------------------------------------

base::Result<Data> RemoteBackend::Get(const base::Context& ctx) {
  base::Result<Data> latest = service_->LatestImpactAnalysis(ctx, impact_key_);
  // base::Is also finds the error when it is wrapped in a longer message. Other failures are
  // passed on, so an outage is not taken for an empty store.
  if (!latest.ok() && base::Is(latest.error(), service::kErrNotFound)) {
    Data data;
    data.version = 1;
    return data;
  }
  return latest;
}

base::Error RemoteBackend::Patch(const base::Context& ctx, const PatchImpactAnalysis& patch) {
  if (patch.Empty()) return nullptr;
  if (patch.key == impact_key_) return service_->PatchImpactAnalysis(ctx, patch);
  // Sent under this back end's key, whatever the patch was built with.
  PatchImpactAnalysis keyed = patch;
  keyed.key = impact_key_;
  return service_->PatchImpactAnalysis(ctx, keyed);
}

base::Result<SelectionData> RemoteBackend::GetSelectionState(const base::Context& ctx) {
  base::Result<SelectionData> stored = service_->SelectionData(ctx, selection_key_);
  if (!stored.ok() && base::Is(stored.error(), service::kErrNotFound)) return SelectionData{};
  return stored;
}

base::Error RemoteBackend::StoreSelectionState(const base::Context& ctx,
                                               const SelectionData& data) {
  if (data.Empty()) return nullptr;
  return service_->StoreSelectionData(ctx, selection_key_, data);
}

base::Result<std::unique_ptr<Store>> NewHybrid(std::shared_ptr<service::RemoteService> service,
                                               console::Logger logger, int64_t pipeline_number,
                                               workspace::FS& fs, FlushOptions flush,
                                               std::string impact_key,
                                               std::string_view selection_file,
                                               bool primary_node) {
  TT_ASSIGN_OR_RETURN(std::shared_ptr<SelectionBackend> selection,
                      LocalBackend::NewSelection(fs.root_dir(), selection_file));
  if (flush.interval == nanoseconds(0)) flush.interval = kRemoteFlushInterval;
  if (flush.size == 0) flush.size = kRemoteFlushSize;
  StoreOptions options;
  // Copied, because the string itself is moved into the RemoteBackend below. With the same key on
  // both sides, RemoteBackend::Patch can send the store's patches without copying them.
  options.impact_key = impact_key;
  options.pipeline_number = pipeline_number;
  options.primary_node = primary_node;
  options.flush = std::move(flush);
  auto remote = std::make_shared<RemoteBackend>(std::move(service), std::move(impact_key));
  return std::make_unique<Store>(std::move(logger), fs, std::move(remote), std::move(selection),
                                 std::move(options));
}

// ---- AnalyticsStore ---------------------------------------------------------------------------

AnalyticsStore::AnalyticsStore(std::shared_ptr<analytics::Client> client,
                               std::unique_ptr<suiterunner::Store> store, Clock clock)
    : client_(std::move(client)),
      store_(std::move(store)),
      clock_(clock ? std::move(clock) : DefaultClock()) {}

base::Result<suiterunner::StoredData> AnalyticsStore::Get(const base::Context& ctx) {
  return store_->Get(ctx);
}

base::Error AnalyticsStore::Patch(const base::Context& ctx, testsuite::Testsuite& suite,
                                  const suiterunner::AnalysisSequence& results) {
  const auto start = clock_();
  // Runs after the wrapped Patch has returned, so a failed analysis is timed too. The cast cuts to
  // whole milliseconds.
  base::Defer record([&] {
    if (client_ == nullptr) return;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock_() - start);
    client_->SetProperty({{"testsuite_analysis_duration_ms", static_cast<int64_t>(ms.count())}});
  });
  return store_->Patch(ctx, suite, results);
}

base::Error AnalyticsStore::StoreSelectionState(const base::Context& ctx,
                                                testsuite::Testsuite& suite,
                                                const suiterunner::AtomResults& results) {
  return store_->StoreSelectionState(ctx, suite, results);
}

}  // namespace store
