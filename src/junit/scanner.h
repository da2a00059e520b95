// The JUnit report scanner: turns one JUnit XML report into a stream of test cases.
//
// The parse runs on a producer thread of the scanner's own and hands cases over one at a time
// through a rendezvous (the producer waits until the consumer has taken each case), so a report
// of any size is read with a small, fixed amount of memory. Parse errors do not end the stream:
// they are queued (at most 20 unread; further ones are dropped until the consumer takes some)
// and the producer goes on with the tokens that follow.
//
//   junit::Scanner scanner;
//   if (base::Error err = scanner.Start(ctx, &source)) ...
//   for (;;) {
//     junit::ScanResult r = scanner.Scan();
//     if (r.err) { ...; continue; }          // or scanner.Drain() and stop
//     if (r.test_case == nullptr) break;     // the report is finished
//     Use(*r.test_case);                     // valid until the next Scan or Drain
//   }
//
// Grammar: the root may be <testsuites>, <testsuite> or a bare <testcase>; comments, processing
// instructions, stray text, suite properties and suite output are ignored; inside a test case
// only skipped, error, failure, system-out, system-err and properties are allowed. A malformed
// document (syntax error, truncated file) ends the token stream silently; the element that was
// open then reports its end-of-stream error.
//
// Thread safety: one consumer thread calls Start, Scan and Drain; the producer thread is internal
// and is always joined (at the end of the stream, in Drain, or in the destructor).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "base/context.h"
#include "base/error.h"
#include "junit/meeting.h"
#include "xml/decoder.h"
#include "xml/source.h"

namespace junit {

// The results a case can have.
inline constexpr std::string_view kSuccess = "success";
inline constexpr std::string_view kFailure = "failure";
inline constexpr std::string_view kSkipped = "skipped";
inline constexpr std::string_view kSystemOut = "system-out";
inline constexpr std::string_view kSystemErr = "system-err";

// Property names that tie a case to its test atom and rerun attempt.
inline constexpr std::string_view kRerunAttemptProperty = "com.tarnwick.rerun-attempt";
inline constexpr std::string_view kTestAtomProperty = "com.tarnwick.test-atom";

// Message text kept per case: pieces that would make it longer are dropped whole.
inline constexpr size_t kMaxMessageBytes = (1 << 20) - 1025;

// One test case.
struct Case {
  std::string class_name;  // classname attribute, else the enclosing suite's name
  std::string file;        // file or filename attribute, else the suite's file
  std::string name;
  std::string_view result = kSuccess;  // one of the constants above
  double duration = 0;                 // seconds
  std::string message;                 // captured failure, skip and output text
  int64_t rerun_attempt = 0;
  std::string test_atom;
};

// JSON form: classname, file (left out when empty), name, result, run_time, message,
// rerun_attempt, test_atom.
void to_json(nlohmann::json& j, const Case& c);

// What Scan returns: a case, an error, or neither (the report is finished).
struct ScanResult {
  const Case* test_case = nullptr;
  base::Error err;
};

class Scanner {
 public:
  // Limit of the decoder for names and text runs.
  static constexpr size_t kMaxTextBytes = 1 << 20;
  static constexpr size_t kMaxQueuedErrors = 20;

  Scanner();
  // Stops the producer (if still running) and joins it.
  ~Scanner();
  Scanner(const Scanner&) = delete;
  Scanner& operator=(const Scanner&) = delete;

  // Starts the producer on source (not owned; it must outlive the scanner or the end of the
  // stream). ctx cancels both sides. Fails only when the thread cannot be created. Call once.
  base::Error Start(const base::Context& ctx, xml::Source* source);

  // Waits for the first of: the context is done (no case, the context's error); a case is
  // handed over (the case, no error); a parse error (no case, the error); the end of the stream
  // (neither). After the end every call returns neither.
  ScanResult Scan();

  // Stops early: the producer is stopped and joined and everything it had not handed over is
  // dropped. Afterwards Scan reports the end. Harmless after the end.
  void Drain();

 private:
  struct Token {
    enum Kind { kStart, kEnd, kText } kind = kText;
    std::string_view elem;
    std::span<const xml::Attr> attr;
    std::string_view data;
    // The value of the last attribute with this local name, or "".
    std::string_view Attr(std::string_view local) const;
  };

  // ---- producer thread ----
  void Produce();
  // Reads the next token into tok_. *more is false at the end of the token stream; the error is
  // the context's when it is done.
  base::Error Next(bool* more);
  // Reads up to the next child start element of `element`, passing over text: *child is true
  // with tok_ holding the child, false at the end tag. The end of the token stream fails with
  // "end of token stream without closing <element> element".
  base::Error NextChild(std::string_view element, bool* child);
  base::Error TopLevel();
  base::Error ParseSuites();
  base::Error ParseSuite(const Token& start);
  base::Error ParseCase(const Token& start);
  base::Error CaseBody(bool* failed, bool* skipped);
  base::Error CaptureMessage(std::string_view message_attr);
  base::Error ParseProperties();
  base::Error Skip();
  void EnterSuite(const Token& start);
  // Hands next_ over and waits until it is taken. False when the wait was given up (stop or
  // cancellation): the producer must not touch any case record afterwards.
  bool Put(Case* c);
  void PushError(base::Error err);

  // ---- shared ----
  bool Stopping() const;

  base::Context ctx_ = base::Context::Background();
  xml::Decoder decoder_;
  Token tok_;
  size_t ticks_ = 0;

  // The three case records; next_ is the one handed over.
  Case records_[3];
  Case* cur_ = &records_[0];
  Case* next_ = &records_[1];
  Case* swp_ = &records_[2];
  std::string suite_file_;
  std::string suite_name_;
  std::string content_;            // message text being captured
  std::string message_attr_;       // copy of the message attribute being captured
  std::string strip_m_, strip_c_;  // scratch for the message comparison

  std::thread producer_;
  bool started_ = false;
  bool ended_ = false;
  bool abandoned_ = false;  // producer side: a hand-off was given up

  // The hand-off slot, the error queue's state, the end and the stop request; the record
  // handed over is named by its index in the state.
  Meeting meeting_;
  // Each side's spinning budget, in a cache line of its own.
  struct alignas(64) SpinBudget {
    int value = Meeting::kInitialSpinBudget;
  };
  SpinBudget consumer_spins_;
  SpinBudget producer_spins_;
  std::atomic<bool> stop_{false};  // read by the producer for every token, written once

  std::mutex mu_;
  std::deque<base::Error> errors_;  // guarded by mu_; Meeting::kErrors tells when non-empty
};

}  // namespace junit
