/*
 * Turns the output of `go test -json`, fed one line at a time, into text close to what plain `go
 * test` prints, and keeps the results for a JUnit report. Feed parses a line and State::Event
 * routes it to a package or a test, creating either on first sight; output collects there until an
 * ending event, when failures are returned as text. Lines that are not JSON objects pass through
 * unchanged, apart from a trailing carriage return. Finish closes the packages still running and
 * should come before WriteJUnit, which only reads what was collected.
 */
#include "gotest/events.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <initializer_list>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/utf8.h"

namespace gotest {

namespace {

// kRunning means that no ending event has come yet, and both tests and packages start with it. The
// first ending moves them out of it, and later ones are ignored.
enum class Outcome { kRunning, kPassed, kFailed, kSkipped };

// One test or subtest. The name is the full path, such as "TestA/case", and parent and child are
// related only through that prefix. Output is kept as whole lines; shown marks a failure already
// printed, so that the several passes over the tests print it once.
struct Test {
  std::string name;
  Outcome outcome = Outcome::kRunning;
  double elapsed = 0;
  std::string status;              // its own "--- FAIL: name (0.00s)" line
  std::vector<std::string> lines;  // the rest of its output, framing lines left out
  std::string partial;             // output after the last line feed
  std::string message;             // set when it ends without output of its own
  bool shown = false;
};

// Tests stay in order of first appearance, which is also their order in the report. The index
// holds positions rather than pointers because the vector moves its elements as it grows. A
// non-empty failure makes the report add one extra case for the package itself.
struct Package {
  std::string name;
  std::string timestamp;
  Outcome outcome = Outcome::kRunning;
  double elapsed = 0;
  std::vector<Test> tests;
  std::unordered_map<std::string, size_t> index;
  std::vector<std::string> lines;  // output outside any test
  std::string partial;
  std::string failure;  // why it failed when no test did
};

// Nesting level by counting slashes: "TestA" is 0 and "TestA/b/c" is 2.
size_t Depth(std::string_view test) { return static_cast<size_t>(std::count(test.begin(), test.end(), '/')); }

std::string_view TrimLeft(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return s.substr(i);
}

// "=== RUN", "=== PAUSE", "=== CONT", "=== NAME": only -json output has them.
bool IsFraming(std::string_view line) { return TrimLeft(line).starts_with("=== "); }

// "--- FAIL: name (0.01s)" (any status) of the test itself.
bool IsStatusOf(std::string_view line, std::string_view test) {
  std::string_view s = TrimLeft(line);
  if (!s.starts_with("--- ")) return false;
  // In "--- FAIL: TestA (0.01s)" the name begins two characters after the first colon. Requiring "
  // (" right after it stops TestA from claiming the line of TestAB. The second substr is reached
  // only when the name matched, so its offset is within the line.
  const size_t colon = s.find(": ");
  return colon != std::string_view::npos && s.substr(colon + 2).starts_with(test) &&
         s.substr(colon + 2 + test.size()).starts_with(" (");
}

// The first line that says something, trimmed; empty when there is none.
std::string FirstLine(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    std::string_view s = base::TrimSpace(line);
    if (!s.empty()) return std::string(s);
  }
  return "";
}

// Lines that plain `go test` prints for a package that failed, but that say nothing of why.
bool IsPackageSummary(std::string_view line) {
  // Expects a trimmed line, which is why a blank one shows up here as empty.
  return line == "FAIL" || line == "PASS" || line.starts_with("FAIL\t") ||
         line.starts_with("ok  \t") || line.starts_with("exit status ") || line.empty();
}

// "FAIL\t<package> [<reason>]", which go prints as plain text when it could not even start the
// package's tests (a build failure).
bool ParseNotStarted(std::string_view line, std::string* package, std::string* reason) {
  if (!line.starts_with("FAIL\t") || !line.ends_with("]")) return false;
  // For "FAIL\tpkg [build failed]" rest is "pkg [build failed]" and open is 3, so the package is
  // "pkg" and the reason is the 12 characters from position 5. A blank or tab before the bracket
  // means other columns stand between, as in a line with a time, and the line is refused.
  std::string_view rest = line.substr(5);
  const size_t open = rest.find(" [");
  if (open == std::string_view::npos || rest.substr(0, open).find_first_of(" \t") != std::string_view::npos) {
    return false;
  }
  *package = std::string(rest.substr(0, open));
  *reason = std::string(rest.substr(open + 2, rest.size() - open - 3));
  return !package->empty();
}

// Negative times are raised to zero, and three decimals are written: 0.01 becomes "0.010".
std::string Seconds(double s) { return fmt::format("{:.3f}", std::max(s, 0.0)); }

base::Error Start(xml::Writer& w, std::string_view element,
                  std::initializer_list<std::pair<std::string_view, std::string_view>> attrs) {
  std::vector<xml::Attr> list;
  list.reserve(attrs.size());
  for (const auto& [name, value] : attrs) list.push_back({xml::Name{"", name}, value});
  return w.StartElement(xml::Name{"", element}, list);
}

// What a failed or skipped test said first, else why it failed.
std::string Message(const Package& p, const Test& t) {
  // From most to least specific: a message set when the test was cut off, then its first non-blank
  // output line. A skipped test without output ends with an empty message, while a failed one goes
  // on to name its first failed subtest.
  if (!t.message.empty()) return t.message;
  std::string message = FirstLine(t.lines);
  if (!message.empty()) return message;
  if (t.outcome != Outcome::kFailed) return "";
  // The slash keeps the subtests of TestAB from counting as those of TestA.
  const std::string prefix = t.name + "/";
  for (const Test& sub : p.tests) {
    if (sub.outcome == Outcome::kFailed && sub.name.starts_with(prefix)) {
      return fmt::format("subtest {} failed", sub.name);
    }
  }
  return "Failed";
}

}  // namespace

