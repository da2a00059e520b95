#include "junit/scanner.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>
#include <system_error>

#include "base/utf8.h"

namespace junit {
namespace {

// How long a waiting side sleeps before it looks at the context again.
constexpr std::chrono::milliseconds kPollInterval(20);
// The producer looks at the context every this many tokens (a power of two).
constexpr size_t kContextCheckEvery = 64;

// The producer gives up a pass with this when it was told to stop; nobody sees it.
const base::Error kStopped = base::Error::New("scanner stopped");

const base::Error kErrUnexpectedElement = base::Error::New("unexpected element");

// The time attribute: seconds, with one trailing "s" allowed; anything unreadable is 0.
double ParseSeconds(std::string_view s) {
  if (!s.empty() && s.back() == 's') s.remove_suffix(1);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || s.front() == '+' || s.front() == '-') return 0;
  double v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return 0;
  return negative ? -v : v;
}

// A decimal integer with an optional sign; anything unreadable (or out of range) is 0.
int64_t ParseInt(std::string_view s) {
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (s.empty() || s.front() == '-') return 0;
  }
  int64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return 0;
  return v;
}

void StripSpaces(std::string_view s, std::string* out) {
  out->clear();
  size_t from = 0;
  for (;;) {
    const size_t at = s.find(' ', from);
    out->append(s.substr(from, at - from));
    if (at == std::string_view::npos) return;
    from = at + 1;
  }
}

bool Contains(std::string_view haystack, std::string_view needle) {
  if (needle.empty()) return true;
  // memmem is linear in glibc; messages can be a megabyte each.
  return ::memmem(haystack.data(), haystack.size(), needle.data(), needle.size()) != nullptr;
}

}  // namespace

void to_json(nlohmann::json& j, const Case& c) {
  j = nlohmann::json::object();
  j["classname"] = c.class_name;
  if (!c.file.empty()) j["file"] = c.file;
  j["name"] = c.name;
  j["result"] = std::string(c.result);
  j["run_time"] = c.duration;
  j["message"] = c.message;
  j["rerun_attempt"] = c.rerun_attempt;
  j["test_atom"] = c.test_atom;
}

std::string_view Scanner::Token::Attr(std::string_view local) const {
  for (size_t i = attr.size(); i-- > 0;) {
    if (attr[i].name.local == local) return attr[i].value;
  }
  return {};
}

Scanner::Scanner() : decoder_(nullptr, kMaxTextBytes) {}

Scanner::~Scanner() { Drain(); }

base::Error Scanner::Start(const base::Context& ctx, xml::Source* source) {
  if (started_) return base::Error::New("scanner already started");
  ctx_ = ctx;
  decoder_.SetReader(source);
  try {
    producer_ = std::thread([this] { Produce(); });
  } catch (const std::system_error& e) {
    return base::Error::New(fmt::format("starting the JUnit reader: {}", e.what()));
  }
  started_ = true;
  return nullptr;
}

bool Scanner::Stopping() const { return stop_.load(std::memory_order_relaxed); }

// ---- consumer side ---------------------------------------------------------------------------

namespace {
constexpr uint32_t kSlotShift = 8;
constexpr uint32_t kSlotMask = 3u << kSlotShift;
}  // namespace

ScanResult Scanner::Scan() {
  if (!started_ || ended_) return {};
  for (;;) {
    const uint32_t s = meeting_.Load();
    // The producer cannot queue an error while a case waits in the slot, so every error queued
    // now was produced before that case: taking errors first keeps the order of production.
    if (s & Meeting::kErrors) {
      std::lock_guard<std::mutex> lock(mu_);
      base::Error err = errors_.front();
      errors_.pop_front();
      if (errors_.empty()) meeting_.Clear(Meeting::kErrors);
      return {nullptr, err};
    }
    if (s & Meeting::kCase) {
      // Taking the case may race with a producer that gives it back (stop or cancellation).
      const uint32_t old = meeting_.Clear(Meeting::kCase | kSlotMask);
      if (old & Meeting::kCase) return {&records_[(old & kSlotMask) >> kSlotShift], nullptr};
      continue;
    }
    if (s & Meeting::kClosed) {
      producer_.join();
      ended_ = true;
      // A producer stopped by cancellation may have found the error queue full.
      if (base::Error err = ctx_.Err()) return {nullptr, err};
      return {};
    }
    if (meeting_.SpinWhile(s, &consumer_spins_.value)) continue;
    if (base::Error err = ctx_.Err()) return {nullptr, err};
    meeting_.Sleep(s, Meeting::kConsumerAsleep, kPollInterval);
  }
}

void Scanner::Drain() {
  if (!started_ || ended_) return;
  stop_.store(true, std::memory_order_relaxed);
  meeting_.Set(Meeting::kStop);
  producer_.join();
  ended_ = true;
  std::lock_guard<std::mutex> lock(mu_);
  errors_.clear();
}

// ---- producer side ---------------------------------------------------------------------------

void Scanner::Produce() {
  for (;;) {
    base::Error err = TopLevel();
    if (!err) break;
    if (Stopping() || abandoned_) break;
    PushError(err);
    if (ctx_.Done()) break;
  }
  meeting_.Set(Meeting::kClosed);
}

