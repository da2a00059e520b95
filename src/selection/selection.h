// Deciding, atom by atom, whether a test atom must run because something it depends on changed.
// Three selectors look from one angle each (the impact data, the suite's test-selection rules,
// its full-test-run paths); a multi-selector merges their answers, the first decision winning.
// Change detection compares a file's current content hash in the working directory with the
// hash recorded in the impact or selection data.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/strings.h"
#include "console/logger.h"
#include "impact/data.h"
#include "testsuite/atom_files.h"
#include "testsuite/suite.h"
#include "workspace/fs.h"

namespace selection {

enum class Reason {
  kRemovedFile,
  kNewFile,
  kModifiedFile,
  kPreviousFailure,
  kNewTest,
  kNoSourceFileMappings,
  kIncludeRule,
  kFullTestRunPaths,
};

// "removed file", "new file", ... as users read them.
std::string_view ReasonText(Reason reason);

struct Decision {
  std::string file;  // the workspace-relative path that caused it; may be empty
  Reason reason = Reason::kNewTest;
  std::string previous_hash;  // recorded; may be empty
  std::string current_hash;   // current; may be empty

  bool operator==(const Decision&) const = default;
};

// Atom → its decision. Atoms without one are not selected by that selector.
using Decisions = std::map<std::string, Decision>;

// What each selector of this module is: it gives decisions, with their reasons, for the atoms it
// selects. Not the run's selecting strategy (suiterunner::Selector), which turns the merged
// decisions into the tests to run.
class DecisionSource {
 public:
  virtual ~DecisionSource() = default;
  virtual base::Result<Decisions> Select(const base::Context& ctx,
                                         const std::vector<std::string>& atoms) = 0;
};

// Atoms → their test files and their packages' sources. Null: no finder.
using FileFinder =
    std::function<base::Result<testsuite::FileMap>(const std::vector<std::string>& atoms)>;

// File checks against impact data. A file is hashed at most once per checker: a selection asks
// about the same files for many atoms, and files do not change during it.
class FileChecker {
 public:
  // data and the workspace of dir must outlive the checker.
  FileChecker(const impact::Data& data, workspace::DirFS dir);

  // Hashes every file the impact data records, on all cores, so that the checks that follow
  // find them hashed. Errors are kept for the check that reaches the file.
  void HashRecordedFiles();

  // decision (its file set by the caller) as removed or modified, or none when the file's hash
  // is recorded; errors other than a missing file are returned.
  base::Result<std::optional<Decision>> CheckFile(Decision decision, const std::string& path,
                                                  const std::string& recorded);
  // The first change among the files with these identifiers, in order.
  base::Result<std::optional<Decision>> CheckFileIDs(const std::vector<std::string>& ids);
  // The first change among these paths, in order; a path the data does not know is a new file.
  base::Result<std::optional<Decision>> CheckFilePaths(const std::vector<std::string>& paths);
  // Every change among these paths, in path order.
  base::Result<std::vector<Decision>> CheckAllFilePaths(const std::vector<std::string>& paths);

  const impact::Data& data() const { return data_; }
  const workspace::DirFS& dir() const { return dir_; }

 private:
  // The current hash of path, or its error (a missing file: kErrFileNotExist).
  const base::Result<std::string>& Hash(const std::string& path);
  base::Result<std::optional<Decision>> CheckPath(const std::string& path);

  const impact::Data& data_;
  workspace::DirFS dir_;
  std::unordered_map<std::string, base::Result<std::string>, base::StringHash, std::equal_to<>>
      hashes_;
};

// Selects atoms whose recorded files changed, new atoms, atoms that failed last time, atoms
// whose data links them only to their own test files, and atoms with a new or changed file among
// those the finder gives (their test files, then their packages' sources).
class ImpactDataSelector : public DecisionSource {
 public:
  // checker must outlive the selector. finder may be null.
  ImpactDataSelector(console::Logger logger, const impact::SelectionData& selection,
                     FileChecker* checker, FileFinder finder)
      : logger_(std::move(logger)),
        selection_(selection),
        checker_(checker),
        finder_(std::move(finder)) {}
  base::Result<Decisions> Select(const base::Context& ctx,
                                 const std::vector<std::string>& atoms) override;

 private:
  console::Logger logger_;
  const impact::SelectionData& selection_;
  FileChecker* checker_;
  FileFinder finder_;
};

// Selects the atoms of the suite's test-selection rules: always, or when an included file
// changed.
class IncludeRuleSelector : public DecisionSource {
 public:
  IncludeRuleSelector(console::Logger logger, std::vector<testsuite::TestSelectionRule> rules,
                      FileChecker* checker)
      : logger_(std::move(logger)), rules_(std::move(rules)), checker_(checker) {}
  base::Result<Decisions> Select(const base::Context& ctx,
                                 const std::vector<std::string>& atoms) override;

 private:
  console::Logger logger_;
  std::vector<testsuite::TestSelectionRule> rules_;
  FileChecker* checker_;
};

// Selects every atom when a full-test-run file changed since the previous run.
class FullTestRunPathsSelector : public DecisionSource {
 public:
  FullTestRunPathsSelector(console::Logger logger, const impact::SelectionData& selection,
                           FileChecker* checker, std::vector<std::string> paths)
      : logger_(std::move(logger)),
        selection_(selection),
        checker_(checker),
        paths_(std::move(paths)) {}
  base::Result<Decisions> Select(const base::Context& ctx,
                                 const std::vector<std::string>& atoms) override;

 private:
  console::Logger logger_;
  const impact::SelectionData& selection_;
  FileChecker* checker_;
  std::vector<std::string> paths_;
};

// Asks each selector in order; the first error ends the selection; an atom keeps the decision
// of the first selector that decided on it.
class MultiSelector : public DecisionSource {
 public:
  explicit MultiSelector(std::vector<std::unique_ptr<DecisionSource>> selectors)
      : selectors_(std::move(selectors)) {}
  base::Result<Decisions> Select(const base::Context& ctx,
                                 const std::vector<std::string>& atoms) override;

 private:
  std::vector<std::unique_ptr<DecisionSource>> selectors_;
};

}  // namespace selection