// Everything learned from the stream. Packages and tests are reached through references into
// vectors, so a reference from PackageNamed or TestNamed holds only until the next new entry is
// added to the same vector.
struct EventStream::State {
  std::vector<Package> packages;
  std::unordered_map<std::string, size_t> index;

  Package& PackageNamed(const std::string& name, std::string_view time) {
    // The would-be position is offered as the value: for a new name it is the index of the element
    // appended next, and for a known name the stored position stays.
    auto [it, added] = index.try_emplace(name, packages.size());
    if (added) {
      packages.emplace_back();
      packages.back().name = name;
      // Keeps the first 19 characters, YYYY-MM-DDTHH:MM:SS, dropping the fraction and the zone. A
      // shorter or empty time is taken as it is, and later events never change it.
      packages.back().timestamp = std::string(time.substr(0, std::min<size_t>(time.size(), 19)));
    }
    return packages[it->second];
  }

  static Test& TestNamed(Package& p, const std::string& name) {
    auto [it, added] = p.index.try_emplace(name, p.tests.size());
    if (added) {
      p.tests.emplace_back();
      p.tests.back().name = name;
    }
    return p.tests[it->second];
  }

  // One output event need not be one line, so text gathers in partial and only complete lines are
  // taken out: "ab\ncd" stores "ab" and leaves "cd" for the next event. Framing lines are dropped,
  // the first status line naming this test goes to status, and everything else is kept in order.
  static void AddOutput(Test& t, std::string_view text) {
    t.partial.append(text);
    size_t start = 0;
    for (size_t nl; (nl = t.partial.find('\n', start)) != std::string::npos; start = nl + 1) {
      std::string line = t.partial.substr(start, nl - start);
      if (IsFraming(line)) continue;
      if (t.status.empty() && IsStatusOf(line, t.name)) {
        t.status = std::move(line);
      } else {
        t.lines.push_back(std::move(line));
      }
    }
    // Removes the consumed lines in one go; start is just past the last line feed, or 0 if there
    // was none.
    t.partial.erase(0, start);
  }

