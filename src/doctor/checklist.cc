/*
 * Carries out the doctor's checks, each taking one stage of a suite's setup to a pass, a skip or a
 * failure. Data passes between them through State: the first check stores the file system view,
 * the third the parsed suite, and the later ones build on these and on each other's atoms. They
 * therefore depend on the order Checklist gives them, and a check whose inputs are absent returns
 * kErrUnknownFailureRunningCheck rather than reading an empty state. Failures with guidance append
 * action items to the state and return their own error instead of that one.
 */
#include "doctor/checklist.h"

#include <fmt/format.h>

#include <algorithm>
#include <random>
#include <set>
#include <utility>

#include "base/strings.h"
#include "console/handler.h"
#include "console/logger.h"
#include "console/writer.h"
#include "doctor/renderer.h"
#include "replacer/analyzer.h"
#include "replacer/evaluator.h"
#include "store/store.h"
#include "strategies/analyzing.h"
#include "strategies/discovering.h"
#include "strategies/running.h"
#include "suiterunner/suiterunner.h"
#include "testsuite/analysis.h"
#include "testsuite/errors.h"
#include "testsuite/reader.h"
#include "workspace/errors.h"

namespace doctor {

// Both values are markers in an error chain. Skip and UnknownFailure put them in front of the
// particular reason, so a message starts with the marker's text while the marker itself can still
// be found.
const base::Error kErrCheckSkipped = base::Error::New("check skipped");
const base::Error kErrUnknownFailureRunningCheck =
    base::Error::New("unknown failure running check");

Outcome OutcomeOf(const base::Error& err) {
  if (!err) return Outcome::kPassed;
  // A skip is a non-null error as well, so it has to be told apart here, before everything else
  // falls through to failed.
  if (base::Is(err, kErrCheckSkipped)) return Outcome::kSkipped;
  return Outcome::kFailed;
}

namespace {

using testsuite::TemplatedAction;

// Sets three fields by name and leaves the action's other text field at its default, which the
// tests compare as an empty string.
TemplatedAction Item(std::string title, std::string page, testsuite::Props props = {}) {
  TemplatedAction item;
  item.title = std::move(title);
  item.template_name = std::move(page);
  item.props = std::move(props);
  return item;
}

// Shared by RunCheck and AnalysisCheck, whose commands run once per checklist on up to 100 atoms.
constexpr std::string_view kTakesTime = "runs tests, this may take some time to complete";

// Fills the places where a writer is required but its text is not wanted, such as the commands'
// standard output in CommandCheck.
class DiscardWriter : public console::Writer {
 public:
  void Write(std::string_view) override {}
};

// The marker goes first and the cause's text after it, so the user still sees what went wrong. No
// action item is added.
base::Error UnknownFailure(const base::Error& cause) {
  return base::Errorf("{}: {}", kErrUnknownFailureRunningCheck, cause);
}

// Ends a check early through its error return without counting as a failure: OutcomeOf maps the
// result to kSkipped.
base::Error Skip(std::string_view reason) {
  return base::Errorf("{}: {}", kErrCheckSkipped, reason);
}

// The failure of an operation a check called: the guidance its error offers, or the
// unknown-failure error when it offers none.
base::Error GuidedFailure(State& state, const base::Error& err) {
  // An actioner with an empty list counts as no guidance, because the doctor would have nothing to
  // render for it. When there are items, err is returned unchanged so that callers can still
  // recognise it.
  if (const testsuite::Actioner* actioner = testsuite::FindActioner(err)) {
    std::vector<TemplatedAction> items = actioner->ActionItems();
    if (!items.empty()) {
      state.action_items.insert(state.action_items.end(), items.begin(), items.end());
      return err;
    }
  }
  return UnknownFailure(err);
}

// Whether atom names a regular file of the working directory.
bool IsFileAtom(workspace::FS& fs, const std::string& atom) { return fs.Working().IsFile(atom); }

// The checks that run the suite's commands keep only error-level lines and the commands'
// standard error, in a buffer of their own.
class CommandCheck : public Checker {
 public:
  // buffer_ must stay declared before logger_. Members are built in declaration order, and the
  // logger takes the buffer twice: for the commands' standard error and for its own error-level
  // lines. In the other order it would copy a pointer that is not yet constructed.
  CommandCheck()
      : buffer_(std::make_shared<console::BufferWriter>()),
        logger_(std::make_shared<DiscardWriter>(), buffer_,
                console::Handler(std::make_shared<DiscardWriter>(), buffer_, console::Level::kError,
                                 /*colour=*/false)) {}
  // Check does not clear the buffer, so running the same object twice gives the text of both runs.
  std::string Stderr() const override { return buffer_->Contents(); }

