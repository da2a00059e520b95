#include "testsuite/reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <optional>

#include "base/duration.h"
#include "base/strings.h"
#include "replacer/parser.h"
#include "testsuite/defaults.h"
#include "testsuite/errors.h"
#include "testsuite/glob.h"
#include "testsuite/validate.h"
#include "workspace/path.h"
#include "yaml/decode.h"
#include "yaml/reader.h"

namespace testsuite {

namespace {

// ---- keys the reader does not know -------------------------------------------------------

// A key of the suite file that no decoder reads: the run ignores it, the user is told.
struct UnknownKey {
  std::string section;  // "" for the suite's own keys, else "options", "run", ...
  std::string key;
  int line = 0;
  std::string hint;  // ", did you mean ..." or empty
};

// A mapping of the suite file that remembers which keys its decoder looked up, so that the
// known keys are exactly those a decoder reads.
class Section {
 public:
  Section(yaml::Mapping m, std::string name) : m_(std::move(m)), name_(std::move(name)) {}

  const yaml::Node* Find(std::string_view key) {
    if (std::find(read_.begin(), read_.end(), key) == read_.end()) read_.emplace_back(key);
    return m_.Find(key);
  }
  const std::vector<std::string>& read() const { return read_; }

  // The fields no Find asked for, in document order; elsewhere names keys that belong to
  // another section ({"options", keys}), for a hint when one is written here.
  void ReportUnread(const std::vector<std::pair<std::string, std::vector<std::string>>>& elsewhere,
                    std::vector<UnknownKey>* out) const;

 private:
  yaml::Mapping m_;
  std::string name_;
  std::vector<std::string> read_;
};

// Spelling differences that cost nothing: case, and '_' or ' ' for '-'.
std::string FoldKey(std::string_view key) {
  std::string folded(key);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '_' || c == ' ') c = '-';
  }
  return folded;
}

