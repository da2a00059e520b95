/*
 * Runs a suite's discover and run commands and turns what they leave behind into atoms, test
 * results and errors. Both paths build the process with BuildQuietCommand, which also advances the
 * suite's command number, then run it, report the duration and close a trace span. Discovery
 * captures standard output and splits it into atoms. A test run streams its output, then reads and
 * annotates the JUnit report, and returns results and error side by side because a failing command
 * can still have produced results. The suite is changed along the way: the number in a log line or
 * an error is that of the latest command built.
 */
#include "testsuite/exec.h"

#include <fmt/format.h>

#include <chrono>
#include <memory>
#include <optional>
#include <unordered_set>

#include "base/duration.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "gotest/follower.h"
#include "observability/observability.h"
#include "replacer/evaluator.h"
#include "testresults/annotate.h"
#include "testresults/read.h"
#include "testsuite/errors.h"
#include "workspace/atomic_file.h"

namespace testsuite {
std::chrono::nanoseconds Since(CommandClock::time_point start) {
  return CommandClock::now() - start;
}

// Rounded to whole milliseconds for log lines; callers that need the exact time use Since.
std::string Elapsed(CommandClock::time_point start) {
  return base::FormatDuration(base::RoundDuration(Since(start), std::chrono::milliseconds(1)));
}

// The callback is optional, and calling an empty one would throw, hence the check.
void ReportDuration(const Testsuite& suite, CommandClock::time_point start) {
  if (suite.command_results) suite.command_results(Since(start));
}

// A suite that has not built a command yet has no counter and counts as 0, so the first command
// built gets number 1.
uint64_t CommandNumber(const Testsuite& suite) {
  return suite.command_run_counter ? *suite.command_run_counter : 0;
}

// Failure to remove is only logged and the run goes on. An empty path means that the command does
// not write this output. A file that was not there gives a result of false and is passed over in
// silence.
void RemoveLeftoverOutput(const console::Logger& logger, const std::string& path) {
  if (path.empty()) return;
  base::Result<bool> removed = workspace::RemoveIfExists(path);
  if (!removed.ok()) {
    logger.Warnf("Unable to remove leftover output file {}: {}", path, removed.error());
  } else if (*removed) {
    logger.Debugf("Removed leftover output file {}", path);
  }
}

namespace {

// The atoms, each once in the given order, that no result belongs to (as MapAtomResults assigns
// results): all of them when there are no results.
std::vector<std::string> AtomsWithoutResults(const testresults::TestResults& results,
                                             const std::vector<std::string>& atoms) {
  // Fails only when there are no results at all.
  base::Result<testresults::TestAtomResults> mapped = results.MapAtomResults(atoms);
  std::vector<std::string> out;
  // Holds views into the strings of atoms, which outlive the set. It keeps a repeated atom from
  // being named and counted twice in the error line.
  std::unordered_set<std::string_view> seen;
  for (const std::string& atom : atoms) {
    if (!seen.insert(atom).second) continue;
    if (!mapped.ok() || mapped->unknown.Contains(atom)) out.push_back(atom);
  }
  return out;
}

// Names at most this many atoms in a console line; a partition may hold thousands.
constexpr size_t kAtomsNamed = 10;

// "a, b, c", or "a, b, ... and 25 more" for long lists.
std::string NameSome(const std::vector<std::string>& atoms) {
  // Exactly ten atoms are written out in full. With eleven, the first ten are followed by "and 1
  // more", so the remainder is at least 1 and the subtraction cannot wrap.
  if (atoms.size() <= kAtomsNamed) return base::Join(atoms, ", ");
  const std::vector<std::string> first(atoms.begin(), atoms.begin() + kAtomsNamed);
  return fmt::format("{} and {} more", base::Join(first, ", "), atoms.size() - kAtomsNamed);
}

}  // namespace

// Builds the process without logging its text, which suits discovery. The number moves on when the
// command is built, not when it runs, so each build should be followed by at most one run.
BuiltCommand BuildQuietCommand(Testsuite& suite, const console::Logger& logger,
                               const VariableMap& vars, std::optional<std::string> input,
                               const Command& command, process::Output out) {
  // The counted value is const, so a new number needs a new object. Anyone still holding the
  // previous pointer keeps seeing the previous number.
  suite.command_run_counter = std::make_shared<const uint64_t>(CommandNumber(suite) + 1);
  BuiltCommand built;
  built.text = replacer::Evaluate(replacer::Variables(vars.begin(), vars.end()), command.blocks);
  process::Command& p = built.process;
  // For a shell of {"bash", "-c"} the program becomes "bash" and the arguments "-c" followed by
  // the whole command text as one argument. The text must be appended last, after assign, which
  // replaces the arguments.
  if (!command.shell.empty()) {
    p.program = command.shell.front();
    p.args.assign(command.shell.begin() + 1, command.shell.end());
  }
  p.args.push_back(built.text);
  for (const auto& [name, value] : command.environment) p.env.emplace_back(name, value);
  p.input = std::move(input);
  p.out = out;
  // Standard error goes to the logger even when standard output is captured, so a discover
  // command's diagnostics are not taken for atoms.
  p.err = process::Output::To(*logger.Err());
  return built;
}

BuiltCommand BuildCommand(Testsuite& suite, const console::Logger& logger,
                          const VariableMap& vars, std::optional<std::string> input,
                          const Command& command, process::Output out) {
  BuiltCommand built = BuildQuietCommand(suite, logger, vars, std::move(input), command, out);
  // Must follow the build, which sets the counter: logged earlier, the line would carry the number
  // of the previous command.
  logger.Infoaf(console::Attr{suite.command_run_counter}, "   {}", built.text);
  return built;
}

// Returns either a non-empty list of atoms or an error. Atoms that name files in the working
// directory are replaced by the path RelStat gives, and the rest are kept as printed.
base::Result<std::vector<std::string>> RunDiscover(const base::Context& ctx,
                                                   const console::Logger& logger,
                                                   workspace::FS& fs, Testsuite& suite) {
  auto [span_ctx, finish] = observability::StartSpan(ctx, "testsuite: run_discover");
  observability::SetSpanSampledIn(span_ctx);
  const CommandClock::time_point start = CommandClock::now();

  std::vector<std::string> atoms;
  bool newline_separated = false, space_separated = false;
  bool found_file_atom = false, found_non_file_atom = false;
  base::Error err;
  // Discovery gets no variables and no input, since the atoms a run command would receive are not
  // known yet.
  BuiltCommand built =
      BuildQuietCommand(suite, logger, {}, std::nullopt, suite.discover, process::Output::Capture());
  base::Result<process::Captured> ran = process::Run(built.process);
  if (!ran.ok()) {
    err = ExecRunError("discover", built.text, CommandNumber(suite), ran.error());
  } else {
    const workspace::DirFS working = fs.Working();
    // Most atoms (packages, test names) are not paths: the filter spares them a lookup each.
    workspace::NameFilter may_be_file(working);
    int lines = 0;
    for (const std::string& raw : base::Split(ran->out, "\n")) {
      // Trimming before the split keeps a trailing space or carriage return from making a line
      // look space separated. Blank lines are skipped and do not count towards lines.
      const std::string_view line = base::TrimSpace(raw);
      if (line.empty()) continue;
      ++lines;
      // Two spaces in a row give an empty part: "a  b" splits into "a", "" and "b". The empty one
      // is dropped further down, so only real names become atoms.
      const std::vector<std::string> parts = base::Split(line, " ");
      if (parts.size() > 1) space_separated = true;
      for (const std::string& part : parts) {
        const std::string_view atom = base::TrimSpace(part);
        if (atom.empty()) continue;
        std::optional<std::string> file;
        // The filter only rules names out; a name it lets through is settled by RelStat, and if
        // that fails the atom is kept as a plain name.
        if (may_be_file.MayExist(atom)) {
          if (base::Result<std::string> rel = working.RelStat(atom); rel.ok()) {
            file = std::move(rel).value();
          }
        }
        if (file) {
          found_file_atom = true;
          atoms.push_back(std::move(*file));
        } else {
          found_non_file_atom = true;
          atoms.emplace_back(atom);
        }
      }
    }
    // A single line is not newline separated, so "a b" alone is accepted. "a b" followed by "c"
    // has two lines and a space, which is the mixed case and an error, because it is unclear
    // whether a space belongs to a name.
    newline_separated = lines > 1;
    if (atoms.empty()) {
      err = base::WrapWarning(
          base::MakeError<DiscoverError>(kErrNoTestsDiscovered, built.text, atoms));
    } else if (newline_separated && space_separated) {
      err = base::WrapWarning(
          base::MakeError<DiscoverError>(kErrMixedSeparators, built.text, atoms));
    }
  }
  // Has to come after the errors are made, as they are given the atoms that were found. From here
  // on a failed discovery reports a test_count of 0.
  if (err) atoms.clear();

  const bool mixed_separators = newline_separated && space_separated;
  const bool mixed_found_atom = found_file_atom && found_non_file_atom;
  observability::SetSpanAttribute(
      span_ctx, "com.tarnwick.info",
      observability::Fields{{"test_count", static_cast<int64_t>(atoms.size())},
                            {"newline_separated", newline_separated},
                            {"space_separated", space_separated},
                            {"mixed_separators", mixed_separators},
                            {"found_file_atom", found_file_atom},
                            {"found_non_file_atom", found_non_file_atom},
                            {"mixed_found_atom", mixed_found_atom}});
  observability::Incr(span_ctx, "brambleworks.testsuite.run_discover",
                      {{"newline_separated", newline_separated},
                       {"space_separated", space_separated},
                       {"mixed_separators", mixed_separators},
                       {"found_file_atom", found_file_atom},
                       {"found_non_file_atom", found_non_file_atom},
                       {"mixed_found_atom", mixed_found_atom}});
  // Reached on success and on failure alike, so failed discoveries are timed too.
  ReportDuration(suite, start);
  finish(err);
  if (err) return err;
  return atoms;
}

// Problems with reports are logged and do not set the error; only failed variable replacement or a
// failed command does. Callers must look at both fields, since results may be filled while err is
// set.
AtomsRun RunTestAtoms(const base::Context& ctx, const console::Logger& logger, workspace::FS& fs,
                      Testsuite& suite, const std::vector<std::string>& atoms, int64_t attempt) {
  auto [span_ctx, finish] = observability::StartSpan(ctx, "testsuite: run_test_atoms");
  observability::SetSpanSampledIn(span_ctx);
  const CommandClock::time_point start = CommandClock::now();
  logger.Infof("Running {} test atoms", atoms.size());

  AtomsRun out;
  base::Result<VariableMap> vars = suite.ReplacementVars(atoms, suite.run);
  if (!vars.ok()) {
    // Nothing is started in this case: the command number stays as it was and the results stay
    // empty, but the duration and the span are still reported.
    out.err = base::MakeError<RunError>(vars.error(), suite.run.command);
  } else {
    std::optional<std::string> input;
    // When the variables hold no entry for the atoms, the command gets them on standard input
    // instead, one per line and without a final line feed.
    if (vars->count(std::string(kVarTestAtoms)) == 0) input = base::Join(atoms, "\n");
    // Gives an empty string for a variable that is absent, which the code below reads as "this
    // output is not written".
    auto var = [&vars](std::string_view name) {
      const auto it = vars->find(std::string(name));
      return it == vars->end() ? std::string() : it->second;
    };
    const std::string path = var(kVarJunit);
    const std::string events_path = var(kVarGoTestJson);
    // Numbers start at 1 in every process: the report of an earlier run may be at this path, and
    // a command that crashes before writing its own must not be credited with it.
    RemoveLeftoverOutput(logger, path);
    RemoveLeftoverOutput(logger, events_path);
    BuiltCommand built = BuildCommand(suite, logger, *vars, std::move(input), suite.run,
                                      process::Output::To(*logger.Out()));
    std::optional<gotest::Follower> go_events;
    // Started after the old events file is removed and before the command runs, so it neither
    // replays events of an earlier run nor misses the first ones of this run.
    if (!events_path.empty()) go_events.emplace(events_path, *logger.Out());
    base::Result<process::Captured> ran = process::Run(built.process);
    if (!ran.ok()) out.err = ExecRunError("run", built.text, CommandNumber(suite), ran.error());
    if (go_events) {
      // Finish must come before the report is read below, because for go test events it is what
      // writes the JUnit file at path.
      if (base::Error err = go_events->Finish(path)) {
        logger.Warnf("Failed to write the JUnit report of the go test events in {}: {}",
                     events_path, err);
      }
    }

    if (path.empty()) {
      logger.Infof(
          "No test results to read: the run command writes no JUnit report (<< outputs.junit >>)");
    } else {
      // Done even when the command failed, as test runners commonly exit non-zero because tests
      // failed and still write a full report.
      base::Result<testresults::TestResults> results =
          testresults::ReadXMLResults(span_ctx, fs, path);
      if (results.ok()) {
        out.results = std::move(results).value();
      } else {
        logger.Warnf("Failed to read XML results from {}: {}", path, results.error());
      }
      // Comes after the read, so the results are those of the report as the command left it.
      if (base::Error err = testresults::AnnotateTestRun(path, fs, atoms, attempt)) {
        logger.Warnf("Failed to annotate test run: {}", err);
      }
    }
    // A command that stops early (a crash, a runner that stops at the first failing file) leaves
    // atoms that never ran; nothing else would say so.
    if (out.err) {
      // Only checked when the command failed. If no report could be read the results are empty and
      // every distinct atom is listed.
      if (const std::vector<std::string> missing = AtomsWithoutResults(out.results, atoms);
          !missing.empty()) {
        logger.Errorf("{} test atoms produced no results: {}", missing.size(), NameSome(missing));
      }
    }
  }

  // Taken once, so that the run time and the offset below agree with each other. The duration
  // callback and the log line measure again and come out slightly longer.
  const std::chrono::nanoseconds elapsed = Since(start);
  const auto run_time = base::RoundDuration(elapsed, std::chrono::microseconds(1));
  const auto results_time = base::RoundDuration(out.results.TotalTime(), std::chrono::microseconds(1));
  observability::SetSpanAttribute(span_ctx, "com.tarnwick.info",
                                  observability::Fields{{"test_count", static_cast<int64_t>(atoms.size())},
                                                        {"cmd_length", int64_t{0}}});
  // The offset is the time not accounted for by test results: a run of 5s with results totalling
  // 3s gives 2s. It turns negative when the results total more than the elapsed time.
  observability::SetSpanAttributes(span_ctx, {{"test.suite.run.time", run_time},
                                              {"test.suite.results.time", results_time},
                                              {"test.suite.offset", run_time - results_time},
                                              {"test.suite.atoms.count",
                                               static_cast<int64_t>(atoms.size())}});
  ReportDuration(suite, start);
  logger.Debugaf(console::Attr{suite.command_run_counter}, "ran {} test atoms in {}", atoms.size(),
                 Elapsed(start));
  finish(out.err);
  return out;
}

}  // namespace testsuite
