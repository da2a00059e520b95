/*
 * Compares current file hashes with recorded ones and turns the differences into decisions per
 * atom. The selectors hand paths or file identifiers to a FileChecker, which hashes a file on
 * first need and keeps the result, errors included, so selectors given the same checker share that
 * work. A check returns an error, a decision, or an empty optional meaning unchanged. A missing
 * file is a change, while other hashing errors end the selection. HashRecordedFiles only fills the
 * store early; the checks work without it.
 */
#include "selection/selection.h"

#include <algorithm>
#include <set>
#include <thread>
#include <unordered_set>

#include "observability/observability.h"
#include "workspace/errors.h"

namespace selection {
namespace {

// Below this many files per thread, starting threads costs more than it saves.
constexpr size_t kMinFilesPerThread = 64;

}  // namespace

std::string_view ReasonText(Reason reason) {
  switch (reason) {
    case Reason::kRemovedFile:
      return "removed file";
    case Reason::kNewFile:
      return "new file";
    case Reason::kModifiedFile:
      return "modified file";
    case Reason::kPreviousFailure:
      return "previous failure";
    case Reason::kNewTest:
      return "new test";
    case Reason::kNoSourceFileMappings:
      return "no source file mappings in impact data";
    case Reason::kIncludeRule:
      return "include rule";
    case Reason::kFullTestRunPaths:
      return "full test run paths";
  }
  return "";
}

FileChecker::FileChecker(const impact::Data& data, workspace::DirFS dir)
    : data_(data), dir_(std::move(dir)) {}

// Hashes the distinct recorded paths in parallel, one result slot per path, then moves the slots
// into hashes_ on the calling thread. Paths already in hashes_ are skipped, so a second call does
// not hash them again.
void FileChecker::HashRecordedFiles() {
  // Straight from the records: walking the edges would look up a million identifiers to find
  // the same fifty thousand paths.
  std::vector<const std::string*> paths;
  paths.reserve(data_.files.size());
  {
    // Several identifiers may record the same path. The views here and the pointers in paths refer
    // to strings inside data_.
    std::unordered_set<std::string_view> seen;
    for (const auto& [id, file] : data_.files) {
      if (file.path.empty() || hashes_.count(file.path) != 0) continue;
      if (seen.insert(file.path).second) paths.push_back(&file.path);
    }
  }
  if (paths.empty()) return;
  std::vector<std::optional<base::Result<std::string>>> got(paths.size());
  // One thread per 64 files, capped by the core count: 200 paths give 200 / 64 = 3, so at most
  // three threads. The lower bound of 1 covers fewer than 64 paths and hardware_concurrency()
  // returning 0 when it cannot tell.
  const size_t threads = std::max<size_t>(
      1, std::min<size_t>(std::thread::hardware_concurrency(), paths.size() / kMinFilesPerThread));
  // Threads take every threads-th file: neighbours in the data are often neighbours on disk.
  auto work = [&](size_t first) {
    // With 3 threads, thread 1 takes indexes 1, 4, 7 and so on. No two threads write the same slot
    // and none touches hashes_, so no lock is needed.
    for (size_t i = first; i < paths.size(); i += threads) got[i] = dir_.HashFileContents(*paths[i]);
  };
  std::vector<std::thread> pool;
  for (size_t t = 1; t < threads; ++t) pool.emplace_back(work, t);
  work(0);
  for (std::thread& t : pool) t.join();
  // The starts 0 to threads - 1 cover every index, so after the joins each optional holds a result
  // and can be dereferenced.
  for (size_t i = 0; i < paths.size(); ++i) hashes_.emplace(*paths[i], std::move(*got[i]));
}

// Reads the file only on a miss. The returned reference stays valid when later calls add entries,
// because unordered_map does not move its elements on growth; CheckFileIDs relies on this, holding
// one while CheckFile calls Hash again.
const base::Result<std::string>& FileChecker::Hash(const std::string& path) {
  auto it = hashes_.find(path);
  if (it == hashes_.end()) it = hashes_.emplace(path, dir_.HashFileContents(path)).first;
  return it->second;
}

base::Result<std::optional<Decision>> FileChecker::CheckFile(Decision decision,
                                                             const std::string& path,
                                                             const std::string& recorded) {
  const base::Result<std::string>& current = Hash(path);
  if (!current.ok()) {
    // Only a file that does not exist counts as a change. Other failures say nothing about the
    // content, so the caller gets the error.
    if (!base::Is(current.error(), workspace::kErrFileNotExist)) return current.error();
    decision.reason = Reason::kRemovedFile;
    decision.previous_hash = recorded;
    decision.current_hash.clear();
    return std::optional<Decision>(std::move(decision));
  }
  if (*current == recorded) return std::optional<Decision>();
  decision.reason = Reason::kModifiedFile;
  decision.previous_hash = recorded;
  decision.current_hash = *current;
  return std::optional<Decision>(std::move(decision));
}

base::Result<std::optional<Decision>> FileChecker::CheckFileIDs(
    const std::vector<std::string>& ids) {
  for (const std::string& id : ids) {
    auto it = data_.files.find(id);
    // An identifier without a record counts as a removed file, with no path or hash to report.
    if (it == data_.files.end()) {
      Decision removed;
      removed.reason = Reason::kRemovedFile;
      return std::optional<Decision>(std::move(removed));
    }
    // Most files are unchanged: tell that before building a decision with a copy of the path.
    const base::Result<std::string>& current = Hash(it->second.path);
    // A failed hash is not skipped: CheckFile then tells a missing file from a real error, using
    // the result Hash has kept.
    if (current.ok() && *current == it->second.hash) continue;
    Decision d;
    d.file = it->second.path;
    base::Result<std::optional<Decision>> got = CheckFile(std::move(d), it->second.path,
                                                          it->second.hash);
    if (!got.ok() || got->has_value()) return got;
  }
  return std::optional<Decision>();
}

base::Result<std::optional<Decision>> FileChecker::CheckPath(const std::string& path) {
  Decision d;
  d.file = path;
  if (const impact::File* recorded = data_.FindByPath(path)) {
    return CheckFile(std::move(d), path, recorded->hash);
  }
  const base::Result<std::string>& current = Hash(path);
  if (!current.ok() && !base::Is(current.error(), workspace::kErrFileNotExist)) {
    return current.error();
  }
  d.reason = Reason::kNewFile;
  // A path neither recorded nor on disk is still reported as new, with current_hash left empty.
  if (current.ok()) d.current_hash = *current;
  return std::optional<Decision>(std::move(d));
}

base::Result<std::optional<Decision>> FileChecker::CheckFilePaths(
    const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    base::Result<std::optional<Decision>> got = CheckPath(path);
    if (!got.ok() || got->has_value()) return got;
  }
  return std::optional<Decision>();
}

