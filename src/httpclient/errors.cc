/*
 * Turns the outcome of a failed call into a text, a type and a warning verdict. HTTPError and
 * DoError keep only the plain facts and work out all three on demand, so the verdict can change
 * once done_retrying is set. DoneRetrying makes that change by building a new node, never by
 * altering the old one. StatusText supplies the phrase that HTTPError puts into its message.
 */
#include "httpclient/errors.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <utility>

#include "base/context.h"

namespace httpclient {

const base::Error kErrServerRequestedExplicitBackoff =
    base::Error::New("server requested explicit backoff");

namespace internal {

const base::Error kEOF = base::Error::New("EOF");

// HTTPError is looked for first, so it wins when a chain holds both kinds, whichever wraps the
// other. A null error matches neither and comes back null.
base::Error DoneRetrying(const base::Error& err) {
  if (auto h = base::As<HTTPError>(err)) {
    if (h->done_retrying()) return base::Error(h);
    return base::MakeError<HTTPError>(h->method(), h->route(), h->code(), h->attempts(), true,
                                      h->warning());
  }
  if (auto d = base::As<DoError>(err)) {
    if (d->done_retrying()) return base::Error(d);
    // Passes typ(), not Type(): an empty given type stays empty, and the new node goes on deriving
    // its type from the cause.
    return base::MakeError<DoError>(d->cause(), true, d->warning(), d->typ());
  }
  return err;
}

}  // namespace internal

namespace {

struct Status {
  int code;
  std::string_view text;
};

// Sorted by code: looked up by binary search.
constexpr Status kStatusTexts[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Request Entity Too Large"},
    {414, "Request URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Requested Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

// Compares codes alone, which lets StatusText probe with an entry whose text is empty.
constexpr bool ByCode(const Status& a, const Status& b) { return a.code < b.code; }
// An entry added out of order stops the build instead of making some lookups miss.
static_assert(std::is_sorted(std::begin(kStatusTexts), std::end(kStatusTexts), ByCode));

}  // namespace

std::string_view StatusText(int code) {
  const auto it =
      std::lower_bound(std::begin(kStatusTexts), std::end(kStatusTexts), Status{code, {}}, ByCode);
  // lower_bound gives the first entry not below the code: 306 lands on 307 and 512 on the end.
  // Hence both checks, the end first because it must not be dereferenced.
  return it != std::end(kStatusTexts) && it->code == code ? it->text : std::string_view();
}

// Only the first HTTPError that As finds is compared. A null error or an empty list of codes gives
// false.
bool HasStatusCode(const base::Error& err, std::initializer_list<int> codes) {
  auto h = base::As<HTTPError>(err);
  return h && std::find(codes.begin(), codes.end(), h->code()) != codes.end();
}

HTTPError::HTTPError(std::string method, std::string route, int code, int attempts,
                     bool done_retrying, bool warning)
    : ErrorNode(""),
      method_(std::move(method)),
      route_(std::move(route)),
      code_(code),
      attempts_(attempts),
      done_retrying_(done_retrying),
      warning_(warning) {}

std::string HTTPError::Message() const {
  // A code without a phrase leaves the brackets empty, as in "was 599 ()".
  return fmt::format("the response from {} {} was {} ({}) ({} attempts)", method_, route_, code_,
                     StatusText(code_), attempts_);
}

std::string HTTPError::Type() const { return code_ >= 400 ? std::to_string(code_) : ""; }

bool HTTPError::Matches(const base::Error& target) const {
  if (target != base::kWarning) return false;
  // Once retrying is over and no flag is set, the code decides: 404 remains a warning, while 400
  // and 502 do not.
  return !done_retrying_ || warning_ || code_ == 401 || code_ == 403 || code_ == 404 ||
         code_ == 429;
}

// The cause becomes the only entry in the base's list, which is the one cause() reads. The base
// text stays empty because Message() builds its own.
DoError::DoError(base::Error cause, bool done_retrying, bool warning, std::string type)
    : ErrorNode("", {std::move(cause)}),
      done_retrying_(done_retrying),
      warning_(warning),
      typ_(std::move(type)) {}

std::string DoError::Message() const { return "httpclient do: " + cause().Message(); }

std::string DoError::Type() const {
  if (!typ_.empty()) return typ_;
  const base::Error& c = cause();
  // The sentinels are tested before the text: they are found however the cause is worded, as in
  // "read: context deadline exceeded".
  if (base::Is(c, base::kCanceled)) return "canceled";
  if (base::Is(c, base::kDeadlineExceeded)) return "deadline_exceeded";
  if (base::Is(c, internal::kEOF)) return "eof";
  const std::string text = c.Message();
  if (text.ends_with(": connection reset by peer")) return "connection_reset";
  if (text.ends_with(": connection refused")) return "connection_refused";
  if (text.find("i/o timeout") != std::string::npos && text.find("dial") != std::string::npos) {
    return "dial_timeout";
  }
  if (text.find("closed idle connection") != std::string::npos) return "closed_idle";
  return "unknown";
}

bool DoError::Matches(const base::Error& target) const {
  if (target != base::kWarning) return false;
  // A cancelled call stays a warning even when done; an exceeded deadline does not.
  return !done_retrying_ || warning_ || base::Is(cause(), base::kCanceled);
}

}  // namespace httpclient
