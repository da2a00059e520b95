// The JUnit report scanner: turns one JUnit XML report into a stream of test cases.
//
// The scan runs on the caller's thread and hands each case to a visitor as soon as its end tag
// has been read, so a report of any size is read with a small, fixed amount of memory: one case
// record, reused. Parse errors do not end the stream: each is reported to the visitor in
// document order and the scan goes on with the tokens that follow. The visitor can stop the scan
// at any point; nothing more is read from the source then.
//
//   class Collect : public junit::Visitor {
//     bool OnCase(const junit::Case& c) override { ...; return true; }
//     bool OnError(const base::Error& err) override { ...; return true; }
//   };
//   junit::Scan(ctx, &source, collect);
//
// Grammar: the root may be <testsuites>, <testsuite> or a bare <testcase>; comments, processing
// instructions, stray text, suite properties and suite output are ignored; inside a test case
// only skipped, error, failure, system-out, system-err and properties are allowed. A malformed
// document (syntax error, truncated file) ends the token stream silently; the element that was
// open then reports its end-of-stream error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "xml/source.h"

namespace junit {

// The outcome of a case.
enum class Outcome : uint8_t { kSuccess, kFailure, kSkipped, kSystemOut, kSystemErr };

// "success", "failure", "skipped", "system-out" or "system-err".
std::string_view OutcomeName(Outcome outcome);

// Property names that tie a case to its test atom and rerun attempt.
inline constexpr std::string_view kRerunAttemptProperty = "com.tarnwick.rerun-attempt";
inline constexpr std::string_view kTestAtomProperty = "com.tarnwick.test-atom";

// Message text kept per case: pieces that would make it longer are dropped whole.
inline constexpr size_t kMaxMessageBytes = (1 << 20) - 1025;
inline constexpr size_t kMaxFailureLineBytes = 300;

// Limit of the tokenizer for names and text runs.
inline constexpr size_t kMaxTextBytes = 1 << 20;

// One test case.
struct Case {
  std::string class_name;  // classname attribute, else the enclosing suite's name
  std::string file;        // file or filename attribute, else the suite's file
  std::string name;
  Outcome result = Outcome::kSuccess;
  double duration = 0;  // seconds
  std::string message;  // captured failure, skip and output text
  // The first line of the first failure or error: its message attribute, else its text (trimmed,
  // at most kMaxFailureLineBytes). What a summary shows of why the case failed.
  std::string failure;
  int64_t rerun_attempt = 0;
  std::string test_atom;
};

// JSON form: classname, file (left out when empty), name, result, run_time, message,
// rerun_attempt, test_atom.
void to_json(nlohmann::json& j, const Case& c);

// Receives what a scan finds, in document order. Returning false from either method stops the
// scan at once: it reads nothing further and reports nothing more.
class Visitor {
 public:
  virtual ~Visitor() = default;
  // A case that was read without error. The record is reused for the next case: it is valid
  // only during the call.
  virtual bool OnCase(const Case& c) = 0;
  // An element-level parse error; the scan goes on after it. When ctx is done, its error
  // (base::kCanceled or base::kDeadlineExceeded) is reported last and the scan ends.
  virtual bool OnError(const base::Error& err) = 0;
};

// Scans the report from source to its end (or until the visitor stops it, or ctx is done, which
// is checked before the first token and every few dozen tokens after it).
void Scan(const base::Context& ctx, xml::Source* source, Visitor& visitor);

}  // namespace junit