 protected:
  std::shared_ptr<console::BufferWriter> buffer_;
  console::Logger logger_;
};

// Finds the suite file and opens the file system view. No other check sets state.fs, so a null fs
// tells the later ones that this one did not pass.
class TestsuiteExistsCheck : public Checker {
 public:
  std::string Name() const override { return "test-suite configuration exists"; }

  base::Error Check(const base::Context&, State& state) override {
    if (state.wd.empty()) return kErrUnknownFailureRunningCheck;
    base::Result<std::string> anchor = workspace::FindAnchorDir(state.wd, testsuite::kSuiteFile);
    if (!anchor.ok()) {
      // Only a missing file can be cured by creating one. Any other error of the search leaves
      // open whether the file exists, so it becomes an unknown failure.
      if (!base::Is(anchor.error(), workspace::kErrAnchorNotFound)) {
        return UnknownFailure(anchor.error());
      }
      // There is no anchor to serve as root, so the working directory is used as both root and
      // current directory, just to detect runners. The view stays local and state.fs remains null.
      if (auto fs = workspace::NewFS(state.wd, state.wd); fs.ok()) {
        state.detected_runners = Detect(**fs);
      } else {
        // Keeps the list from being empty even when the directory cannot be opened.
        state.detected_runners = {std::string(kUnknownRunner)};
      }
      state.action_items.push_back(
          Item("The 'test-suites.yml' file was not found in the current directory (or any parent "
               "directory)",
               "action/testsuite_exists/create_config.md"));
      return anchor.error();
    }
    // The anchor becomes the root while the working directory keeps its place below it: started in
    // sub/dir, the view has the anchor as root_dir and sub/dir as rel_dir.
    base::Result<std::unique_ptr<workspace::FS>> fs = workspace::NewFS(*anchor, state.wd);
    if (!fs.ok()) return UnknownFailure(fs.error());
    state.fs = std::move(fs).value();
    return nullptr;
  }
};

// Detects from the suite's view, whereas the failure path of the first check can only look from
// the working directory. A missing fs is its one failure; whatever Detect returns is stored and
// passes.
class DetectRunnerCheck : public Checker {
 public:
  std::string Name() const override { return "detect test runner"; }

  base::Error Check(const base::Context&, State& state) override {
    if (!state.fs) return kErrUnknownFailureRunningCheck;
    state.detected_runners = Detect(*state.fs);
    return nullptr;
  }
};

// Reads the suite named on the command line. state.suite is set only on success, so the later
// checks can take a non-null suite as one that was read without error.
class TestsuiteValidatesCheck : public Checker {
 public:
  std::string Name() const override { return "test-suite configuration is valid"; }

