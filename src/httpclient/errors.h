// The errors a call returns: the typed HTTPError (an answer with a failing status) and DoError (no
// answer at all), the sentinels, and the reason phrases of HTTP status codes. Callers include
// httpclient/httpclient.h, which includes this header.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "base/error.h"

namespace httpclient {

// "server requested explicit backoff": an attempt made within 10 s of a 429 answer on the same
// client (nothing is sent).
extern const base::Error kErrServerRequestedExplicitBackoff;

// An answer with a failing status.
class HTTPError : public base::ErrorNode {
 public:
  HTTPError(std::string method, std::string route, int code, int attempts, bool done_retrying,
            bool warning);

  // "the response from <method> <route> was <code> (<reason>) (<attempts> attempts)"
  std::string Message() const override;
  // The code in decimal when 400 or more, else empty.
  std::string Type() const override;
  // A warning when not done retrying, when marked as one, or for 401, 403, 404 and 429.
  bool Matches(const base::Error& target) const override;

  const std::string& method() const { return method_; }
  const std::string& route() const { return route_; }
  int code() const { return code_; }
  int attempts() const { return attempts_; }
  bool done_retrying() const { return done_retrying_; }
  bool warning() const { return warning_; }

 private:
  std::string method_;
  std::string route_;
  int code_;
  int attempts_;
  bool done_retrying_;
  bool warning_;
};

// No answer at all (connection refused, timeout, reset, ...). The cause is the transport's error.
class DoError : public base::ErrorNode {
 public:
  DoError(base::Error cause, bool done_retrying, bool warning, std::string type = {});

  // "httpclient do: <cause>"
  std::string Message() const override;
  // The given type; else canceled / deadline_exceeded / eof; else from the cause's text:
  // connection_reset, connection_refused, dial_timeout, closed_idle or unknown.
  std::string Type() const override;
  // A warning when not done retrying, when marked as one, or when the cause is a cancellation.
  bool Matches(const base::Error& target) const override;

  const base::Error& cause() const { return causes_.front(); }
  bool done_retrying() const { return done_retrying_; }
  bool warning() const { return warning_; }
  // The type given to the constructor (empty: derived by Type()).
  const std::string& typ() const { return typ_; }

 private:
  bool done_retrying_;
  bool warning_;
  std::string typ_;
};

// Whether err is, or wraps, an HTTPError whose code is one of codes.
bool HasStatusCode(const base::Error& err, std::initializer_list<int> codes);

// The standard reason phrase of an HTTP status ("Not Found"); empty when unknown.
std::string_view StatusText(int code);

namespace internal {

// The cause of an empty reply ("<transport's text>: EOF"); DoError types it "eof".
extern const base::Error kEOF;

// The HTTPError or DoError in err (the first one, depth-first) rebuilt with done_retrying set,
// or that node itself when already set; any other error is returned unchanged. The result is the
// typed node alone: what wrapped it is not kept.
base::Error DoneRetrying(const base::Error& err);

}  // namespace internal

}  // namespace httpclient
