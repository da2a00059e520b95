// The impact store: loads impact and selection data before selection, records each atom's
// outcome after the run, and turns the analysis results into impact-data patches while the
// analysis is still running, flushing them in batches (every so many analysed files, after a
// randomised interval, and when the run is cancelled) so that a cut-short analysis loses little.
//
//   auto local = store::NewLocal(logger, fs, {}, "impact.json", "state-main.json");
//   if (!local.ok()) return local.error();
//   auto stored = (*local)->Get(ctx);
//
// Impact data and selection data come from two back ends behind small interfaces: the local one
// keeps both as JSON files under the workspace's .tarnwick directory, the remote one at the
// platform's remote service. The hybrid store keeps impact data remotely and selection state in
// the workspace.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "analytics/client.h"
#include "base/context.h"
#include "base/error.h"
#include "console/logger.h"
#include "impact/data.h"
#include "impact/patch.h"
#include "service/service.h"
#include "suiterunner/strategy.h"
#include "workspace/fs.h"

namespace store {

// The time the store measures flush intervals and durations with.
using Clock = std::function<std::chrono::steady_clock::time_point()>;
// Draws a number uniformly from [0, 1).
using Random = std::function<double()>;

// d spread over ±50 %: min + (max − min + 1) × r with min = d − d/2 and max = d + d/2, truncated
// to whole nanoseconds; d itself when d or the result is not positive.
std::chrono::nanoseconds RandomizeDuration(std::chrono::nanoseconds d, double r);

// Prepares loaded impact data for selection: a file record without a path (the older form, keyed
// by its path) gives way to a record of the current form for the same path, which is newer (the
// edges that named it follow, see impact::Data::FoldOldRecords), or else takes its key as path;
// then file_path_index maps every path to its identifier (the first identifier in key order when
// two records of the current form share a path). Returns the number of records that had no path.
int64_t IndexLoadedData(impact::Data& data);

// Where impact data is kept.
class ImpactBackend {
 public:
  virtual ~ImpactBackend() = default;
  // The stored data; an empty store gives version 1 and no files or edges.
  virtual base::Result<impact::Data> Get(const base::Context& ctx) = 0;
  // Records the patch; an empty patch is not sent anywhere.
  virtual base::Error Patch(const base::Context& ctx, const impact::PatchImpactAnalysis& patch) = 0;
};

// Where selection data is kept.
class SelectionBackend {
 public:
  virtual ~SelectionBackend() = default;
  // The stored data; nothing stored gives version 0 and no files or atoms.
  virtual base::Result<impact::SelectionData> GetSelectionState(const base::Context& ctx) = 0;
  // Records the data; empty data is not stored.
  virtual base::Error StoreSelectionState(const base::Context& ctx,
                                          const impact::SelectionData& data) = 0;
};

// Both records as JSON files in the workspace's .tarnwick directory. Files are replaced
// atomically (a temporary file beside them, synced and renamed), created with permissions 0600
// in directories created with 0750.
class LocalBackend final : public ImpactBackend, public SelectionBackend {
 public:
  // The files root_dir/.tarnwick/<impact_file> and root_dir/.tarnwick/<selection_file>. The names
  // are used as they are: a slash makes a subdirectory. A name that is empty, absolute or leaves
  // .tarnwick through ".." fails with
  //   invalid file name "<name>": it must stay inside the .tarnwick directory
  static base::Result<std::shared_ptr<LocalBackend>> New(std::string_view root_dir,
                                                         std::string_view impact_file,
                                                         std::string_view selection_file);
  // Only the selection file (the hybrid store's selection back end).
  static base::Result<std::shared_ptr<SelectionBackend>> NewSelection(
      std::string_view root_dir, std::string_view selection_file);

  // A missing file is empty data (version 1); one that cannot be read fails with
  // "open <path>: <cause>" or "read <path>: <cause>", one that is not impact data with
  // "error decoding impact data: <cause>".
  base::Result<impact::Data> Get(const base::Context& ctx) override;
  // Applies the patch to the stored data and writes the result; an empty patch does nothing.
  base::Error Patch(const base::Context& ctx, const impact::PatchImpactAnalysis& patch) override;
  // As Get (version 0 when missing; the decoding error reads "error decoding impact data" too).
  base::Result<impact::SelectionData> GetSelectionState(const base::Context& ctx) override;
  base::Error StoreSelectionState(const base::Context& ctx,
                                  const impact::SelectionData& data) override;

  const std::string& impact_path() const { return impact_path_; }
  const std::string& selection_path() const { return selection_path_; }

 private:
  LocalBackend(std::string impact_path, std::string selection_path)
      : impact_path_(std::move(impact_path)), selection_path_(std::move(selection_path)) {}

  std::string impact_path_;
  std::string selection_path_;
  std::optional<impact::Data> written_;  // the impact data as the last Patch wrote it
};

// Impact data (and, when wired in, selection data) at the remote service.
class RemoteBackend final : public ImpactBackend, public SelectionBackend {
 public:
  RemoteBackend(std::shared_ptr<service::RemoteService> service, std::string impact_key,
                std::string selection_key = {})
      : service_(std::move(service)),
        impact_key_(std::move(impact_key)),
        selection_key_(std::move(selection_key)) {}