void Scanner::PushError(base::Error err) {
  std::lock_guard<std::mutex> lock(mu_);
  if (errors_.size() >= kMaxQueuedErrors) return;  // dropped: the consumer is behind
  errors_.push_back(std::move(err));
  meeting_.Set(Meeting::kErrors);
}

bool Scanner::Put(Case* c) {
  const auto index = static_cast<uint32_t>(c - records_);
  meeting_.Set(Meeting::kCase | (index << kSlotShift));
  for (;;) {
    const uint32_t s = meeting_.Load();
    if (!(s & Meeting::kCase)) return true;
    if (meeting_.SpinWhile(s, &producer_spins_.value)) continue;
    if (Stopping() || ctx_.Done()) {
      // Take the case back unless the consumer got it in the meantime.
      if (!(meeting_.Clear(Meeting::kCase | kSlotMask) & Meeting::kCase)) return true;
      abandoned_ = true;
      return false;
    }
    meeting_.Sleep(s, Meeting::kProducerAsleep, kPollInterval);
  }
}

base::Error Scanner::Next(bool* more) {
  *more = false;
  if (abandoned_ || Stopping()) return kStopped;
  if ((++ticks_ & (kContextCheckEvery - 1)) == 0) {
    if (base::Error err = ctx_.Err()) return err;
  }
  for (;;) {
    base::Result<const xml::Token*> raw = decoder_.RawToken();
    // Any failure of the tokenizer ends the token stream; its message is not reported.
    if (!raw.ok()) return nullptr;
    const xml::Token& t = **raw;
    switch (t.kind) {
      case xml::TokenKind::kStartElement:
        tok_.kind = Token::kStart;
        tok_.elem = t.name.local;
        tok_.attr = t.attr;
        tok_.data = {};
        break;
      case xml::TokenKind::kEndElement:
        tok_.kind = Token::kEnd;
        tok_.elem = t.name.local;
        tok_.attr = {};
        tok_.data = {};
        break;
      case xml::TokenKind::kCharData:
        if (t.data.empty()) continue;
        // The text stays valid until the next RawToken call, which is all its users need.
        tok_.kind = Token::kText;
        tok_.elem = {};
        tok_.attr = {};
        tok_.data = t.data;
        break;
      default:
        continue;
    }
    *more = true;
    return nullptr;
  }
}

base::Error Scanner::TopLevel() {
  for (;;) {
    bool more;
    TT_RETURN_IF_ERROR(Next(&more));
    if (!more) return nullptr;
    switch (tok_.kind) {
      case Token::kText:
        continue;
      case Token::kEnd:
        return base::Error::New(fmt::format("invalid top level end element: {}", tok_.elem));
      case Token::kStart:
        break;
    }
    if (tok_.elem == "testsuites") {
      TT_RETURN_IF_ERROR(ParseSuites());
    } else if (tok_.elem == "testsuite") {
      TT_RETURN_IF_ERROR(ParseSuite(tok_));
    } else if (tok_.elem == "testcase") {
      TT_RETURN_IF_ERROR(ParseCase(tok_));
    } else {
      const std::string elem(tok_.elem);
      TT_RETURN_IF_ERROR(Skip());
      return base::Error::New(fmt::format("invalid top level element: {}", elem));
    }
  }
}

base::Error Scanner::ParseSuites() {
  for (;;) {
    bool child;
    TT_RETURN_IF_ERROR(NextChild("testsuites", &child));
    if (!child) return nullptr;
    if (tok_.elem == "testsuite") {
      TT_RETURN_IF_ERROR(ParseSuite(tok_));
    } else {
      const std::string elem(tok_.elem);
      TT_RETURN_IF_ERROR(Skip());
      return base::Error::New(fmt::format("invalid testsuites element: {}", elem));
    }
  }
}

void Scanner::EnterSuite(const Token& start) {
  std::string_view file = start.Attr("file");
  if (file.empty()) file = start.Attr("filename");
  suite_file_.assign(file);
  suite_name_.assign(start.Attr("name"));
}

// Nested suites are followed with a depth count rather than recursion, so that a deeply nested
// document cannot exhaust the stack. An error anywhere ends every open suite at once, as it would
// propagate through the levels.
base::Error Scanner::ParseSuite(const Token& start) {
  EnterSuite(start);
  size_t depth = 1;
  for (;;) {
    bool child;
    TT_RETURN_IF_ERROR(NextChild("testsuite", &child));
    if (!child) {
      if (--depth == 0) return nullptr;
      continue;
    }
    if (tok_.elem == "testsuite") {
      // The file and name of a nested suite stay in force after it ends.
      EnterSuite(tok_);
      ++depth;
    } else if (tok_.elem == "testcase") {
      TT_RETURN_IF_ERROR(ParseCase(tok_));
    } else if (tok_.elem == "properties" || tok_.elem == "system-out" ||
               tok_.elem == "system-err") {
      TT_RETURN_IF_ERROR(Skip());
    } else {
      const std::string elem(tok_.elem);
      TT_RETURN_IF_ERROR(Skip());
      return base::Error::New(fmt::format("invalid testsuite element: {}", elem));
    }
  }
}