  static void AddOutput(Package& p, std::string_view text) {
    p.partial.append(text);
    size_t start = 0;
    for (size_t nl; (nl = p.partial.find('\n', start)) != std::string::npos; start = nl + 1) {
      p.lines.push_back(p.partial.substr(start, nl - start));
    }
    p.partial.erase(0, start);
  }

  // Output a test left without a line end still counts.
  static void EndOutput(Test& t) {
    // Adding the missing line feed sends the rest through the normal path, so an unterminated
    // framing or status line is still recognised.
    if (!t.partial.empty()) AddOutput(t, "\n");
  }

  // The test with the failed subtests below it, as plain `go test` prints them: each status line
  // first, output indented under it.
  static void ShowFailed(Package& p, const Test& top, std::string* out) {
    // A status line that was received is printed as it came, with its own indentation; one made up
    // here gets four blanks per level. Output lines gain the same indent on top of what they
    // already have.
    auto show = [out](const Test& t) {
      const std::string indent(4 * Depth(t.name), ' ');
      if (!t.status.empty()) {
        out->append(t.status).push_back('\n');
      } else {
        out->append(fmt::format("{}--- FAIL: {} ({}s)\n", indent, t.name,
                                fmt::format("{:.2f}", t.elapsed)));
      }
      for (const std::string& line : t.lines) out->append(indent).append(line).push_back('\n');
    };
    show(top);
    const std::string prefix = top.name + "/";
    for (Test& t : p.tests) {
      // Takes only subtests already marked failed, which is why EndPackage settles unfinished
      // tests before it prints any. The trailing slash in the prefix keeps top itself out of the
      // loop, so callers mark top as shown themselves.
      if (t.outcome == Outcome::kFailed && !t.shown && t.name.starts_with(prefix)) {
        show(t);
        t.shown = true;
      }
    }
  }

  void EndTest(Package& p, Test& t, Outcome outcome, double elapsed, std::string* out) {
    EndOutput(t);
    t.outcome = outcome;
    t.elapsed = elapsed;
    if (outcome == Outcome::kPassed) {
      t.lines.clear();  // nobody reads what a passing test wrote
      t.lines.shrink_to_fit();
      return;
    }
    // A failed subtest prints nothing yet: it waits for its top-level test to end, so that it
    // appears beneath it. Skipped tests keep their lines for the report but are not printed.
    if (outcome != Outcome::kFailed || Depth(t.name) > 0 || t.shown) return;
    t.shown = true;
    ShowFailed(p, t, out);
  }

  // why: what a failed package without a failed test failed with, when its output says nothing.
  void EndPackage(Package& p, Outcome outcome, double elapsed, std::string* out,
                  std::string_view why = "failed") {
    if (!p.partial.empty()) AddOutput(p, "\n");
    bool test_failed = false;
    for (Test& t : p.tests) {
      // A test without an ending counts as failed whatever the package's outcome, for instance
      // after a crash or a timeout. Its message takes precedence over its output in the report.
      if (t.outcome == Outcome::kRunning) {
        EndOutput(t);
        t.outcome = Outcome::kFailed;
        t.message = "test did not finish";
      }
      test_failed |= t.outcome == Outcome::kFailed;
    }
    // Top-level tests first, so that subtests print under them.
    for (Test& t : p.tests) {
      if (t.outcome == Outcome::kFailed && Depth(t.name) == 0 && !t.shown) {
        t.shown = true;
        ShowFailed(p, t, out);
      }
    }
    // Whatever is left are failed subtests whose top-level test did not fail or was never seen.
    // Each is printed with the failed ones below it.
    for (Test& t : p.tests) {
      if (t.outcome == Outcome::kFailed && !t.shown) {
        t.shown = true;
        ShowFailed(p, t, out);
      }
    }
    p.outcome = outcome;
    p.elapsed = elapsed;
    // A package gets a reason of its own only when no test explains the failure. One set
    // beforehand, as Feed does for a build failure, is kept; otherwise the first line that is not
    // a summary is used, and as a last resort a sentence such as "package a/b did not finish".
    if (outcome == Outcome::kFailed && !test_failed && p.failure.empty()) {
      for (const std::string& line : p.lines) {
        if (!IsPackageSummary(base::TrimSpace(line))) {
          p.failure = std::string(base::TrimSpace(line));
          break;
        }
      }
      if (p.failure.empty()) p.failure = fmt::format("package {} {}", p.name, why);
    }
    for (const std::string& line : p.lines) {
      // A passing package is one line, as plain `go test` prints it.
      if (outcome == Outcome::kPassed && !line.starts_with("ok  ")) continue;
      out->append(line).push_back('\n');
    }
  }