  // The latest impact data under the key; nothing stored (not found) is empty data, version 1.
  base::Result<impact::Data> Get(const base::Context& ctx) override;
  // Sends a non-empty patch under the store's impact key (empty lists travel as null).
  base::Error Patch(const base::Context& ctx, const impact::PatchImpactAnalysis& patch) override;
  // Not found is empty data (version 0); empty data is not sent.
  base::Result<impact::SelectionData> GetSelectionState(const base::Context& ctx) override;
  base::Error StoreSelectionState(const base::Context& ctx,
                                  const impact::SelectionData& data) override;

 private:
  std::shared_ptr<service::RemoteService> service_;
  std::string impact_key_;
  std::string selection_key_;
};

// How patches are flushed while the analysis runs.
struct FlushOptions {
  std::chrono::nanoseconds interval{0};  // 0: the constructor's default
  int64_t size = 0;                      // analysed file entries; 0: the constructor's default
  Clock clock;                           // the steady clock when empty
  Random random;                         // a seeded generator when empty
};

struct StoreOptions {
  int64_t pipeline_number = 0;
  std::string impact_key;    // written into every patch
  bool primary_node = true;  // loads data and records bookkeeping changes
  FlushOptions flush;        // interval and size must be set (positive)
};

// The store front. Thread safety: Get and Patch may run on different threads (Get replaces the
// loaded data only while no Patch reads it); the run calls everything from one thread.
class Store final : public suiterunner::Store {
 public:
  // fs must outlive the store; hashing and stat use its working directory.
  Store(console::Logger logger, workspace::FS& fs, std::shared_ptr<ImpactBackend> impact,
        std::shared_ptr<SelectionBackend> selection, StoreOptions options);

  // Loads impact data (its failure is the error) and selection data (a failure only warns and
  // gives empty data). File records without a path (the older form) take their key as path.
  // A store that is not the primary node loads nothing and returns empty data (version 0).
  base::Result<suiterunner::StoredData> Get(const base::Context& ctx) override;

  // Consumes the analysis results into patches, flushed to the impact back end progressively and
  // once at the end (or once more, with a fresh 60-second context, when ctx is cancelled, and no
  // further). Returns every hashing, bookkeeping and flush error joined. With the suite's test
  // analysis "none" it returns at once without consuming the sequence.
  base::Error Patch(const base::Context& ctx, testsuite::Testsuite& suite,
                    const suiterunner::AnalysisSequence& results) override;

  // Records each atom's outcome ("failure" when any result failed, else the last result) and
  // the hashes of the suite's full-test-run paths under the pipeline number, merged into the
  // stored state: atoms and paths this run has nothing for keep what was stored for them.
  base::Error StoreSelectionState(const base::Context& ctx, testsuite::Testsuite& suite,
                                  const suiterunner::AtomResults& results) override;

 private:
  base::Error Flush(const base::Context& ctx, const impact::PatchImpactAnalysis& patch);
  std::chrono::nanoseconds FlushPeriod();

  console::Logger logger_;
  workspace::FS& fs_;
  std::shared_ptr<ImpactBackend> impact_;
  std::shared_ptr<SelectionBackend> selection_;
  StoreOptions options_;
  std::shared_mutex data_mu_;
  std::shared_ptr<const impact::Data> impact_data_;  // guarded by data_mu_; set by Get
};

inline constexpr std::chrono::nanoseconds kLocalFlushInterval = std::chrono::seconds(120);
inline constexpr int64_t kLocalFlushSize = 5;

// A primary store keeping both records in local files (LocalBackend::New's names and errors);
// the impact key is the impact file name and the pipeline number 0. A zero flush interval
// becomes kLocalFlushInterval and a zero size kLocalFlushSize.
base::Result<std::unique_ptr<Store>> NewLocal(console::Logger logger, workspace::FS& fs,
                                              FlushOptions flush, std::string_view impact_file,
                                              std::string_view selection_file);

inline constexpr std::chrono::nanoseconds kRemoteFlushInterval = std::chrono::seconds(600);
inline constexpr int64_t kRemoteFlushSize = 2000;

// A store keeping impact data at the remote service under impact_key (possibly empty) and
// selection state in the workspace's .tarnwick/<selection_file> (refused names as NewLocal's).
// A zero flush interval becomes kRemoteFlushInterval and a zero size kRemoteFlushSize.
base::Result<std::unique_ptr<Store>> NewHybrid(std::shared_ptr<service::RemoteService> service,
                                               console::Logger logger, int64_t pipeline_number,
                                               workspace::FS& fs, FlushOptions flush,
                                               std::string impact_key,
                                               std::string_view selection_file, bool primary_node);

// Forwards to a store and adds the analysis duration to the next analytics event
// ("testsuite_analysis_duration_ms", whole milliseconds) after each Patch.
class AnalyticsStore final : public suiterunner::Store {
 public:
  // client may be null (nothing is recorded).
  AnalyticsStore(std::shared_ptr<analytics::Client> client,
                 std::unique_ptr<suiterunner::Store> store, Clock clock = {});

  base::Result<suiterunner::StoredData> Get(const base::Context& ctx) override;
  base::Error Patch(const base::Context& ctx, testsuite::Testsuite& suite,
                    const suiterunner::AnalysisSequence& results) override;
  base::Error StoreSelectionState(const base::Context& ctx, testsuite::Testsuite& suite,
                                  const suiterunner::AtomResults& results) override;

 private:
  std::shared_ptr<analytics::Client> client_;
  std::unique_ptr<suiterunner::Store> store_;
  Clock clock_;
};

}  // namespace store