// Edits (insert, delete, replace, swap of neighbours) between a and b.
size_t EditDistance(std::string_view a, std::string_view b) {
  const size_t n = a.size(), m = b.size();
  std::vector<std::vector<size_t>> d(n + 1, std::vector<size_t>(m + 1));
  for (size_t i = 0; i <= n; ++i) d[i][0] = i;
  for (size_t j = 0; j <= m; ++j) d[0][j] = j;
  for (size_t i = 1; i <= n; ++i) {
    for (size_t j = 1; j <= m; ++j) {
      const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[n][m];
}

// The known key a misspelling most likely meant, or "": within one edit per four letters of
// the known key (one at least, three at most), so that short keys are not guessed from noise.
std::string ClosestKey(std::string_view key, const std::vector<std::string>& known) {
  const std::string folded = FoldKey(key);
  // Keys far longer than any known one are not misspellings; also bounds the work.
  if (folded.size() > 64) return "";
  std::string best;
  size_t best_distance = std::numeric_limits<size_t>::max();
  for (const std::string& k : known) {
    const size_t allowed = std::clamp<size_t>(k.size() / 4, 1, 3);
    const size_t distance = EditDistance(folded, k);
    if (distance <= allowed && distance < best_distance) {
      best = k;
      best_distance = distance;
    }
  }
  return best;
}

void Section::ReportUnread(
    const std::vector<std::pair<std::string, std::vector<std::string>>>& elsewhere,
    std::vector<UnknownKey>* out) const {
  if (out == nullptr) return;
  for (const yaml::Field& f : m_.fields) {
    if (std::find(read_.begin(), read_.end(), f.key) != read_.end()) continue;
    UnknownKey unknown{name_, f.key, f.key_node.line(), ""};
    const std::string folded = FoldKey(f.key);
    for (const auto& [section, keys] : elsewhere) {
      if (std::find(keys.begin(), keys.end(), folded) != keys.end()) {
        unknown.hint = fmt::format(", it belongs under \"{}\"", section);
        break;
      }
    }
    if (unknown.hint.empty()) {
      if (std::string closest = ClosestKey(f.key, read_); !closest.empty()) {
        unknown.hint = fmt::format(", did you mean \"{}\"?", closest);
      }
    }
    out->push_back(std::move(unknown));
  }
}

std::string UnknownKeyWarning(const UnknownKey& u, const std::string& suite_name) {
  const std::string suite = suite_name.empty() ? "a test suite without a name"
                                               : fmt::format("test suite '{}'", suite_name);
  const std::string where = u.section.empty() ? suite : fmt::format("{} of {}", u.section, suite);
  return fmt::format("Unknown key {} in {} (line {}){}", base::Quote(u.key), where, u.line, u.hint);
}

// ---- decoding ----------------------------------------------------------------------------

// A duration as Go text ("90s", "1h30m") or a whole number of minutes; "" is zero.
base::Result<nanoseconds> DecodeStringDuration(const yaml::Node& node) {
  TT_ASSIGN_OR_RETURN(std::string text, yaml::DecodeText(node));
  if (text.empty()) return nanoseconds(0);
  if (auto d = base::ParseDuration(text); d.ok()) return *d;
  // A whole number (as strconv.Atoi reads it) is minutes.
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  // Leading zeros do not count; 18 digits cannot overflow, more are too many minutes anyway.
  bool ok = !digits.empty();
  while (digits.size() > 1 && digits[0] == '0') digits.remove_prefix(1);
  ok = ok && digits.size() <= 18;
  int64_t minutes = 0;
  for (size_t i = 0; ok && i < digits.size(); ++i) {
    if (digits[i] < '0' || digits[i] > '9') {
      ok = false;
      break;
    }
    minutes = minutes * 10 + (digits[i] - '0');
  }
  // Minutes beyond what nanoseconds can hold are not a duration either.
  constexpr int64_t kMaxMinutes = std::numeric_limits<int64_t>::max() / 60'000'000'000;
  if (!ok || minutes > kMaxMinutes) return base::Errorf("invalid duration: {}", text);
  return std::chrono::minutes(negative ? -minutes : minutes);
}

// `auto-rerun-duration`: a duration, or a whole percentage such as "20%"; "" is neither.
struct RerunBudget {
  nanoseconds duration{0};
  double percentage = 0;  // a fraction: 0.2 for "20%"
};

base::Result<RerunBudget> DecodeRerunBudget(const yaml::Node& node) {
  TT_ASSIGN_OR_RETURN(std::string text, yaml::DecodeText(node));
  if (text.empty()) return RerunBudget{};
  if (auto d = base::ParseDuration(text); d.ok()) return RerunBudget{.duration = *d};
  // ^\s*(\d+)%\s*$ with Go's \s (ASCII white space) and \d (ASCII digits).
  auto is_space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
  };
  std::string_view s = text;
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  bool matches = s.size() >= 2 && s.back() == '%';
  std::string_view digits = matches ? s.substr(0, s.size() - 1) : std::string_view();
  for (char c : digits) matches = matches && c >= '0' && c <= '9';
  if (!matches) {
    return base::Errorf("invalid auto-rerun-duration, not a valid percentage or a duration: {}",
                        base::Quote(text));
  }
  // The number must fit 32 bits.
  int64_t value = 0;
  for (char c : digits) {
    value = value * 10 + (c - '0');
    if (value > std::numeric_limits<int32_t>::max()) {
      return base::Errorf("invalid auto-rerun-duration: {}", base::Quote(text));
    }
  }
  return RerunBudget{.percentage = static_cast<double>(value) / 100};
}

// An empty command text gives an empty Command, whatever else the node holds. name is the
// command's key, for the keys it does not know.
base::Result<Command> DecodeCommand(const yaml::Node& node, std::string_view name,
                                    std::vector<UnknownKey>* unknown) {
  std::string text;
  std::map<std::string, std::string> environment;
  std::string shell;
  if (node.IsMapping()) {
    TT_ASSIGN_OR_RETURN(yaml::Mapping mapping, yaml::DecodeMapping(node, "command"));
    Section m(std::move(mapping), std::string(name));
    std::vector<base::Error> errs;
    if (const yaml::Node* v = m.Find("command")) {
      auto r = yaml::DecodeText(*v);
      if (r.ok())
        text = *r;
      else
        errs.push_back(r.error());
    }
    if (const yaml::Node* v = m.Find("environment")) {
      auto r = yaml::DecodeTextMap(*v);
      if (r.ok())
        environment = *r;
      else
        errs.push_back(r.error());
    }
    if (const yaml::Node* v = m.Find("shell")) {
      auto r = yaml::DecodeText(*v);
      if (r.ok())
        shell = *r;
      else
        errs.push_back(r.error());
    }
    TT_RETURN_IF_ERROR(yaml::MergeDecodeErrors(std::move(errs)));
    m.ReportUnread({}, unknown);
  } else if (node.IsScalar()) {
    TT_ASSIGN_OR_RETURN(text, yaml::DecodeText(node));
  } else {
    return yaml::TypeMismatch(node, "command");
  }
  Command command;
  if (text.empty()) return command;
  command.command = std::move(text);
  command.environment = std::move(environment);
  command.shell = SelectShell(shell);
  return command;
}

base::Result<TestSelectionRule> DecodeRule(const yaml::Node& node, size_t index,
                                           std::vector<UnknownKey>* unknown) {
  TT_ASSIGN_OR_RETURN(yaml::Mapping mapping, yaml::DecodeMapping(node, "test selection rule"));
  Section m(std::move(mapping), fmt::format("test-selection-rules[{}]", index));
  TestSelectionRule rule;
  if (const yaml::Node* atom = m.Find("test-atom")) {
    TT_ASSIGN_OR_RETURN(rule.test_atom, yaml::DecodeText(*atom));
  }
  const yaml::Node* include = m.Find("include");
  yaml::Node absent;  // a rule without include has one empty pattern
  const yaml::Node& value = include ? *include : absent;
  if (auto b = yaml::DecodeBool(value); b.ok() && *b) {
    rule.always = true;
  } else if (auto text = yaml::DecodeText(value); text.ok()) {
    rule.include = {*text};
  } else {
    TT_ASSIGN_OR_RETURN(rule.include, yaml::DecodeTextList(value));
  }
  m.ReportUnread({}, unknown);
  return rule;
}

// The options of node over o (the runner's defaults): the keys read replace their fields (zero
// when absent, except full-test-run-paths, which only a present key replaces); the rest stay.
// Keys it does not know go to unknown; the keys it reads to read_keys when given.
base::Result<Options> DecodeOptions(const yaml::Node& node, Options o,
                                    std::vector<UnknownKey>* unknown,
                                    std::vector<std::string>* read_keys = nullptr) {
  TT_ASSIGN_OR_RETURN(yaml::Mapping mapping, yaml::DecodeMapping(node, "options"));
  Section m(std::move(mapping), "options");
  static const yaml::Node kAbsent;
  auto field = [&m](std::string_view key) -> const yaml::Node& {
    const yaml::Node* v = m.Find(key);
    return v ? *v : kAbsent;
  };
  TT_ASSIGN_OR_RETURN(o.timeout, DecodeStringDuration(field("timeout")));
  TT_ASSIGN_OR_RETURN(o.test_impact_analysis, yaml::DecodeBool(field("test-impact-analysis")));
  if (const yaml::Node* paths = m.Find("full-test-run-paths")) {
    TT_ASSIGN_OR_RETURN(o.full_test_run_paths, yaml::DecodeTextList(*paths));
  }
  o.test_selection_rules.clear();
  const yaml::Node& rules = field("test-selection-rules");
  if (!rules.IsNull()) {
    if (!rules.IsSequence()) return yaml::TypeMismatch(rules, "[]test selection rule");
    for (const yaml::Node& item : rules.items()) {
      TT_ASSIGN_OR_RETURN(TestSelectionRule rule,
                          DecodeRule(item, o.test_selection_rules.size(), unknown));
      o.test_selection_rules.push_back(std::move(rule));
    }
  }
  TT_ASSIGN_OR_RETURN(o.test_analysis_duration,
                      DecodeStringDuration(field("test-analysis-duration")));
  TT_ASSIGN_OR_RETURN(o.dynamic_test_splitting, yaml::DecodeBool(field("dynamic-test-splitting")));
  TT_ASSIGN_OR_RETURN(o.impact_key, yaml::DecodeText(field("impact-key")));
  TT_ASSIGN_OR_RETURN(o.max_auto_rerun, yaml::DecodeInt(field("max-auto-rerun")));
  TT_ASSIGN_OR_RETURN(RerunBudget budget, DecodeRerunBudget(field("auto-rerun-duration")));
  o.auto_rerun_duration = budget.duration;
  o.auto_rerun_percentage = budget.percentage;
  if ((o.auto_rerun_duration.count() > 0 || o.auto_rerun_percentage > 0) && o.max_auto_rerun == 0) {
    o.max_auto_rerun = 10;
  }
  m.ReportUnread({}, unknown);
  if (read_keys) *read_keys = m.read();
  return o;
}

// The outputs of node over outputs (the runner's defaults): only the keys present replace.
// Keys it does not know go to unknown; the keys it reads to read_keys when given.
base::Result<Outputs> DecodeOutputs(const yaml::Node& node, Outputs outputs,
                                    std::vector<UnknownKey>* unknown,
                                    std::vector<std::string>* read_keys = nullptr) {
  TT_ASSIGN_OR_RETURN(yaml::Mapping mapping, yaml::DecodeMapping(node, "outputs"));
  Section m(std::move(mapping), "outputs");
  const std::pair<const char*, std::string*> fields[] = {
      {"junit", &outputs.junit},
      {"go-test-json", &outputs.go_test_json},
      {"go-coverage", &outputs.go_coverage},
      {"lcov", &outputs.lcov},
      {"gcov", &outputs.gcov},
      {"tarnwick-coverage", &outputs.tarnwick_coverage}};
  for (const auto& [key, target] : fields) {
    if (const yaml::Node* v = m.Find(key)) {
      TT_ASSIGN_OR_RETURN(*target, yaml::DecodeText(*v));
    }
  }
  m.ReportUnread({}, unknown);
  if (read_keys) *read_keys = m.read();
  return outputs;
}

// What options and outputs read, whether a document has them or not: one of their keys written
// at the top of a suite gets a hint rather than a guess.
const std::vector<std::pair<std::string, std::vector<std::string>>>& NestedKeys() {
  static const auto* keys = [] {
    std::vector<std::string> options, outputs;
    (void)DecodeOptions(yaml::Node(), Options(), nullptr, &options);
    (void)DecodeOutputs(yaml::Node(), Outputs(), nullptr, &outputs);
    return new std::vector<std::pair<std::string, std::vector<std::string>>>{{"options", options},
                                                                             {"outputs", outputs}};
  }();
  return *keys;
}

// Keys the decoders do not know go to unknown, ordered by line (the suite's own first).
base::Result<Testsuite> DecodeSuite(const yaml::Node& doc, std::vector<UnknownKey>* unknown) {
  TT_ASSIGN_OR_RETURN(yaml::Mapping mapping, yaml::DecodeMapping(doc, "test suite"));
  Section m(std::move(mapping), "");
  std::vector<UnknownKey> nested;
  Testsuite suite;
  // The runner's defaults come first, wherever the key stands.
  if (const yaml::Node* runner = m.Find("runner")) {
    TT_ASSIGN_OR_RETURN(std::string name, yaml::DecodeText(*runner));
    std::optional<Testsuite> defaults = RunnerDefaults(name);
    if (!defaults) return base::Errorf("unrecognised testsuite runner: {}", name);
    suite = std::move(*defaults);
  }
  if (const yaml::Node* name = m.Find("name")) {
    TT_ASSIGN_OR_RETURN(suite.name, yaml::DecodeText(*name));
  }
  for (const auto& [key, target] : suite.Commands()) {
    const yaml::Node* node = m.Find(key);
    if (node == nullptr) continue;
    base::Result<Command> fresh = DecodeCommand(*node, key, &nested);
    if (!fresh.ok()) return base::Errorf("unable to read {} command: {}", key, fresh.error());
    if (!fresh->Empty()) *target = std::move(fresh).value();
  }
  if (const yaml::Node* options = m.Find("options")) {
    TT_ASSIGN_OR_RETURN(suite.options, DecodeOptions(*options, std::move(suite.options), &nested));
  }
  if (suite.options.timeout.count() == 0) suite.options.timeout = std::chrono::minutes(10);
  if (suite.options.impact_key.empty()) suite.options.impact_key = "default";
  if (const yaml::Node* outputs = m.Find("outputs")) {
    TT_ASSIGN_OR_RETURN(suite.outputs, DecodeOutputs(*outputs, std::move(suite.outputs), &nested));
  }
  m.ReportUnread(NestedKeys(), unknown);
  unknown->insert(unknown->end(), nested.begin(), nested.end());
  std::stable_sort(unknown->begin(), unknown->end(),
                   [](const UnknownKey& a, const UnknownKey& b) { return a.line < b.line; });
  return suite;
}

// ---- post-processing ---------------------------------------------------------------------

// The workspace files matching a pattern given relative to the working directory, as paths
// relative to the working directory; directories are dropped.
base::Result<std::vector<std::string>> ExpandGlob(workspace::FS& fs, const std::string& field,
                                                  const std::string& pattern) {
  workspace::DirFS root = fs.Root();
  workspace::DirFS working = fs.Working();
  GlobTree tree;
  // Existence without following a final link: a dangling or escaping link is found here and
  // reported by the Stat below, as it is when a wildcard finds it.
  tree.exists = [&root](const std::string& path) {
    auto entries = root.ReadDir(workspace::DirPath(path));
    if (!entries.ok()) return false;
    const std::string name = workspace::BasePath(path);
    return std::any_of(entries->begin(), entries->end(),
                       [&name](const workspace::DirEntry& e) { return e.name == name; });
  };
  tree.list = [&root](const std::string& dir) -> base::Result<std::vector<std::string>> {
    TT_ASSIGN_OR_RETURN(std::vector<workspace::DirEntry> entries, root.ReadDir(dir));
    std::vector<std::string> names;
    names.reserve(entries.size());
    for (const auto& e : entries) names.push_back(e.name);
    return names;
  };
  // Patterns are matched inside the workspace only; one that climbs out of it is refused.
  const std::string resolved = workspace::CleanPath(workspace::JoinPath(fs.rel_dir(), pattern));
  if (resolved == ".." || resolved.starts_with("../")) {
    return base::MakeError<GlobError>(
        base::MakeError<workspace::PathError>("glob", resolved, workspace::kErrPathEscapes), field,
        pattern, pattern);
  }
  auto matches = Glob(tree, resolved);
  if (!matches.ok()) {
    return base::MakeError<GlobError>(matches.error(), field, pattern, "");
  }
  std::vector<std::string> files;
  for (const std::string& match : *matches) {
    auto rel = workspace::RelPath(fs.rel_dir(), match);
    if (!rel.ok()) return base::Errorf("failed to make path relative: {}", rel.error());
    auto info = working.Stat(*rel);
    if (!info.ok()) return base::MakeError<GlobError>(info.error(), field, pattern, *rel);
    if (!info->is_dir) files.push_back(*rel);
  }
  return files;
}

base::Result<Testsuite> PostProcess(Testsuite suite, workspace::FS& fs, Mode test_selection,
                                    Mode test_analysis) {
  for (const auto& [key, command] : suite.Commands()) {
    if (command->Empty()) continue;
    auto blocks = replacer::Parse(command->command);
    if (!blocks.ok()) {
      return base::WrapWarning(
          base::MakeError<CommandParseError>(blocks.error(), std::string(key)));
    }
    command->blocks = std::move(blocks).value();
  }

  std::vector<std::string> paths;
  for (const std::string& pattern : suite.options.full_test_run_paths) {
    auto files = ExpandGlob(fs, "full-test-run-paths", pattern);
    if (!files.ok()) return base::WrapWarning(files.error());
    paths.insert(paths.end(), files->begin(), files->end());
  }
  suite.options.full_test_run_paths = std::move(paths);

  auto& rules = suite.options.test_selection_rules;
  for (size_t i = 0; i < rules.size(); ++i) {
    if (rules[i].always) continue;
    const std::string field = fmt::format("test-selection-rules[{}].include", i);
    std::vector<std::string> files;
    for (const std::string& pattern : rules[i].include) {
      auto matches = ExpandGlob(fs, field, pattern);
      if (!matches.ok()) return base::WrapWarning(matches.error());
      if (matches->empty()) {
        return base::WrapWarning(
            base::Errorf("error in include rule for '{}': no matches for glob '{}'",
                         rules[i].test_atom, pattern));
      }
      files.insert(files.end(), matches->begin(), matches->end());
    }
    rules[i].include = std::move(files);
  }

  suite.options.test_selection = test_selection;
  suite.options.test_analysis = test_analysis;
  TT_RETURN_IF_ERROR(ValidateSuite(suite));
  TT_RETURN_IF_ERROR(GenOutputFiles(&suite));
  return suite;
}

// Decodes the documents of text one at a time and hands each suite, with the keys its document
// has that no decoder reads, to visit before the next document is read; stops at the first
// error (of decoding or of visit).
base::Error ForEachSuite(
    std::string text, const std::function<base::Error(Testsuite, std::vector<UnknownKey>)>& visit) {
  yaml::DocumentReader reader(std::move(text));
  while (true) {
    auto doc = reader.Next();
    if (!doc.ok()) {
      if (doc.error() == yaml::kErrNotDocument) {
        return base::Error::New(
            "invalid test suite yaml, test suites must be separate YAML documents");
      }
      return doc.error();
    }
    if (!doc->has_value()) return nullptr;
    std::vector<UnknownKey> unknown;
    TT_ASSIGN_OR_RETURN(Testsuite suite, DecodeSuite(**doc, &unknown));
    TT_RETURN_IF_ERROR(visit(std::move(suite), std::move(unknown)));
  }
}

}  // namespace