  base::Error Check(const base::Context&, State& state) override {
    if (state.suite_name.empty() || !state.fs) return kErrUnknownFailureRunningCheck;
    base::Result<testsuite::Testsuite> suite = testsuite::ReadSuite(
        state.suite_name, *state.fs, testsuite::Mode::kAll, testsuite::Mode::kAll);
    if (suite.ok()) {
      state.suite = std::make_shared<testsuite::Testsuite>(std::move(suite).value());
      return nullptr;
    }
    const base::Error& err = suite.error();
    // The error's own guidance has priority; the YAML case below is tried only when that yields no
    // items.
    if (const testsuite::Actioner* actioner = testsuite::FindActioner(err)) {
      std::vector<TemplatedAction> items = actioner->ActionItems();
      if (!items.empty()) {
        state.action_items.insert(state.action_items.end(), items.begin(), items.end());
        return err;
      }
    }
    if (auto yaml = base::As<testsuite::YamlError>(err)) {
      // A YAML error holds the excerpt in msg and the reader's error as its first cause, which the
      // guide shows separately. Without a cause the detail is empty.
      const std::string detail = yaml->causes().empty() ? "" : yaml->causes().front().Message();
      state.action_items.push_back(
          Item("Your 'test-suites.yml' file contains a YAML syntax error.",
               "action/testsuite_validates/yaml_error.md",
               testsuite::Props{{"ErrorDetail", detail}, {"YAMLContent", yaml->msg}}));
      return err;
    }
    return UnknownFailure(err);
  }
};

// Runs the discover command and keeps the atoms in the order given, which matters because
// SampleAtoms always picks the first and the last. An empty list accepted by the discoverer passes
// here and then stops RunCheck as a missing input.
class DiscoverCheck : public CommandCheck {
 public:
  std::string Name() const override { return "discover command can discover test atoms"; }
  std::vector<std::string> Outputs(const State& state) const override {
    return {fmt::format("Discovered {} test atoms", state.discovered_atoms.size())};
  }

  base::Error Check(const base::Context& ctx, State& state) override {
    if (!state.suite || !state.fs) return kErrUnknownFailureRunningCheck;
    strategies::Discoverer discoverer(logger_, state.fs.get());
    base::Result<std::vector<std::string>> atoms = discoverer.Discover(ctx, *state.suite);
    if (!atoms.ok()) return GuidedFailure(state, atoms.error());
    state.discovered_atoms = std::move(atoms).value();
    return nullptr;
  }
};

// Runs a sample of the discovered atoms and demands a result for each one. run_atoms and
// run_results are set only after the last test, so a failed run hands no partial results to the
// file-mapper and analysis checks.
class RunCheck : public CommandCheck {
 public:
  std::string Name() const override { return "run command can run discovered test atoms"; }
  std::string Description() const override { return std::string(kTakesTime); }
  std::vector<std::string> Outputs(const State& state) const override {
    return {fmt::format("Ran {} test atoms", state.run_atoms.size())};
  }

  base::Error Check(const base::Context& ctx, State& state) override {
    if (!state.suite || !state.fs || state.discovered_atoms.empty()) {
      return kErrUnknownFailureRunningCheck;
    }
    strategies::PartitionRunner runner(logger_, state.fs.get(),
                                       strategies::PartitionRunner::kDefaultPartitionSize);
    // Only the sample is prepared: of 150 discovered atoms, 20 run. An error at this point is
    // reported as unknown, without a search for guidance.
    if (base::Error err =
            runner.Prepare(ctx, *state.suite, nullptr, SampleAtoms(state.discovered_atoms))) {
      return UnknownFailure(err);
    }
    suiterunner::RunOutcome outcome = runner.Run(ctx, *state.suite, /*attempt=*/0);
    if (outcome.err) {
      // Runners print why a test failed on standard output, which the check does not keep: the
      // failed cases and their first lines go with the guide.
      suiterunner::ResultSummary(logger_, outcome.results);
      return GuidedFailure(state, outcome.err);
    }

    base::Result<testresults::TestAtomResults> mapped =
        outcome.results.MapAtomResults(outcome.atoms);
    // No results at all and results for only some atoms have different guides, so the first is
    // picked out here and the second by the unknown set below.
    if (!mapped.ok()) {
      if (base::Is(mapped.error(), testresults::kErrNoTestResults)) {
        state.action_items.push_back(Item("The run command did not return any test results.",
                                          "action/run_check/no_results.md"));
        return mapped.error();
      }
      return UnknownFailure(mapped.error());
    }
    if (!mapped->unknown.Empty()) {
      std::vector<std::string> missing = mapped->unknown.ToSlice();
      // The error is built before the item because its text is also the guide's detail. If t1 and
      // t3 of three atoms lack a result, the message ends in those two names joined by a comma.
      base::Error err = base::Errorf("could not find JUnit XML result for test atoms: {}",
                                     base::Join(missing, ","));
      state.action_items.push_back(
          Item("The run command's JUnit output is missing results for some test atoms.",
               "action/run_check/missing_atom_results.md",
               testsuite::Props{{"ErrorDetail", err.Message()}}));
      return err;
    }
    state.run_atoms = std::move(outcome.atoms);
    state.run_results = std::move(outcome.results);
    return nullptr;
  }
};

// A missing suite is not a skip. It gives no error here, so that the caller's own input test
// reports it as an unknown failure.
base::Error SkipWithoutImpactAnalysis(const State& state) {
  if (state.suite && !state.suite->TestImpactAnalysisEnabled()) {
    return Skip("options.test-impact-analysis is not enabled");
  }
  return nullptr;
}

// Makes sure that atoms which are not file paths can be traced to files, since OwnFiles needs that
// to separate an atom's own files from the sources that impact it.
class FileMapperCheck : public CommandCheck {
 public:
  std::string Name() const override { return "file-mapper command can map test atoms to files"; }