// Goes on after a change, unlike CheckFilePaths, but an error still drops the changes found so
// far.
base::Result<std::vector<Decision>> FileChecker::CheckAllFilePaths(
    const std::vector<std::string>& paths) {
  std::vector<Decision> out;
  for (const std::string& path : paths) {
    base::Result<std::optional<Decision>> got = CheckPath(path);
    if (!got.ok()) return got.error();
    if (got->has_value()) out.push_back(std::move(**got));
  }
  return out;
}

// Works in two passes. The first decides from the data alone, in the order new, failed last time,
// recorded file changed, and gathers the undecided atoms that are not files. The second asks the
// finder about all of those in one call and checks the files it returns. An error in either pass
// discards the decisions made so far.
base::Result<Decisions> ImpactDataSelector::Select(const base::Context&,
                                                   const std::vector<std::string>& atoms) {
  const impact::Data& data = checker_->data();
  Decisions decisions;
  std::vector<std::string> to_find;
  auto no_mappings = [&](const std::string& atom, std::string file) {
    logger_.Debugf("Selecting '{}' due to {}", atom, ReasonText(Reason::kNoSourceFileMappings));
    Decision d;
    d.file = std::move(file);
    d.reason = Reason::kNoSourceFileMappings;
    decisions[atom] = std::move(d);
  };
  auto changed = [&](const std::string& atom, Decision d) {
    logger_.Debugf("Selecting '{}' due to {}: '{}'", atom, ReasonText(d.reason), d.file);
    decisions[atom] = std::move(d);
  };

  for (const std::string& atom : atoms) {
    auto edges = data.edges.find(atom);
    if (edges == data.edges.end()) {
      logger_.Debugf("Selecting '{}' due to test not found", atom);
      Decision d;
      d.reason = Reason::kNewTest;
      decisions[atom] = std::move(d);
      continue;
    }
    if (auto state = selection_.test_atoms.find(atom);
        state != selection_.test_atoms.end() && state->second.result == "failure") {
      logger_.Debugf("Selecting '{}' due to previous failure", atom);
      Decision d;
      d.reason = Reason::kPreviousFailure;
      decisions[atom] = std::move(d);
      continue;
    }
    base::Result<std::optional<Decision>> got = checker_->CheckFileIDs(edges->second);
    if (!got.ok()) return got.error();
    if (got->has_value()) {
      changed(atom, std::move(**got));
      continue;
    }
    // The recorded files are unchanged from here on. An atom that is itself a file is settled now;
    // others need the finder, and without one they stay unselected.
    const bool is_file = checker_->dir().IsFile(atom);
    if (!is_file && finder_) to_find.push_back(atom);
    // A test file linked only to itself names no source it depends on, so its unchanged hash does
    // not show that it can be skipped.
    if (is_file && edges->second.size() == 1) {
      auto only = data.files.find(edges->second.front());
      if (only == data.files.end() || only->second.path == atom) no_mappings(atom, atom);
    }
  }

  if (!to_find.empty()) {
    base::Result<testsuite::FileMap> found = finder_(to_find);
    if (!found.ok()) return found.error();
    for (const auto& [atom, files] : *found) {
      const std::vector<std::string>& test_files = files.tests;
      base::Result<std::optional<Decision>> got = checker_->CheckFilePaths(test_files);
      if (!got.ok()) return got.error();
      if (got->has_value()) {
        changed(atom, std::move(**got));
        continue;
      }
      std::set<std::string> edge_paths;
      if (auto edges = data.edges.find(atom); edges != data.edges.end()) {
        for (const std::string& id : edges->second) {
          if (auto file = data.files.find(id); file != data.files.end()) {
            edge_paths.insert(file->second.path);
          }
        }
      }
      // Sets ignore order and repeats. Edges leading to {t.go} equal the test files {t.go}, so the
      // data names no source and the atom is selected; {a.go, t.go} differs and goes on to the
      // sources.
      if (edge_paths == std::set<std::string>(test_files.begin(), test_files.end())) {
        no_mappings(atom, "");
        continue;
      }
      // A source of the package that the data does not know (a new file, or one coverage cannot
      // name) or that changed: the package builds differently.
      got = checker_->CheckFilePaths(files.sources);
      if (!got.ok()) return got.error();
      if (got->has_value()) changed(atom, std::move(**got));
    }
  }
  return decisions;
}

