#include "suiterunner/skipped.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <unordered_set>

#include "base/strings.h"
#include "console/logger.h"
#include "observability/observability.h"
#include "workspace/atomic_file.h"

namespace suiterunner {
namespace {

constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// The first of the keys that is in the set, or null.
const std::string* FirstIn(const std::unordered_set<std::string>& set,
                           std::initializer_list<const std::string*> keys) {
  for (const std::string* key : keys) {
    if (!key->empty() && set.count(*key) != 0) return key;
  }
  return nullptr;
}

// A run time truncated to whole seconds; nonsense (NaN, beyond a century) counts as nothing.
std::chrono::seconds WholeSeconds(float seconds) {
  constexpr float kLimit = 100.0f * 365 * 24 * 3600;
  if (!(std::fabs(seconds) < kLimit)) return std::chrono::seconds(0);
  return std::chrono::seconds(static_cast<int64_t>(seconds));
}

}  // namespace

base::Error Write(xml::Sink* sink, std::string_view name, const std::vector<SkippedCase>& cases) {
  TT_RETURN_IF_ERROR(sink->Write(kDeclaration));
  xml::Writer w(sink, "", "\t");
  std::vector<xml::Attr> suite_attrs;
  if (!name.empty()) suite_attrs.push_back({{"", "name"}, name});
  TT_RETURN_IF_ERROR(w.StartElement({"", "testsuite"}, suite_attrs));
  for (const SkippedCase& c : cases) {
    std::vector<xml::Attr> attrs;
    if (!c.name.empty()) attrs.push_back({{"", "name"}, c.name});
    if (!c.classname.empty()) attrs.push_back({{"", "classname"}, c.classname});
    if (!c.file.empty()) attrs.push_back({{"", "file"}, c.file});
    std::string time;
    if (c.duration != 0) {
      time = base::FormatFloat(c.duration);
      attrs.push_back({{"", "time"}, time});
    }
    TT_RETURN_IF_ERROR(w.StartElement({"", "testcase"}, attrs));
    const xml::Attr message[] = {{{"", "message"}, c.message}};
    TT_RETURN_IF_ERROR(w.StartElement({"", "skipped"}, message));
    TT_RETURN_IF_ERROR(w.EndElement({"", "skipped"}));
    TT_RETURN_IF_ERROR(w.EndElement({"", "testcase"}));
  }
  TT_RETURN_IF_ERROR(w.EndElement({"", "testsuite"}));
  return w.Flush();
}

std::string SkippedReportPath(std::string_view junit_path) {
  const size_t slash = junit_path.find_last_of('/');
  const std::string_view dir =
      slash == std::string_view::npos ? std::string_view() : junit_path.substr(0, slash + 1);
  const std::string_view base =
      slash == std::string_view::npos ? junit_path : junit_path.substr(slash + 1);
  const size_t dot = base.find_last_of('.');
  const std::string_view stem = dot == std::string_view::npos ? base : base.substr(0, dot);
  const std::string_view ext = dot == std::string_view::npos ? std::string_view() : base.substr(dot);
  return fmt::format("{}{}-skipped{}", dir, stem, ext);
}

SkippedReport WriteSkippedTestResults(const base::Context& ctx, std::string_view junit_path,
                                      const std::vector<std::string>& discovered,
                                      const std::vector<std::string>& selected,
                                      const std::optional<std::vector<timings::Test>>& records) {
  SkippedReport out;
  std::unordered_set<std::string> skipped(discovered.begin(), discovered.end());
  for (const std::string& atom : selected) skipped.erase(atom);
  if (skipped.empty()) {
    // A report left by an earlier run would show this run's tests as skipped.
    if (!junit_path.empty()) {
      base::Result<bool> removed = workspace::RemoveIfExists(SkippedReportPath(junit_path));
      if (!removed.ok()) {
        out.err = base::Errorf("error removing skipped junit file: {}", removed.error());
      }
    }
    return out;
  }

  std::vector<SkippedCase> cases;
  std::unordered_set<std::string> matched;
  if (records) {
    for (const timings::Test& r : *records) {
      const std::string* key = FirstIn(skipped, {&r.classname, &r.test_name, &r.file});
      if (key == nullptr) continue;
      matched.insert(*key);
      cases.push_back({r.test_name, r.classname, r.file, r.run_time, std::string(kSkippedMessage)});
      out.time_saved += WholeSeconds(r.run_time);
      ++out.matched;
    }
  }
  observability::Timing(ctx, "test_suite.strategy.selection.time_saved", out.time_saved);
  // Bare cases in discovery order, each atom once.
  for (const std::string& atom : discovered) {
    if (matched.count(atom) != 0 || skipped.erase(atom) == 0) continue;
    cases.push_back({atom, "", "", 0, std::string(kSkippedMessage)});
  }

  if (junit_path.empty()) {
    console::Default().Errorf(
        "Skipped test results not written because no JUnit output file was specified.");
    return out;
  }
  const std::string path = SkippedReportPath(junit_path);
  const size_t slash = path.find_last_of('/');
  if (slash != std::string::npos) {
    if (base::Error err = workspace::MakeDirs(path.substr(0, slash), 0750)) {
      out.err = err;
      return out;
    }
  }
  base::Result<workspace::AtomicFile> file = workspace::AtomicFile::Create(path, 0666);
  if (!file.ok()) {
    out.err = base::Errorf("error creating skipped junit file: {}", file.error());
    return out;
  }
  xml::WriterSink<workspace::AtomicFile> sink(&*file);
  if (base::Error err = Write(&sink, "", cases)) {
    out.err = base::Errorf("error writing junit xml: {}", err);
    return out;
  }
  if (base::Error err = file->Commit()) {
    out.err = base::Errorf("error writing junit xml: {}", err);
  }
  return out;
}

}  // namespace suiterunner
