#include "junit/scanner.h"

#include <fmt/format.h>

#include <charconv>
#include <cstring>
#include <nlohmann/json.hpp>
#include <span>
#include <system_error>

#include "base/utf8.h"
#include "xml/chars.h"
#include "xml/decoder.h"

namespace junit {
namespace {

// The first line that is not blank, trimmed and cut to kMaxFailureLineBytes.
std::string FirstLine(std::string_view text) {
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = base::TrimSpace(text.substr(start, end - start));
    if (!line.empty()) {
      if (line.size() > kMaxFailureLineBytes) {
        line = line.substr(0, xml::WithoutCutTail(line.substr(0, kMaxFailureLineBytes)));
      }
      return std::string(line);
    }
    start = end + 1;
  }
  return "";
}


// The context is looked at every this many tokens (a power of two).
constexpr size_t kContextCheckEvery = 64;

// A pass ends with this when the visitor stopped the scan; nobody sees it.
const base::Error kStopped = base::Error::New("scan stopped");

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


// One scan: the tokenizer, the case record being filled and the visitor.
class Parser {
 public:
  Parser(const base::Context& ctx, xml::Source* source, Visitor& visitor)
      : ctx_(ctx), decoder_(source, kMaxTextBytes), visitor_(visitor) {}

  // Runs top-level passes until the report ends, the visitor stops or ctx is done. Each failed
  // pass is reported and the next one goes on from where it failed.
  void Run() {
    for (;;) {
      base::Error err = TopLevel();
      if (!err || stopped_) return;
      if (base::Error done = ctx_.Err()) {
        visitor_.OnError(done);
        return;
      }
      if (!visitor_.OnError(err)) return;
    }
  }

 private:
  struct Token {
    enum Kind { kStart, kEnd, kText } kind = kText;
    std::string_view elem;
    std::span<const xml::Attr> attr;
    std::string_view data;
    // The value of the last attribute with this local name, or "".
    std::string_view Attr(std::string_view local) const {
      for (size_t i = attr.size(); i-- > 0;) {
        if (attr[i].name.local == local) return attr[i].value;
      }
      return {};
    }
  };

  // Reads the next token into tok_. *more is false at the end of the token stream; the error
  // is the context's when it is done.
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

  const base::Context& ctx_;
  xml::Decoder decoder_;
  Visitor& visitor_;
  bool stopped_ = false;
  Token tok_;
  size_t ticks_ = kContextCheckEvery - 1;  // so that the first token looks at the context

  Case case_;
  std::string suite_file_;
  std::string suite_name_;
  std::string content_;            // message text being captured
  std::string message_attr_;       // copy of the message attribute being captured
  std::string strip_m_, strip_c_;  // scratch for the message comparison
};

base::Error Parser::Next(bool* more) {
  *more = false;
  if (stopped_) return kStopped;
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

base::Error Parser::TopLevel() {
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

base::Error Parser::ParseSuites() {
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

void Parser::EnterSuite(const Token& start) {
  std::string_view file = start.Attr("file");
  if (file.empty()) file = start.Attr("filename");
  suite_file_.assign(file);
  suite_name_.assign(start.Attr("name"));
}

// Nested suites are followed with a depth count rather than recursion, so that a deeply nested
// document cannot exhaust the stack. An error anywhere ends every open suite at once, as it would
// propagate through the levels.
base::Error Parser::ParseSuite(const Token& start) {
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

base::Error Parser::ParseCase(const Token& start) {
  decoder_.ResetBuf();
  Case& c = case_;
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
  c.result = Outcome::kSuccess;
  c.message.clear();
  c.failure.clear();
  c.test_atom.clear();
  c.rerun_attempt = 0;

  bool failed = false;
  bool skipped = false;
  TT_RETURN_IF_ERROR(CaseBody(&failed, &skipped));
  if (failed) {
    c.result = Outcome::kFailure;
  } else if (skipped) {
    c.result = Outcome::kSkipped;
  }
  if (!visitor_.OnCase(c)) {
    stopped_ = true;
    return kStopped;
  }
  return nullptr;
}

base::Error Parser::CaseBody(bool* failed, bool* skipped) {
  Case& c = case_;
  for (;;) {
    bool child;
    TT_RETURN_IF_ERROR(NextChild("testcase", &child));
    if (!child) return nullptr;
    const std::string_view elem = tok_.elem;
    bool capture = true;
    const bool failure = elem == "error" || elem == "failure";
    if (elem == "skipped") {
      *skipped = true;
    } else if (failure) {
      *failed = true;
    } else if (elem == "system-out") {
      c.result = Outcome::kSystemOut;
    } else if (elem == "system-err") {
      c.result = Outcome::kSystemErr;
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
      if (failure && c.failure.empty()) {
        c.failure = FirstLine(message_attr_.empty() ? content_ : message_attr_);
      }
    }
  }
}

base::Error Parser::CaptureMessage(std::string_view message_attr) {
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
  std::string& message = case_.message;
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

base::Error Parser::ParseProperties() {
  Case& c = case_;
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

base::Error Parser::NextChild(std::string_view element, bool* child) {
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

base::Error Parser::Skip() {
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

}  // namespace

std::string_view OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::kSuccess:
      return "success";
    case Outcome::kFailure:
      return "failure";
    case Outcome::kSkipped:
      return "skipped";
    case Outcome::kSystemOut:
      return "system-out";
    case Outcome::kSystemErr:
      return "system-err";
  }
  return "success";
}

void to_json(nlohmann::json& j, const Case& c) {
  j = nlohmann::json::object();
  j["classname"] = c.class_name;
  if (!c.file.empty()) j["file"] = c.file;
  j["name"] = c.name;
  j["result"] = OutcomeName(c.result);
  j["run_time"] = c.duration;
  j["message"] = c.message;
  j["rerun_attempt"] = c.rerun_attempt;
  j["test_atom"] = c.test_atom;
}

void Scan(const base::Context& ctx, xml::Source* source, Visitor& visitor) {
  Parser(ctx, source, visitor).Run();
}

}  // namespace junit