base::Error Scanner::ParseCase(const Token& start) {
  decoder_.ResetBuf();
  Case& c = *cur_;
  std::string_view file = start.Attr("file");
  if (file.empty()) file = start.Attr("filename");
  if (file.empty()) {
    c.file.assign(suite_file_);
  } else {
    c.file.assign(file);
  }
  const std::string_view class_name = start.Attr("classname");
  if (class_name.empty()) {
    c.class_name.assign(suite_name_);
  } else {
    c.class_name.assign(class_name);
  }
  c.duration = ParseSeconds(start.Attr("time"));
  c.name.assign(start.Attr("name"));
  c.result = kSuccess;
  c.message.clear();
  c.test_atom.clear();
  c.rerun_attempt = 0;

  bool failed = false;
  bool skipped = false;
  TT_RETURN_IF_ERROR(CaseBody(&failed, &skipped));
  if (failed) {
    c.result = kFailure;
  } else if (skipped) {
    c.result = kSkipped;
  }
  swp_ = next_;
  next_ = cur_;
  cur_ = swp_;
  Put(next_);
  return nullptr;
}

base::Error Scanner::CaseBody(bool* failed, bool* skipped) {
  Case& c = *cur_;
  for (;;) {
    bool child;
    TT_RETURN_IF_ERROR(NextChild("testcase", &child));
    if (!child) return nullptr;
    const std::string_view elem = tok_.elem;
    bool capture = true;
    if (elem == "skipped") {
      *skipped = true;
    } else if (elem == "error" || elem == "failure") {
      *failed = true;
    } else if (elem == "system-out") {
      c.result = kSystemOut;
    } else if (elem == "system-err") {
      c.result = kSystemErr;
    } else if (elem == "properties") {
      TT_RETURN_IF_ERROR(ParseProperties());
      capture = false;
    } else {
      const std::string name(elem);
      TT_RETURN_IF_ERROR(Skip());
      return base::Error::New(fmt::format("{}, invalid testcase element: {}", c.name, name));
    }
    if (capture) {
      if (base::Error err = CaptureMessage(tok_.Attr("message"))) {
        return base::Errorf("{}, {}", c.name, err);
      }
    }
  }
}

base::Error Scanner::CaptureMessage(std::string_view message_attr) {
  message_attr_.assign(message_attr);
  content_.clear();
  for (;;) {
    bool more;
    TT_RETURN_IF_ERROR(Next(&more));
    if (!more) return base::Error::New("end of token stream without closing element");
    if (tok_.kind == Token::kStart) return kErrUnexpectedElement;
    if (tok_.kind == Token::kEnd) break;
    const std::string_view piece = base::TrimSpace(tok_.data);
    if (content_.size() + piece.size() <= kMaxMessageBytes) content_.append(piece);
  }

  const std::string_view m = message_attr_;
  const std::string_view text = content_;
  std::string& message = cur_->message;
  auto append = [&message](std::string_view a, std::string_view b = {}, std::string_view c = {}) {
    if (message.size() + a.size() + b.size() + c.size() > kMaxMessageBytes) return;
    message.append(a);
    message.append(b);
    message.append(c);
  };
  if (m.empty() || text.empty()) {
    append(m.empty() ? text : m);
    return nullptr;
  }
  StripSpaces(m, &strip_m_);
  StripSpaces(text, &strip_c_);
  if (Contains(strip_c_, strip_m_)) {
    append(text);
  } else {
    append(m, "\n", text);
  }
  return nullptr;
}

base::Error Scanner::ParseProperties() {
  Case& c = *cur_;
  for (;;) {
    bool child;
    TT_RETURN_IF_ERROR(NextChild("properties", &child));
    if (!child) return nullptr;
    if (tok_.elem == "property") {
      const std::string_view name = tok_.Attr("name");
      if (name == kRerunAttemptProperty) {
        c.rerun_attempt = ParseInt(tok_.Attr("value"));
      } else if (name == kTestAtomProperty) {
        c.test_atom.assign(tok_.Attr("value"));
      }
    }
    TT_RETURN_IF_ERROR(Skip());
  }
}

base::Error Scanner::NextChild(std::string_view element, bool* child) {
  for (;;) {
    bool more;
    TT_RETURN_IF_ERROR(Next(&more));
    if (!more) {
      return base::Error::New(
          fmt::format("end of token stream without closing {} element", element));
    }
    if (tok_.kind == Token::kText) continue;
    *child = tok_.kind == Token::kStart;
    return nullptr;
  }
}

base::Error Scanner::Skip() {
  size_t depth = 1;
  for (;;) {
    bool more;
    TT_RETURN_IF_ERROR(Next(&more));
    if (!more) return base::Error::New("end of token stream without closing element");
    if (tok_.kind == Token::kStart) {
      ++depth;
    } else if (tok_.kind == Token::kEnd && --depth == 0) {
      return nullptr;
    }
  }
}

}  // namespace junit