// Merges the rules per atom first, so an atom named by several rules gets one decision. A rule for
// an atom not in atoms fails the whole selection before a file is checked.
base::Result<Decisions> IncludeRuleSelector::Select(const base::Context& ctx,
                                                    const std::vector<std::string>& atoms) {
  struct Merged {
    std::vector<std::string> include;
    bool always = false;
  };
  const std::unordered_set<std::string_view> known(atoms.begin(), atoms.end());
  std::map<std::string, Merged, std::less<>> merged;
  for (const testsuite::TestSelectionRule& rule : rules_) {
    if (known.count(rule.test_atom) == 0) {
      return base::Errorf("test-selection-rules test atom '{}' not found in discovered tests",
                          rule.test_atom);
    }
    Merged& m = merged[rule.test_atom];
    m.include.insert(m.include.end(), rule.include.begin(), rule.include.end());
    m.always = m.always || rule.always;
  }

  Decisions decisions;
  int64_t include_rules = 0, always_rules = 0;
  for (const std::string& atom : atoms) {
    auto rule = merged.find(atom);
    if (rule == merged.end()) continue;
    if (rule->second.always) {
      ++always_rules;
      Decision d;
      d.reason = Reason::kIncludeRule;
      decisions[atom] = std::move(d);
      continue;
    }
    ++include_rules;
    base::Result<std::optional<Decision>> got = checker_->CheckFilePaths(rule->second.include);
    if (!got.ok()) return got.error();
    if (!got->has_value()) continue;
    Decision d = std::move(**got);
    // Logged before the reason is replaced: the decision keeps the file and hashes but loses
    // whether the file was new, modified or removed.
    logger_.Debugf("Selecting '{}' due to {}: {}: '{}'", atom, ReasonText(Reason::kIncludeRule),
                   ReasonText(d.reason), d.file);
    d.reason = Reason::kIncludeRule;
    decisions[atom] = std::move(d);
  }
  // These count atoms that have such a rule, selected or not; an atom with both kinds counts as
  // always only.
  observability::SetSpanAttributes(ctx, {{"test.suite.include_rule", include_rules},
                                         {"test.suite.always_rule", always_rules}});
  return decisions;
}

