/*
 * Answers what a suite that has been read will do, gives its commands the values of their
 * variables, and writes it back as YAML. GenOutputFiles runs first: it gives each output that a
 * command mentions and that has no path a temporary file, stored in the suite's outputs.
 * ReplacementVars can then build the variables for one run of a command from those fields. Both
 * find the names through replacer::Analyze on the command's blocks, so templates have to be parsed
 * before. The temporary directories are owned by a shared GeneratedOutputDirs, which deletes them
 * when its last holder goes.
 */
#include "testsuite/suite.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "base/duration.h"
#include "base/strings.h"
#include "replacer/analyzer.h"
#include "testsuite/errors.h"
#include "workspace/path.h"
#include "yaml/emit.h"
#include "yaml/node.h"

namespace testsuite {

// Built on the first call and kept until the program ends, so the reference may be held. These are
// patterns still to be expanded, not paths known to exist.
const std::vector<std::string>& DefaultFullTestRunPaths() {
  static const std::vector<std::string> kPaths = {
      ".tarnwick/*.yml", "go.mod",      "go.sum",    "package-lock.json",
      "package.json",    "project.clj", "yarn.lock", "Gemfile.lock"};
  return kPaths;
}

std::string_view ModeName(Mode mode) {
  // Without a default label, a compiler with switch warnings turned on points here when Mode gains
  // an enumerator.
  switch (mode) {
    case Mode::kAll:
      return "all";
    case Mode::kImpacted:
      return "impacted";
    case Mode::kNone:
      return "none";
  }
  return "unknown";  // not reached: every enumerator is handled above
}

// Needs three things at once: the option switched on, an analysis command, and a mode other than
// kNone. A suite with the option but no command therefore counts as not enabled.
bool Testsuite::AnalysisEnabled() const {
  return options.test_impact_analysis && !analysis.Empty() && options.test_analysis != Mode::kNone;
}

bool Testsuite::RunnerEnabled() const { return options.test_selection != Mode::kNone; }

// Splitting depends on the runner: with test_selection at kNone it is off even if the option is
// set.
bool Testsuite::DynamicTestSplittingEnabled() const {
  return options.test_selection != Mode::kNone && options.dynamic_test_splitting;
}

// The pointers lead into this object and hold only as long as it stays in place; a copy of the
// suite needs its own call. GenOutputFiles relies on them to visit the commands in this order.
std::vector<std::pair<std::string_view, Command*>> Testsuite::Commands() {
  return {{"discover", &discover},
          {"run", &run},
          {"analysis", &analysis},
          {"analysis-baseline", &baseline},
          {"file-mapper", &file_mapper}};
}

std::vector<std::pair<std::string_view, const Command*>> Testsuite::Commands() const {
  std::vector<std::pair<std::string_view, const Command*>> commands;
  // The cast is sound because the other overload only takes addresses, and the pointers leave here
  // as const again.
  for (const auto& [name, command] : const_cast<Testsuite*>(this)->Commands()) {
    commands.emplace_back(name, command);
  }
  return commands;
}

namespace {

// The one table from variable name to field, shared by GetVar and SetVar. A new output variable
// has to be added here, or both report it as unknown.
std::string* OutputField(Outputs* outputs, std::string_view name) {
  if (name == kVarJunit) return &outputs->junit;
  if (name == kVarGoTestJson) return &outputs->go_test_json;
  if (name == kVarGoCoverage) return &outputs->go_coverage;
  if (name == kVarLcov) return &outputs->lcov;
  if (name == kVarTarnwickCoverage) return &outputs->tarnwick_coverage;
  if (name == kVarGoListJson) return &outputs->go_list;
  return nullptr;
}

// kErrUnknownVariable goes in as an argument so that base::Is can find it in the result;
// ReplacementVars depends on that to tell this error from others.
base::Error UnknownVariable(std::string_view name) {
  return base::Errorf("{} \"{}\"", kErrUnknownVariable, name);
}

// "<dir>/<stem>-<n><ext>" for "<dir>/<stem><ext>".
std::string NumberedPath(const std::string& path, uint64_t n) {
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  // The dot is searched for in the last path element only. "out.d/report.xml" with 2 gives
  // "out.d/report-2.xml", and "out.d/report" gives "out.d/report-2".
  size_t dot = base.rfind('.');
  std::string ext = dot == std::string::npos ? "" : base.substr(dot);
  std::string stem = base.substr(0, base.size() - ext.size());
  return workspace::JoinPath(dir, stem + "-" + std::to_string(n) + ext);
}

std::string TempDir() {
  const char* dir = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  return dir && *dir ? dir : "/tmp";
}

}  // namespace

// An empty string is a valid answer and means that no path is set yet; only a name outside the
// table is an error.
base::Result<std::string> Testsuite::GetVar(std::string_view name) const {
  std::string* field = OutputField(const_cast<Outputs*>(&outputs), name);
  if (field == nullptr) return UnknownVariable(name);
  return *field;
}

base::Error Testsuite::SetVar(std::string_view name, std::string path) {
  std::string* field = OutputField(&outputs, name);
  if (field == nullptr) return UnknownVariable(name);
  *field = std::move(path);
  return nullptr;
}

// Not const: a command that uses the JUnit or go events variable advances junit_file_counter, so
// each such call yields fresh file names and a later run does not overwrite an earlier report.
base::Result<VariableMap> Testsuite::ReplacementVars(const std::vector<std::string>& atoms,
                                                     const Command& command) {
  VariableMap vars;
  std::vector<std::string> unknown;
  const std::vector<std::string> names = replacer::Analyze(command.blocks);
  const bool go_events =
      std::find(names.begin(), names.end(), kVarGoTestJson) != names.end();
  // Events bring a JUnit path along even if the command does not mention it, and both get the same
  // number: at counter 3, the events file and its report both end in -3 before the extension.
  if (go_events || std::find(names.begin(), names.end(), kVarJunit) != names.end()) {
    ++junit_file_counter;
    vars[std::string(kVarJunit)] = NumberedPath(outputs.junit, junit_file_counter);
    if (go_events) {
      vars[std::string(kVarGoTestJson)] = NumberedPath(outputs.go_test_json, junit_file_counter);
    }
  }
  for (const std::string& name : names) {
    if (name == kVarTestAtoms) {
      vars[name] = base::Join(atoms, " ");
    } else if (name == kVarJunit || name == kVarGoTestJson) {
      continue;  // numbered above
    } else if (name.starts_with("outputs.")) {
      auto value = GetVar(name);
      if (!value.ok()) {
        // Unknown names are collected, so that one error can list them together; another kind of
        // error ends the call at once.
        if (!base::Is(value.error(), kErrUnknownVariable)) return value.error();
        unknown.push_back(name);
        continue;
      }
      vars[name] = *value;
    } else {
      unknown.push_back(name);
    }
  }
  if (!unknown.empty()) {
    return base::Errorf("{}: {}", kErrUnknownVariable, base::Join(unknown, ", "));
  }
  return vars;
}

GeneratedOutputDirs::~GeneratedOutputDirs() {
  // Nothing to report to at this point; a directory that cannot go stays, as it did before.
  for (const std::string& dir : dirs_) {
    // The error_code overload reports failure without a filesystem exception, which would end the
    // program if it left a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
}

// Fills only empty paths, so a configured path is kept, two commands naming the same variable
// share one file, and a second call creates nothing new.
base::Error GenOutputFiles(Testsuite* suite) {
  for (const auto& [command_name, command] : suite->Commands()) {
    std::vector<std::string> names = replacer::Analyze(command->blocks);
    // The JUnit report made from go's events needs a path of its own.
    if (std::find(names.begin(), names.end(), kVarGoTestJson) != names.end()) {
      names.emplace_back(kVarJunit);
    }
    for (const std::string& name : names) {
      if (!name.starts_with("outputs.")) continue;
      // A misspelt "outputs." name already fails here, before a command is run.
      TT_ASSIGN_OR_RETURN(std::string path, suite->GetVar(name));
      if (!path.empty()) continue;
      std::string dir = TempDir() + "/test-suite-" + name + "-XXXXXX";
      if (mkdtemp(dir.data()) == nullptr) {
        return base::Errorf("unable to create temporary directory: {}",
                            base::ErrnoError("mkdtemp " + dir, errno));
      }
      if (!suite->generated_outputs) {
        suite->generated_outputs = std::make_shared<GeneratedOutputDirs>();
      }
      // Registered before the file is created, so the directory is removed even if open fails.
      suite->generated_outputs->Add(dir);
      std::string file = dir + "/" + name;
      // O_EXCL insists on a new file, and O_CLOEXEC keeps the descriptor out of programs started
      // meanwhile.
      int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd < 0) {
        return base::Errorf("unable to create temporary file: {}",
                            base::ErrnoError("open " + file, errno));
      }
      close(fd);
      TT_RETURN_IF_ERROR(suite->SetVar(name, file));
    }
  }
  // Set after the loop, because a path may come from the configuration or have just been
  // generated.
  suite->options.file_mapper_full = !suite->outputs.go_list.empty();
  suite->options.analysis_full = !suite->outputs.tarnwick_coverage.empty();
  return nullptr;
}

namespace {

yaml::Node CommandNode(const Command& c) {
  yaml::Node node = yaml::Node::Mapping();
  node.Add("command", yaml::Node::Text(c.command));
  if (!c.environment.empty()) {
    yaml::Node env = yaml::Node::Mapping();
    for (const auto& [k, v] : c.environment) env.Add(k, yaml::Node::Text(v));
    node.Add("environment", env);
  }
  if (!c.shell.empty()) {
    // The last word is the flag that shell selection appended ("-c", "/C", "-Command").
    std::vector<std::string> words = c.shell;
    // {"bash", "-x", "-c"} is written as "bash -x"; a single word has no flag to drop and stays.
    if (words.size() > 1) words.pop_back();
    node.Add("shell", yaml::Node::Text(base::Join(words, " ")));
  }
  return node;
}

yaml::Node TextList(const std::vector<std::string>& items) {
  yaml::Node list = yaml::Node::Sequence();
  for (const std::string& item : items) list.Append(yaml::Node::Text(item));
  return list;
}

}  // namespace

base::Result<std::string> Testsuite::ToYaml() const {
  yaml::Node root = yaml::Node::Mapping();
  root.Add("name", yaml::Node::Text(name));
  root.Add("discover", CommandNode(discover));
  root.Add("run", CommandNode(run));
  if (!analysis.Empty()) root.Add("analysis", CommandNode(analysis));
  if (!baseline.Empty()) root.Add("analysis-baseline", CommandNode(baseline));
  if (!file_mapper.Empty()) root.Add("file-mapper", CommandNode(file_mapper));

  yaml::Node outs = yaml::Node::Mapping();
  // go_list is left out: it can be set as a variable but is not written as a key of outputs.
  const std::pair<const char*, const std::string*> output_fields[] = {
      {"junit", &outputs.junit},
      {"go-test-json", &outputs.go_test_json},
      {"go-coverage", &outputs.go_coverage},
      {"lcov", &outputs.lcov},
      {"gcov", &outputs.gcov},
      {"tarnwick-coverage", &outputs.tarnwick_coverage}};
  for (const auto& [key, value] : output_fields) {
    if (!value->empty()) outs.Add(key, yaml::Node::Text(*value));
  }
  if (!outs.entries().empty()) root.Add("outputs", outs);

  const Options& o = options;
  yaml::Node opts = yaml::Node::Mapping();
  opts.Add("timeout", yaml::Node::Text(base::FormatDuration(o.timeout)));
  opts.Add("test-impact-analysis", yaml::Node::Bool(o.test_impact_analysis));
  // Written even when empty, since the reader takes [] as no paths but a missing key as the
  // default patterns.
  opts.Add("full-test-run-paths", TextList(o.full_test_run_paths));
  if (o.test_analysis_duration.count() != 0) {
    opts.Add("test-analysis-duration",
             yaml::Node::Text(base::FormatDuration(o.test_analysis_duration)));
  }
  opts.Add("dynamic-test-splitting", yaml::Node::Bool(o.dynamic_test_splitting));
  yaml::Node rules = yaml::Node::Sequence();
  for (const TestSelectionRule& rule : o.test_selection_rules) {
    yaml::Node r = yaml::Node::Mapping();
    r.Add("test-atom", yaml::Node::Text(rule.test_atom));
    // true stands for always, the form that the reader turns back into that flag.
    r.Add("include", rule.always ? yaml::Node::Bool(true) : TextList(rule.include));
    rules.Append(r);
  }
  opts.Add("test-selection-rules", rules);
  if (!o.impact_key.empty()) opts.Add("impact-key", yaml::Node::Text(o.impact_key));
  opts.Add("max-auto-rerun", yaml::Node::Int(o.max_auto_rerun));
  // A duration wins over a percentage. The fraction is turned back into whole percent, 0.2 into
  // "20%"; with neither set, the key is written with empty text.
  std::string budget;
  if (o.auto_rerun_duration.count() > 0) {
    budget = base::FormatDuration(o.auto_rerun_duration);
  } else if (static_cast<int64_t>(o.auto_rerun_percentage * 100) > 0) {
    budget = std::to_string(static_cast<int64_t>(o.auto_rerun_percentage * 100)) + "%";
  }
  opts.Add("auto-rerun-duration", yaml::Node::Text(budget));
  root.Add("options", opts);
  return yaml::Emit(root);
}

}  // namespace testsuite
