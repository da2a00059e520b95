#include "testsuite/analysis.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "base/duration.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "coverage/contexts.h"
#include "coverage/goprofile.h"
#include "coverage/lcov.h"
#include "coverage/platform_json.h"
#include "observability/observability.h"
#include "process/spawn.h"
#include "testsuite/errors.h"
#include "testsuite/exec.h"
#include "testsuite/golist.h"
#include "workspace/errors.h"

namespace testsuite {
namespace {

bool IsOutput(std::string_view name) { return name.starts_with("outputs."); }

// A command that does not take its atoms as << test.atoms >> reads them on standard input, one
// per line, without a final line feed.
std::optional<std::string> Stdin(const VariableMap& vars, const std::vector<std::string>& atoms) {
  if (vars.count(std::string(kVarTestAtoms)) != 0) return std::nullopt;
  return base::Join(atoms, "\n");
}

// Removes what an earlier command (the last atom's, the last run's) left at the output paths that
// are read after this command, so that a command that writes nothing reads as such.
void RemoveLeftoverOutputs(const console::Logger& logger, const VariableMap& vars,
                           std::optional<std::string_view> only = std::nullopt) {
  for (const auto& [name, path] : vars) {
    if (IsOutput(name) && (!only || name == *only)) RemoveLeftoverOutput(logger, path);
  }
}

base::Error NotImplemented(std::string_view what, std::string_view name) {
  return base::Error::New(fmt::format("{} for {} not implemented", what, name));
}

// The coverage of one atom's run, from the report an output variable names. Report errors are
// the user's (a missing, empty or malformed file): warnings.
base::Result<coverage::Coverage> AnalyzeVar(const Testsuite& suite, std::string_view name) {
  TT_ASSIGN_OR_RETURN(std::string path, suite.GetVar(name));
  std::optional<base::Result<coverage::Coverage>> read;
  if (name == kVarLcov) {
    read.emplace(coverage::lcov::ParseReport(path));
  } else if (name == kVarGoCoverage) {
    read.emplace(coverage::goprofile::ParseReport(path));
  } else if (name == kVarTarnwickCoverage &&
             coverage::contexts::FormatOf(path) == coverage::contexts::Format::kDatabase) {
    // A baseline run writing coverage.py's data file: every line it measured, whatever its
    // context (without tests, all of them are import and collection time).
    read.emplace(coverage::contexts::ParseAll(path));
  } else {
    return NotImplemented("coverage analysis", name);
  }
  if (!read->ok()) return base::WrapWarning(read->error());
  return std::move(*read);
}

// The per-test coverage of a single-pass run. The report is the platform's coverage JSON,
// coverage.py's own data file with measured contexts (pytest --cov --cov-context=test and
// COVERAGE_FILE at this path) or its JSON report of them (coverage json --show-contexts), told
// apart by the file's first bytes rather than by another output variable: all carry the same
// per-test keys, the path's presence is already what makes analysis run once for all atoms, and
// neither a JSON text nor the platform's JSON can begin as the other two do, so the one variable
// needs no second switch, validation rule or default path.
base::Result<coverage::TestCoverage> AnalyzeBatchVar(const Testsuite& suite,
                                                     std::string_view name) {
  TT_ASSIGN_OR_RETURN(std::string path, suite.GetVar(name));
  if (name != kVarTarnwickCoverage) return NotImplemented("coverage analysis", name);
  base::Result<coverage::TestCoverage> read = [&path] {
    switch (coverage::contexts::FormatOf(path)) {
      case coverage::contexts::Format::kDatabase:
        return coverage::contexts::Parse(path);
      case coverage::contexts::Format::kJsonReport:
        return coverage::contexts::ParseJsonReport(path);
      case coverage::contexts::Format::kOther:
        break;
    }
    return coverage::platform::Parse(path);
  }();
  if (!read.ok()) return base::WrapWarning(read.error());
  return read;
}

base::Result<FileMap> FileMapVar(const Testsuite& suite, std::string_view name) {
  TT_ASSIGN_OR_RETURN(std::string path, suite.GetVar(name));
  if (name != kVarGoListJson) return NotImplemented("file mapper", name);
  return golist::Parse(path);
}

bool NotExist(const base::Error& err) {
  return base::Is(err, base::kErrNotExist) || base::Is(err, workspace::kErrFileNotExist);
}

// The console line for an output variable that analysis could not read.
void LogUnreadable(const console::Logger& logger, const Testsuite& suite, std::string_view name,
                   const base::Error& err) {
  base::Result<std::string> path = suite.GetVar(name);
  if (!path.ok()) {
    logger.Errorf("error analyzing data from {}: {}", name, err);
  } else if (NotExist(err)) {
    logger.Errorf("error analyzing data from {}: file does not exist: {}", name, *path);
  } else {
    logger.Errorf("error analyzing data from {}: {}: {}", name, err, *path);
  }
}

base::Error UnreadableOutput(const base::Error& err, const std::string& command) {
  return base::MakeError<AnalysisError>(base::Errorf("{}: {}", kErrAnalysingData, err), command);
}

AnalysisResult Failed(std::string atom, base::Error err) {
  return AnalysisResult{std::move(atom), {}, std::move(err)};
}

// The files the atom covers beyond the baseline, relative to the working directory. A covered
// file outside the workspace (the interpreter's site files, installed packages) cannot be an
// impactor: it is left out. One inside it that is missing fails the atom: its coverage report and
// the tree disagree.
AnalysisResult CheckCoveredFiles(const console::Logger& logger, workspace::FS& fs,
                                 const coverage::Coverage& covered,
                                 const coverage::Coverage& baseline, const std::string& atom) {
  std::vector<std::string> files = covered.GetCoveredFiles(baseline);
  // The model keeps no order; impact data and logs read better when runs agree.
  std::sort(files.begin(), files.end());
  const workspace::DirFS working = fs.Working();
  AnalysisResult result{atom, {}, nullptr};
  result.impactors.reserve(files.size());
  std::vector<std::string> outside;
  for (const std::string& file : files) {
    base::Result<std::string> rel = working.RelStat(file);
    if (!rel.ok() && base::Is(rel.error(), workspace::kErrPathEscapes)) {
      outside.push_back(file);
      continue;
    }
    if (!rel.ok()) {
      return Failed(atom, base::MakeError<AnalysisError>(
                              base::WrapWarning(base::Errorf("{} for file '{}': {}",
                                                             kErrAnalysingData, file, rel.error())),
                              ""));
    }
    result.impactors.push_back(std::move(rel).value());
  }
  if (!outside.empty()) {
    logger.Debugf("Left out {} covered files outside the workspace for test {}: {}", outside.size(),
                  atom, base::Join(outside, ", "));
  }
  logger.Infof("Found {} files impacting test {}", result.impactors.size(), atom);
  return result;
}

// Warns about tests in the report that were not asked for (renamed or filtered atoms).
void CheckCoverageData(const console::Logger& logger, const coverage::TestCoverage& tests,
                       const std::vector<std::string>& atoms) {
  const std::set<std::string_view> asked(atoms.begin(), atoms.end());
  std::vector<std::string> unknown;
  for (const auto& [test, coverage] : tests) {
    if (asked.count(test) == 0) unknown.push_back(test);
  }
  if (unknown.empty()) return;
  std::sort(unknown.begin(), unknown.end());
  logger.Warnf("Unknown test atoms in coverage data: {}", base::Join(unknown, ", "));
}

// What a sequence needs when it is finally consumed.
struct Analysis {
  console::Logger logger;
  workspace::FS* fs;
  Testsuite* suite;
  coverage::Coverage baseline;
  std::vector<std::string> atoms;
};

AnalysisResult AnalyzeAtom(const Analysis& a, const std::string& atom) {
  Testsuite& suite = *a.suite;
  if (suite.analysis.Empty()) {
    return Failed("", base::MakeError<AnalysisError>(kErrEmptyCommand, ""));
  }
  const std::vector<std::string> atoms{atom};
  base::Result<VariableMap> vars = suite.ReplacementVars(atoms, suite.analysis);
  if (!vars.ok()) return Failed(atom, vars.error());
  RemoveLeftoverOutputs(a.logger, *vars);
  BuiltCommand built = BuildCommand(suite, a.logger, *vars, Stdin(*vars, atoms), suite.analysis,
                                    process::Output::To(*a.logger.Out()));
  base::Result<process::Captured> ran = process::Run(built.process);
  if (!ran.ok()) {
    return Failed(atom, ExecRunError("analysis", built.text, CommandNumber(suite), ran.error()));
  }
  AnalysisResult result{atom, {}, nullptr};
  for (const auto& [name, value] : *vars) {
    if (!IsOutput(name)) continue;
    base::Result<coverage::Coverage> covered = AnalyzeVar(suite, name);
    if (!covered.ok()) {
      LogUnreadable(a.logger, suite, name, covered.error());
      return Failed(atom, UnreadableOutput(covered.error(), built.text));
    }
    AnalysisResult files = CheckCoveredFiles(a.logger, *a.fs, *covered, a.baseline, atom);
    if (files.err) return files;
    // Several reports add up; a file covered in both is listed twice.
    result.impactors.insert(result.impactors.end(), files.impactors.begin(), files.impactors.end());
  }
  return result;
}

AnalysisResult AnalyzeOne(const Analysis& a, const std::string& atom) {
  const CommandClock::time_point start = CommandClock::now();
  a.logger.Infof("Running impact analysis for {}", atom);
  AnalysisResult result = AnalyzeAtom(a, atom);
  ReportDuration(*a.suite, start);
  a.logger.Debugaf(console::Attr{a.suite->command_run_counter}, "analyzed 1 test atom in {}",
                   Elapsed(start));
  return result;
}

std::vector<AnalysisResult> AnalyzeAll(const Analysis& a) {
  Testsuite& suite = *a.suite;
  if (suite.analysis.Empty()) {
    return {Failed("", base::MakeError<AnalysisError>(kErrEmptyCommand, ""))};
  }
  base::Result<VariableMap> vars = suite.ReplacementVars(a.atoms, suite.analysis);
  if (!vars.ok()) return {Failed("", vars.error())};
  RemoveLeftoverOutputs(a.logger, *vars, kVarTarnwickCoverage);
  BuiltCommand built = BuildCommand(suite, a.logger, *vars, Stdin(*vars, a.atoms), suite.analysis,
                                    process::Output::To(*a.logger.Out()));
  base::Result<process::Captured> ran = process::Run(built.process);
  if (!ran.ok()) {
    return {Failed("", ExecRunError("analysis", built.text, CommandNumber(suite), ran.error()))};
  }
  if (vars->count(std::string(kVarTarnwickCoverage)) == 0) return {};
  base::Result<coverage::TestCoverage> tests = AnalyzeBatchVar(suite, kVarTarnwickCoverage);
  if (!tests.ok()) {
    LogUnreadable(a.logger, suite, kVarTarnwickCoverage, tests.error());
    return {Failed("", UnreadableOutput(tests.error(), built.text))};
  }
  CheckCoverageData(a.logger, *tests, a.atoms);
  static const coverage::Coverage kNone;
  std::vector<AnalysisResult> results;
  results.reserve(a.atoms.size());
  for (const std::string& atom : a.atoms) {
    const coverage::Coverage* covered = tests->ForTest(atom);
    results.push_back(
        CheckCoveredFiles(a.logger, *a.fs, covered ? *covered : kNone, a.baseline, atom));
  }
  return results;
}

std::vector<AnalysisResult> AnalyzeSinglePass(const Analysis& a) {
  const CommandClock::time_point start = CommandClock::now();
  a.logger.Infof("Running impact analysis for {}", base::Join(a.atoms, ", "));
  std::vector<AnalysisResult> results = AnalyzeAll(a);
  ReportDuration(*a.suite, start);
  a.logger.Debugaf(console::Attr{a.suite->command_run_counter}, "analyzed {} test atoms in {}",
                   a.atoms.size(), Elapsed(start));
  return results;
}

// Adds a file named by the file mapper to one of an atom's lists, as a path relative to the
// working directory; the file must exist.
base::Error AddFile(std::vector<std::string>& list, const workspace::DirFS& working,
                    std::string_view file) {
  const std::string_view trimmed = base::TrimSpace(file);
  base::Result<std::string> rel = working.RelStat(trimmed);
  if (!rel.ok()) {
    return base::Errorf("{} \"{}\": {}", kErrGettingRelativePath, trimmed, rel.error());
  }
  if (!rel->empty()) list.push_back(std::move(rel).value());
  return nullptr;
}

base::Result<FileMap> MapEachAtom(const console::Logger& logger, workspace::FS& fs,
                                  Testsuite& suite, const std::vector<std::string>& atoms) {
  const workspace::DirFS working = fs.Working();
  FileMap files;
  for (const std::string& atom : atoms) {
    const std::vector<std::string> one{atom};
    TT_ASSIGN_OR_RETURN(VariableMap vars, suite.ReplacementVars(one, suite.file_mapper));
    BuiltCommand built = BuildQuietCommand(suite, logger, vars, Stdin(vars, one), suite.file_mapper,
                                           process::Output::Capture());
    base::Result<process::Captured> ran = process::Run(built.process);
    if (!ran.ok()) {
      return ExecRunError("file-mapper", built.text, CommandNumber(suite), ran.error());
    }
    // The mapper answered for this atom, if only with no file.
    std::vector<std::string>& tests = files[atom].tests;
    for (const std::string& raw : base::Split(ran->out, "\n")) {
      const std::string_view line = base::TrimSpace(raw);
      if (line.empty()) continue;
      for (const std::string& piece : base::Split(line, " ")) {
        if (base::Error err = AddFile(tests, working, piece)) {
          return base::MakeError<FileMapperError>(base::WrapWarning(err), built.text);
        }
      }
    }
  }
  return files;
}

base::Result<FileMap> MapAllAtoms(const console::Logger& logger, workspace::FS& fs,
                                  Testsuite& suite, const std::vector<std::string>& atoms) {
  TT_ASSIGN_OR_RETURN(VariableMap vars, suite.ReplacementVars(atoms, suite.file_mapper));
  RemoveLeftoverOutputs(logger, vars, kVarGoListJson);
  // What the mapper prints is not used: the listing is read from its output file.
  BuiltCommand built = BuildQuietCommand(suite, logger, vars, Stdin(vars, atoms), suite.file_mapper,
                                         process::Output::Discard());
  base::Result<process::Captured> ran = process::Run(built.process);
  if (!ran.ok()) return ExecRunError("file-mapper", built.text, CommandNumber(suite), ran.error());
  base::Result<FileMap> listing = FileMapVar(suite, kVarGoListJson);
  if (!listing.ok()) {
    return base::Errorf("{} \"{}\": {}", kErrReadingFileMap, kVarGoListJson, listing.error());
  }
  const std::set<std::string_view> asked(atoms.begin(), atoms.end());
  const workspace::DirFS working = fs.Working();
  FileMap files;
  for (const auto& [import_path, package_files] : *listing) {
    if (asked.count(import_path) == 0) continue;
    AtomFiles& mapped = files[import_path];  // a package without tests is listed with no file
    for (const auto& [from, to] : {std::pair{&package_files.tests, &mapped.tests},
                                   std::pair{&package_files.sources, &mapped.sources}}) {
      for (const std::string& file : *from) {
        if (base::Error err = AddFile(*to, working, file)) {
          return base::MakeError<FileMapperError>(base::WrapWarning(err), built.text);
        }
      }
    }
  }
  return files;
}

}  // namespace

AnalysisSequence RunAnalysis(const base::Context& ctx, const console::Logger& logger,
                             workspace::FS& fs, Testsuite& suite, coverage::Coverage baseline,
                             std::vector<std::string> atoms) {
  observability::SpanOptions options;
  options.attributes["com.tarnwick.info"] =
      observability::Fields{{"test_atoms", base::Join(atoms, ", ")}};
  auto [span_ctx, finish] = observability::StartSpan(ctx, "testsuite: run_analysis", options);
  // Shared, so that copies of the sequence do not copy the baseline.
  auto a = std::make_shared<const Analysis>(
      Analysis{logger, &fs, &suite, std::move(baseline), std::move(atoms)});
  AnalysisSequence sequence;
  if (suite.options.analysis_full) {
    sequence = [a](const AnalysisConsumer& consume) {
      if (a->atoms.empty()) return;
      for (const AnalysisResult& result : AnalyzeSinglePass(*a)) {
        if (!consume(result)) return;
      }
    };
  } else {
    sequence = [a](const AnalysisConsumer& consume) {
      for (const std::string& atom : a->atoms) {
        if (!consume(AnalyzeOne(*a, atom))) return;
      }
    };
  }
  finish(nullptr);
  return sequence;
}

base::Result<coverage::Coverage> RunBaseline(const base::Context& ctx,
                                             const console::Logger& logger, Testsuite& suite) {
  auto [span_ctx, finish] = observability::StartSpan(ctx, "testsuite: run_baseline");
  const CommandClock::time_point start = CommandClock::now();
  auto run = [&]() -> base::Result<coverage::Coverage> {
    logger.Infof("Running analysis-baseline command");
    TT_ASSIGN_OR_RETURN(VariableMap vars, suite.ReplacementVars({}, suite.baseline));
    RemoveLeftoverOutputs(logger, vars);
    BuiltCommand built = BuildCommand(suite, logger, vars, std::nullopt, suite.baseline,
                                      process::Output::To(*logger.Out()));
    base::Result<process::Captured> ran = process::Run(built.process);
    if (!ran.ok()) {
      return ExecRunError("analysis-baseline", built.text, CommandNumber(suite), ran.error());
    }
    coverage::Coverage baseline;
    for (const auto& [name, value] : vars) {
      if (!IsOutput(name)) continue;
      base::Result<coverage::Coverage> covered = AnalyzeVar(suite, name);
      if (!covered.ok()) {
        base::Result<std::string> path = suite.GetVar(name);
        if (!path.ok()) {
          logger.Errorf("error analyzing data from {}: {}", name, covered.error());
        } else {
          logger.Errorf("error analyzing data from {} (file:{}): {}", name, *path, covered.error());
        }
        return base::Errorf("{}: {}", kErrAnalysingData, covered.error());
      }
      baseline.Add(*covered);
    }
    logger.Infof("Finished analysis-baseline command");
    return baseline;
  };
  base::Result<coverage::Coverage> result = run();
  ReportDuration(suite, start);
  finish(result.ok() ? base::Error() : result.error());
  return result;
}

base::Result<FileMap> RunFileMapper(const base::Context& ctx, const console::Logger& logger,
                                    workspace::FS& fs, Testsuite& suite,
                                    const std::vector<std::string>& atoms) {
  auto [span_ctx, finish] = observability::StartSpan(ctx, "testsuite: run_file_mapper");
  const CommandClock::time_point start = CommandClock::now();
  base::Result<FileMap> result = FileMap{};
  if (!suite.file_mapper.Empty()) {
    result = suite.options.file_mapper_full ? MapAllAtoms(logger, fs, suite, atoms)
                                            : MapEachAtom(logger, fs, suite, atoms);
  }
  observability::SetSpanAttribute(
      span_ctx, "com.tarnwick.info",
      observability::Fields{{"test_count", static_cast<int64_t>(atoms.size())}});
  ReportDuration(suite, start);
  finish(result.ok() ? base::Error() : result.error());
  return result;
}

}  // namespace testsuite