  std::string Event(const nlohmann::json& e) {
    // A missing key or a value of another type reads as empty text or zero, so an unexpected event
    // cannot throw here.
    auto text = [&e](const char* key) -> std::string {
      auto it = e.find(key);
      return it != e.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    auto number = [&e](const char* key) -> double {
      auto it = e.find(key);
      return it != e.end() && it->is_number() ? it->get<double>() : 0.0;
    };
    const std::string action = text("Action");
    const std::string package = text("Package");
    const std::string test = text("Test");
    std::string out;
    if (package.empty()) {
      // Not tied to a package: show what it says.
      if (action == "output") out = text("Output");
      return out;
    }
    Package& p = PackageNamed(package, text("Time"));
    // Also drops events that arrive after a plain "FAIL ... [reason]" line has already closed the
    // package.
    if (p.outcome != Outcome::kRunning) return out;  // a package ends once
    // Actions other than pass, fail and skip leave this at kRunning, meaning nothing ends. They
    // still register the package and test they name, so a test that starts and goes silent is
    // known when the package ends.
    Outcome outcome = Outcome::kRunning;
    if (action == "pass") outcome = Outcome::kPassed;
    if (action == "fail") outcome = Outcome::kFailed;
    if (action == "skip") outcome = Outcome::kSkipped;
    if (test.empty()) {
      if (action == "output") AddOutput(p, text("Output"));
      if (outcome != Outcome::kRunning) EndPackage(p, outcome, number("Elapsed"), &out);
      return out;
    }
    Test& t = TestNamed(p, test);
    if (action == "output") AddOutput(t, text("Output"));
    if (outcome != Outcome::kRunning && t.outcome == Outcome::kRunning) {
      EndTest(p, t, outcome, number("Elapsed"), &out);
    }
    return out;
  }
};

EventStream::EventStream() : state_(std::make_unique<State>()) {}
EventStream::~EventStream() = default;

// Takes one line without its line feed and returns the text to show for it, often empty.
std::string EventStream::Feed(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.starts_with("{")) {
    // With exceptions off, malformed JSON yields a discarded value that is not an object, so the
    // line falls through and is shown as plain text.
    nlohmann::json e = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (e.is_object()) return state_->Event(e);
  }
  std::string out(line);
  out.push_back('\n');
  std::string package, reason;
  if (ParseNotStarted(line, &package, &reason)) {
    Package& p = state_->PackageNamed(package, "");
    if (p.outcome == Outcome::kRunning) {
      // Must be set before EndPackage, which would otherwise fill in a generic reason. No time is
      // known here, so a package first seen this way has no timestamp.
      p.failure = reason;
      std::string ignored;
      state_->EndPackage(p, Outcome::kFailed, 0, &ignored);  // its lines are shown already
    }
  }
  return out;
}

// Ends what the stream left open, for example when go was killed, and returns the text still owed.
// A second call finds nothing running and returns an empty string.
std::string EventStream::Finish() {
  std::string out;
  for (Package& p : state_->packages) {
    if (p.outcome == Outcome::kRunning) {
      state_->EndPackage(p, Outcome::kFailed, 0, &out, "did not finish");
    }
  }
  return out;
}