base::Result<Decisions> FullTestRunPathsSelector::Select(const base::Context& ctx,
                                                         const std::vector<std::string>& atoms) {
  // Stopping at the first change would not do: the previous run may have seen that one but not a
  // later one.
  base::Result<std::vector<Decision>> changes = checker_->CheckAllFilePaths(paths_);
  if (!changes.ok()) return changes.error();
  const Decision* trigger = nullptr;
  for (const Decision& d : *changes) {
    auto stored = selection_.files.find(d.file);
    // A removed path has an empty current_hash, so it counts as seen only when the stored hash is
    // empty too.
    if (stored == selection_.files.end() || stored->second.hash != d.current_hash) {
      trigger = &d;
      break;
    }
  }
  Decisions decisions;
  if (trigger != nullptr) {
    logger_.Infof("Selecting all test atoms, 'full-test-run-paths' detected {}: {}",
                  ReasonText(trigger->reason), trigger->file);
    observability::SetSpanAttribute(ctx, "test.suite.full_test_run_paths", true);
    Decision all = *trigger;
    all.reason = Reason::kFullTestRunPaths;
    for (const std::string& atom : atoms) decisions[atom] = all;
  } else if (!changes->empty()) {
    // The paths changed after the impact data was recorded, but the previous run already saw
    // them as they are: only atoms that run has no state for are selected.
    for (const std::string& atom : atoms) {
      // With state for a but not for b, only b is selected, and its decision names no file.
      if (selection_.test_atoms.count(atom) != 0) continue;
      Decision d;
      d.reason = Reason::kFullTestRunPaths;
      decisions[atom] = std::move(d);
    }
  }
  return decisions;
}

base::Result<Decisions> MultiSelector::Select(const base::Context& ctx,
                                              const std::vector<std::string>& atoms) {
  Decisions merged;
  for (const std::unique_ptr<DecisionSource>& selector : selectors_) {
    base::Result<Decisions> got = selector->Select(ctx, atoms);
    if (!got.ok()) return got.error();
    // emplace leaves an existing decision as it is, which lets the earlier selector win. Later
    // selectors are still asked about every atom, so an error from one ends the selection even if
    // all atoms are decided.
    for (auto& [atom, decision] : *got) merged.emplace(atom, std::move(decision));
  }
  return merged;
}

}  // namespace selection