base::Result<std::vector<Testsuite>> DecodeSuites(std::string text) {
  std::vector<Testsuite> suites;
  TT_RETURN_IF_ERROR(
      ForEachSuite(std::move(text), [&suites](Testsuite suite, std::vector<UnknownKey>) {
        suites.push_back(std::move(suite));
        return base::Error();
      }));
  return suites;
}

base::Result<Testsuite> ReadSuite(std::string_view suite_name, workspace::FS& fs,
                                  Mode test_selection, Mode test_analysis,
                                  std::vector<std::string>* warnings) {
  if (suite_name.empty()) return base::Error::New("must specify a test suite to run");
  auto content = fs.Root().ReadFile(kSuiteFile);
  if (!content.ok()) return base::WrapWarning(content.error());

  std::map<std::string, Testsuite> suites;
  std::vector<std::string> order;  // names in the order first read
  // Unknown keys are reported for the suite being run only: the other documents belong to
  // other jobs (which warn when they run them) or to other versions of the program, and
  // every job of a pipeline repeating their warnings would bury its own.
  std::vector<std::string> unknown_keys;
  base::Error failure = ForEachSuite(*content, [&](Testsuite read,
                                                   std::vector<UnknownKey> unknown) {
    // A later document of the same name replaces the earlier one, and so do its warnings. A
    // document without a name cannot be another suite's; its keys may explain its failure
    // ("nmae: unit").
    if (read.name == suite_name || read.name.empty()) {
      if (!read.name.empty()) unknown_keys.clear();
      for (const UnknownKey& u : unknown) unknown_keys.push_back(UnknownKeyWarning(u, read.name));
    }
    TT_ASSIGN_OR_RETURN(Testsuite suite,
                        PostProcess(std::move(read), fs, test_selection, test_analysis));
    if (!suites.count(suite.name)) order.push_back(suite.name);
    suites[suite.name] = std::move(suite);
    return base::Error();
  });
  if (warnings) *warnings = std::move(unknown_keys);

  if (failure) {
    failure = base::WrapWarning(failure);
    if (auto load = base::As<yaml::LoadError>(failure)) {
      // Read the file again for the excerpt: it may have changed, but what the user sees must
      // be what is there now.
      auto again = fs.Root().ReadFile(kSuiteFile);
      if (!again.ok()) return failure;
      return base::MakeError<YamlError>(failure, YamlExcerpt(*again, load->line(), load->column()));
    }
    return failure;
  }

  auto it = suites.find(std::string(suite_name));
  if (it == suites.end()) {
    std::vector<std::string> found;
    for (const std::string& name : order) found.push_back("'" + name + "'");
    return base::MakeError<ReadSuiteError>(kErrTestSuiteNotFound, std::string(suite_name),
                                           std::move(found));
  }
  return std::move(it->second);
}

}  // namespace testsuite