  base::Error Check(const base::Context& ctx, State& state) override {
    TT_RETURN_IF_ERROR(SkipWithoutImpactAnalysis(state));
    if (!state.fs || !state.suite || state.run_atoms.empty()) {
      return kErrUnknownFailureRunningCheck;
    }
    // With atoms alpha, beta and tests/a.sh, of which only the last is a file, this collects alpha
    // and beta. One such atom is enough to make a file mapper necessary.
    std::vector<std::string> non_files;
    for (const std::string& atom : state.run_atoms) {
      if (!IsFileAtom(*state.fs, atom)) non_files.push_back(atom);
    }
    if (non_files.empty()) return Skip("all test atoms are files, file-mapper is not needed");
    testsuite::Testsuite& suite = *state.suite;
    if (suite.file_mapper.Empty()) {
      state.action_items.push_back(
          Item("Found non-file test atoms, and there is no file-mapper command configured",
               "action/file_mapper_check/missing_command.md",
               testsuite::Props{{"NonFileAtoms", base::Join(non_files, "\n")}}));
      return base::Error::New(
          "found non-file test atoms, and there is no file-mapper command configured");
    }
    // The mapper gets every atom that ran, not just non_files, so the loop below expects file
    // atoms in its answer too.
    base::Result<testsuite::FileMap> mapping =
        testsuite::RunFileMapper(ctx, logger_, *state.fs, suite, state.run_atoms);
    if (!mapping.ok()) return GuidedFailure(state, mapping.error());

    std::vector<std::string> missing;
    std::vector<std::string> suggested;
    for (const std::string& atom : state.run_atoms) {
      if (mapping->count(atom) != 0) continue;
      missing.push_back(atom);
      // Fills the mapper's own command template with the one missing atom, giving the user a
      // command to try for it alone.
      suggested.push_back(
          replacer::Evaluate(replacer::Variables{{std::string(testsuite::kVarTestAtoms), atom}},
                             suite.file_mapper.blocks));
    }
    if (!missing.empty()) {
      state.action_items.push_back(
          Item("File-mapper wasn't able to find files for every test atom.",
               "action/file_mapper_check/missing_atoms.md",
               testsuite::Props{{"TestAtoms", missing}, {"SuggestedCommands", suggested}}));
      return base::Errorf("file-mapper did not find files for {}", base::Join(missing, ", "));
    }
    // Reached only when every atom was mapped, so the state never holds a partial mapping. Each
    // atom's test files come first, then its sources.
    state.file_mapping.clear();
    for (const auto& [atom, files] : *mapping) {
      std::vector<std::string>& own = state.file_mapping[atom];
      own = files.tests;
      own.insert(own.end(), files.sources.begin(), files.sources.end());
    }
    return nullptr;
  }
};

// The files that belong to the atom itself: its own path when it is a file, else what the file
// mapper gave for it.
std::vector<std::string> OwnFiles(const State& state, const std::string& atom) {
  // Needs state.fs, which AnalysisCheck has tested. The file test comes first, so a file atom owns
  // just itself even if the mapper listed more. An atom without a mapping gets an empty list, and
  // then any file that impacts it counts as not its own.
  if (IsFileAtom(*state.fs, atom)) return {atom};
  auto it = state.file_mapping.find(atom);
  if (it == state.file_mapping.end()) return {};
  return it->second;
}

// Whether the data can select tests: some atom is impacted by a file that is not its own, and
// not every atom is impacted by the same files.
base::Error CheckImpactData(State& state, const impact::Data& data) {
  // The guide names only the output variables of the analysis command: one using test.atoms and
  // outputs.lcov gives outputs.lcov.
  std::vector<std::string> analysis_vars;
  for (std::string& var : replacer::Analyze(state.suite->analysis.blocks)) {
    if (var.starts_with("outputs.")) analysis_vars.push_back(std::move(var));
  }

  // One foreign file for one atom is enough. If tests/a.sh is impacted only by itself this stays
  // false; adding src/a.sh to its edge sets it. Atoms without an edge and ids without a file entry
  // are passed over.
  bool source_mapping = false;
  for (const std::string& atom : state.run_atoms) {
    auto edge = data.edges.find(atom);
    if (edge == data.edges.end()) continue;
    const std::vector<std::string> own = OwnFiles(state, atom);
    for (const std::string& id : edge->second) {
      auto file = data.files.find(id);
      if (file == data.files.end()) continue;
      if (std::find(own.begin(), own.end(), file->second.path) == own.end()) {
        source_mapping = true;
        break;
      }
    }
    if (source_mapping) break;
  }
  if (!source_mapping) {
    state.action_items.push_back(
        Item("There is not enough information in the analysis data to run test selection.",
             "action/analysis_check/no_source_mappings.md",
             testsuite::Props{{"AnalysisVars", analysis_vars}}));
    return base::Error::New(
        "analysis did not find source file mappings for at least one test atom");
  }

  // A single atom has nothing to be compared with, so this condition applies from two atoms on.
  if (state.run_atoms.size() > 1) {
    std::optional<std::set<std::string>> reference;
    bool differ = false;
    for (const std::string& atom : state.run_atoms) {
      auto edge = data.edges.find(atom);
      if (edge == data.edges.end()) continue;
      std::set<std::string> ids(edge->second.begin(), edge->second.end());
      // An atom's own files would make almost any two sets differ. With them removed, tests/a.sh
      // plus src/common.sh and tests/b.sh plus src/common.sh both come down to src/common.sh and
      // count as the same.
      for (const std::string& path : OwnFiles(state, atom)) {
        auto id = data.file_path_index.find(path);
        if (id != data.file_path_index.end()) ids.erase(id->second);
      }
      // The first atom with an edge gives the reference. Comparing the others with it is enough,
      // since sets that all equal it also equal each other.
      if (!reference) {
        reference = std::move(ids);
      } else if (ids != *reference) {
        differ = true;
        break;
      }
    }
    if (!differ) {
      state.action_items.push_back(Item("Every test atom impacted the same files.",
                                        "action/analysis_check/no_unique_impactors.md",
                                        testsuite::Props{{"AnalysisVars", analysis_vars}}));
      return base::Error::New("analysis did not find unique impactors for at least one test atom");
    }
  }
  return nullptr;
}

// Analyzes the atoms that ran, writes the result through a store, reads it back and has
// CheckImpactData judge whether it can select tests.
class AnalysisCheck : public CommandCheck {
 public:
  std::string Name() const override { return "analysis command can analyze test atoms"; }
  std::string Description() const override { return std::string(kTakesTime); }
  std::vector<std::string> Outputs(const State& state) const override {
    // Any non-empty edge counts, even one that holds just the atom's own file; CheckImpactData is
    // stricter. An empty edge is treated like a missing one.
    size_t impacted = 0;
    for (const std::string& atom : state.run_atoms) {
      auto edge = state.impact_data.edges.find(atom);
      if (edge != state.impact_data.edges.end() && !edge->second.empty()) ++impacted;
    }
    const size_t not_impacted = state.run_atoms.size() - impacted;
    std::vector<std::string> lines = {
        fmt::format("{} test atoms are impacted by source files", impacted)};
    if (not_impacted > 0) {
      lines.push_back(
          fmt::format("{} test atoms are not impacted by any source files", not_impacted));
    }
    return lines;
  }

