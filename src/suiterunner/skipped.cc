#include "suiterunner/skipped.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>

#include "base/duration.h"
#include "base/strings.h"
#include "console/logger.h"
#include "observability/observability.h"
#include "workspace/atomic_file.h"
#include "workspace/path.h"

namespace suiterunner {
namespace {

constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// The skipped atom a record belongs to: its class name, else its test name, else its file; the
// file also in cleaned form, as records keep it ("pkg/a" for the atom "./pkg/a"). Null for none.
const std::string* FindAtom(const std::unordered_set<std::string>& skipped,
                            const std::unordered_map<std::string, std::string>& by_cleaned,
                            const timings::Test& r) {
  for (const std::string* key : {&r.classname, &r.test_name, &r.file}) {
    if (!key->empty() && skipped.count(*key) != 0) return key;
  }
  if (r.file.empty()) return nullptr;
  auto it = by_cleaned.find(r.file);
  return it == by_cleaned.end() ? nullptr : &it->second;
}

// A run time as a duration; nonsense (NaN, beyond a century) counts as nothing.
std::chrono::nanoseconds RunTime(float seconds) {
  constexpr float kLimit = 100.0f * 365 * 24 * 3600;
  if (!(std::fabs(seconds) < kLimit)) return std::chrono::nanoseconds(0);
  return std::chrono::nanoseconds(static_cast<int64_t>(static_cast<double>(seconds) * 1e9));
}

// a + b, held at the limits of a duration.
std::chrono::nanoseconds SaturatingAdd(std::chrono::nanoseconds a, std::chrono::nanoseconds b) {
  int64_t sum = 0;
  if (__builtin_add_overflow(a.count(), b.count(), &sum)) {
    sum = b.count() > 0 ? INT64_MAX : INT64_MIN;
  }
  return std::chrono::nanoseconds(sum);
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

  out.skipped = static_cast<int64_t>(skipped.size());
  std::vector<SkippedCase> cases;
  std::unordered_set<std::string> matched;
  if (records) {
    std::unordered_map<std::string, std::string> by_cleaned;
    for (const std::string& atom : skipped) {
      std::string cleaned = workspace::CleanPath(atom);
      if (cleaned != atom) by_cleaned.emplace(std::move(cleaned), atom);
    }
    for (const timings::Test& r : *records) {
      const std::string* key = FindAtom(skipped, by_cleaned, r);
      if (key == nullptr) continue;
      matched.insert(*key);
      cases.push_back({r.test_name, r.classname, r.file, r.run_time, std::string(kSkippedMessage)});
      // Exact times: most tests take well under a second, and whole seconds would save nothing.
      out.time_saved = SaturatingAdd(out.time_saved, RunTime(r.run_time));
      ++out.matched;
    }
  }
  observability::Timing(ctx, "test_suite.strategy.selection.time_saved", out.time_saved);
  if (out.matched > 0) {
    const auto unit = out.time_saved >= std::chrono::seconds(1) ? std::chrono::milliseconds(100)
                                                                : std::chrono::milliseconds(1);
    console::Default().Infof(
        "Skipped {} test atoms: about {} of test time saved (timings of {} test cases).",
        out.skipped, base::FormatDuration(base::RoundDuration(out.time_saved, unit)), out.matched);
  }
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