base::Error EventStream::WriteJUnit(xml::Sink& sink) const {
  xml::Writer w(&sink, "", "\t");
  size_t tests = 0, failures = 0, skipped = 0;
  double time = 0;
  for (const Package& p : state_->packages) {
    // The totals go into attributes of the root's start tag, so they are counted before anything
    // is written. A package failure adds one test and one failure, matching the extra case written
    // below: three passing tests and a package failure give tests 4, failures 1.
    tests += p.tests.size() + !p.failure.empty();
    failures += !p.failure.empty();
    for (const Test& t : p.tests) {
      failures += t.outcome == Outcome::kFailed;
      skipped += t.outcome == Outcome::kSkipped;
    }
    // A sum over packages, which can exceed the real duration when go runs them in parallel.
    time += p.elapsed;
  }
  TT_RETURN_IF_ERROR(w.WriteRaw("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"));
  TT_RETURN_IF_ERROR(Start(w, "testsuites",
                           {{"tests", std::to_string(tests)},
                            {"failures", std::to_string(failures)},
                            {"errors", "0"},
                            {"skipped", std::to_string(skipped)},
                            {"time", Seconds(time)}}));
  for (const Package& p : state_->packages) {
    size_t p_failures = !p.failure.empty(), p_skipped = 0;
    for (const Test& t : p.tests) {
      p_failures += t.outcome == Outcome::kFailed;
      p_skipped += t.outcome == Outcome::kSkipped;
    }
    TT_RETURN_IF_ERROR(Start(w, "testsuite",
                             {{"name", p.name},
                              {"tests", std::to_string(p.tests.size() + !p.failure.empty())},
                              {"failures", std::to_string(p_failures)},
                              {"errors", "0"},
                              {"skipped", std::to_string(p_skipped)},
                              {"time", Seconds(p.elapsed)},
                              // An empty name leaves the attribute out: go gave no time.
                              {p.timestamp.empty() ? "" : "timestamp", p.timestamp}}));
    // Writes one testcase; an empty element name gives a bare case, the form used for a pass.
    // Otherwise the element carries the message as an attribute and the full output as its text.
    auto write_case = [&](std::string_view name, double elapsed, std::string_view element,
                          std::string_view message, std::string_view text) -> base::Error {
      TT_RETURN_IF_ERROR(
          Start(w, "testcase", {{"classname", p.name}, {"name", name}, {"time", Seconds(elapsed)}}));
      if (!element.empty()) {
        TT_RETURN_IF_ERROR(Start(w, element, {{"message", message}}));
        if (!text.empty()) TT_RETURN_IF_ERROR(w.CharData(text));
        TT_RETURN_IF_ERROR(w.EndElement(xml::Name{"", element}));
      }
      return w.EndElement(xml::Name{"", "testcase"});
    };
    for (const Test& t : p.tests) {
      if (t.outcome == Outcome::kPassed) {
        TT_RETURN_IF_ERROR(write_case(t.name, t.elapsed, "", "", ""));
        continue;
      }
      // Rebuilds the test's output with its status line first. Any outcome other than passed or
      // skipped is written as a failure, but a test still running is not in the failure counts, so
      // the two agree only once every package has ended.
      std::string text;
      if (!t.status.empty()) text = t.status + "\n";
      for (const std::string& line : t.lines) text.append(line).push_back('\n');
      TT_RETURN_IF_ERROR(write_case(t.name, t.elapsed,
                                    t.outcome == Outcome::kSkipped ? "skipped" : "failure",
                                    Message(p, t), text));
    }
    // A build failure or a crash outside any test has no test to hang on, so it becomes a case of
    // its own with the package's output.
    if (!p.failure.empty()) {
      std::string text;
      for (const std::string& line : p.lines) text.append(line).push_back('\n');
      TT_RETURN_IF_ERROR(write_case(kPackageCase, p.elapsed, "failure", p.failure, text));
    }
    TT_RETURN_IF_ERROR(w.EndElement(xml::Name{"", "testsuite"}));
  }
  TT_RETURN_IF_ERROR(w.EndElement(xml::Name{"", "testsuites"}));
  TT_RETURN_IF_ERROR(w.WriteRaw("\n"));
  // Returning the result of Flush lets an error that surfaces only at the end reach the caller.
  return w.Flush();
}

}  // namespace gotest