  base::Error Check(const base::Context& ctx, State& state) override {
    TT_RETURN_IF_ERROR(SkipWithoutImpactAnalysis(state));
    if (!state.suite || !state.fs || state.run_atoms.empty()) {
      return kErrUnknownFailureRunningCheck;
    }
    testsuite::Testsuite& suite = *state.suite;
    strategies::LocalAnalyzer analyzer(logger_, state.fs.get());
    // The same atoms fill all three lists, so the analyzer works on the sample that has results
    // and not on the full discovered list.
    suiterunner::Tests tests{state.run_atoms, state.run_atoms, state.run_atoms};
    if (base::Error err = analyzer.Prepare(ctx, suite, nullptr, tests)) {
      return UnknownFailure(err);
    }
    // Files of their own, so that the doctor never changes the data of real runs.
    base::Result<std::unique_ptr<store::Store>> impact_store = store::NewLocal(
        logger_, *state.fs, {}, fmt::format("impact-doctor-{}.json", state.suite_name),
        fmt::format("state-doctor-{}.json", state.suite_name));
    if (!impact_store.ok()) return UnknownFailure(impact_store.error());
    // The return value of Analyze goes straight into Patch, so this one error covers both
    // analyzing and storing.
    if (base::Error err = (*impact_store)->Patch(ctx, suite, analyzer.Analyze(ctx, suite))) {
      if (const testsuite::Actioner* actioner = testsuite::FindActioner(err)) {
        std::vector<TemplatedAction> items = actioner->ActionItems();
        state.action_items.insert(state.action_items.end(), items.begin(), items.end());
        return err;
      }
      return UnknownFailure(err);
    }
    suiterunner::StoredData stored;
    if (auto got = (*impact_store)->Get(ctx); got.ok()) stored = std::move(got).value();
    base::Error err = CheckImpactData(state, *stored.data);
    // Set before err is returned, because the state is handed on after a failure as well.
    state.impact_data = *stored.data;
    state.selection_data = std::move(stored.selection);
    return err;
  }
};

}  // namespace

std::vector<std::string> SampleAtoms(const std::vector<std::string>& atoms) {
  const size_t n = atoms.size();
  // A tenth, held between 20 and 100: 150 atoms give 15, raised to 20; 250 give 25; 2000 give 200,
  // cut to 100.
  const size_t k = std::clamp<size_t>(n / 10, 20, 100);
  // Since k is at least 20, this returns an empty or short list whole. Past it there are at least
  // 21 atoms, so both offsets below are valid and the middle holds more than the k - 2 atoms taken
  // from it.
  if (k >= n) return atoms;
  std::vector<std::string> middle(atoms.begin() + 1, atoms.end() - 1);
  // Seeded once per thread, so threads share no generator state and the choice differs from run to
  // run.
  static thread_local std::mt19937_64 random{std::random_device{}()};
  std::shuffle(middle.begin(), middle.end(), random);
  std::vector<std::string> sample;
  sample.reserve(k);
  sample.push_back(atoms.front());
  // Two places are kept for the ends: of 150 atoms, 18 come from the 148 in the middle. They can
  // be moved out because middle is a local copy.
  sample.insert(sample.end(), std::make_move_iterator(middle.begin()),
                std::make_move_iterator(middle.begin() + static_cast<std::ptrdiff_t>(k - 2)));
  sample.push_back(atoms.back());
  return sample;
}

// Each call builds new checks, so the command buffers start empty. The last two show why order
// matters even where no input test would notice: with analysis first, file_mapping would be empty
// and a non-file atom's own files would pass for sources.
std::vector<std::unique_ptr<Checker>> Checklist() {
  std::vector<std::unique_ptr<Checker>> checks;
  checks.push_back(std::make_unique<TestsuiteExistsCheck>());
  checks.push_back(std::make_unique<DetectRunnerCheck>());
  checks.push_back(std::make_unique<TestsuiteValidatesCheck>());
  checks.push_back(std::make_unique<DiscoverCheck>());
  checks.push_back(std::make_unique<RunCheck>());
  checks.push_back(std::make_unique<FileMapperCheck>());
  checks.push_back(std::make_unique<AnalysisCheck>());
  return checks;
}

}  // namespace doctor
