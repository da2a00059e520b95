/*
 * Pins down the message, type and warning verdict of HTTPError and DoError, the lookup of reason
 * phrases, and the marking done by DoneRetrying. Two tests run tables of cases through one loop
 * each; the others build a few errors by hand. The verdict is asked through
 * observability::IsWarning rather than Matches, so the tests also cover how a wrapped error is
 * searched.
 */
#include "httpclient/errors.h"

#include <gtest/gtest.h>

#include "base/context.h"
#include "observability/observability.h"

namespace httpclient {
namespace {

// Gives an empty string for a null error, so Message() is only called on an error that is set.
std::string Text(const base::Error& err) { return err ? err.Message() : ""; }

TEST(ErrorTest, WarningsAndTypes) {
  struct Case {
    const char* name;
    base::Error err;
    std::string want_text;
    bool want_warning;
    std::string want_type;
  };
  // Method, route and attempt count are fixed, so the cases differ only in code and flags. The
  // "%s" in the route must appear in the message as it stands: the route is printed, not used as a
  // format.
  auto http = [](int code, bool done, bool warning) {
    return base::MakeError<HTTPError>("PATCH", "/r/%s", code, 2, done, warning);
  };
  // With typ left empty the type is derived from the cause; only the last case passes one.
  auto doerr = [](base::Error cause, bool done, bool warning, std::string typ = "") {
    return base::MakeError<DoError>(std::move(cause), done, warning, std::move(typ));
  };
  // Ends in ": connection refused", the suffix that DoError::Type() looks for.
  const base::Error refused = base::Error::New("dial: connection refused");
  // Neighbouring cases change one flag at a time: the same refused connection is a warning while
  // retrying, not when done, and again one when warnings are asked for.
  const Case cases[] = {
      {"5xx still retrying", http(500, false, false),
       "the response from PATCH /r/%s was 500 (Internal Server Error) (2 attempts)", true, "500"},
      {"5xx done", http(502, true, false),
       "the response from PATCH /r/%s was 502 (Bad Gateway) (2 attempts)", false, "502"},
      {"5xx done, warnings asked for", http(500, true, true),
       "the response from PATCH /r/%s was 500 (Internal Server Error) (2 attempts)", true, "500"},
      {"401", http(401, true, false),
       "the response from PATCH /r/%s was 401 (Unauthorized) (2 attempts)", true, "401"},
      {"403", http(403, true, false),
       "the response from PATCH /r/%s was 403 (Forbidden) (2 attempts)", true, "403"},
      {"404", http(404, true, false),
       "the response from PATCH /r/%s was 404 (Not Found) (2 attempts)", true, "404"},
      {"429", http(429, true, false),
       "the response from PATCH /r/%s was 429 (Too Many Requests) (2 attempts)", true, "429"},
      {"400", http(400, true, false),
       "the response from PATCH /r/%s was 400 (Bad Request) (2 attempts)", false, "400"},
      {"304 has no type", http(304, true, false),
       "the response from PATCH /r/%s was 304 (Not Modified) (2 attempts)", false, ""},
      {"unknown code", http(599, true, false),
       "the response from PATCH /r/%s was 599 () (2 attempts)", false, "599"},
      {"refused still retrying", doerr(refused, false, false),
       "httpclient do: dial: connection refused", true, "connection_refused"},
      {"refused done", doerr(refused, true, false), "httpclient do: dial: connection refused",
       false, "connection_refused"},
      {"done, warnings asked for", doerr(refused, true, true),
       "httpclient do: dial: connection refused", true, "connection_refused"},
      {"cancelled", doerr(base::kCanceled, true, false), "httpclient do: context canceled", true,
       "canceled"},
      {"deadline", doerr(base::Errorf("read: {}", base::kDeadlineExceeded), true, false),
       "httpclient do: read: context deadline exceeded", false, "deadline_exceeded"},
      {"reset", doerr(base::Error::New("Recv failure: connection reset by peer"), true, false),
       "httpclient do: Recv failure: connection reset by peer", false, "connection_reset"},
      {"dial timeout", doerr(base::Error::New("dial tcp 10.0.0.1:80: i/o timeout"), true, false),
       "httpclient do: dial tcp 10.0.0.1:80: i/o timeout", false, "dial_timeout"},
      {"i/o timeout without dial", doerr(base::Error::New("read tcp: i/o timeout"), true, false),
       "httpclient do: read tcp: i/o timeout", false, "unknown"},
      {"closed idle", doerr(base::Error::New("server closed idle connection"), true, false),
       "httpclient do: server closed idle connection", false, "closed_idle"},
      {"given type wins", doerr(refused, true, false, "net_address"),
       "httpclient do: dial: connection refused", false, "net_address"},
  };
  for (const Case& c : cases) {
    // Names the case in a failure, since all of them share the same expectations.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.want_text, c.err.Message());
    EXPECT_EQ(c.want_warning, observability::IsWarning(c.err));
    // Wrapping must not change the verdict: callers often add their own text around the error.
    EXPECT_EQ(c.want_warning, observability::IsWarning(base::Errorf("wrapped: {}", c.err)));
    // Asks the typed node itself, so the result does not depend on any search through wrappers.
    EXPECT_EQ(c.want_type, c.err.node()->Type());
  }
}

TEST(ErrorTest, HasStatusCodeLooksThroughWrapping) {
  const base::Error err = base::Errorf(
      "failed to fetch: {}", base::MakeError<HTTPError>("GET", "/r", 404, 1, true, false));
  // One matching code in the list is enough, and the wrapper around the HTTPError does not hide
  // it.
  EXPECT_TRUE(HasStatusCode(err, {400, 404}));
  EXPECT_FALSE(HasStatusCode(err, {400}));
  // The text "404" alone does not count; only a typed HTTPError carries a code.
  EXPECT_FALSE(HasStatusCode(base::Error::New("404"), {404}));
  EXPECT_FALSE(HasStatusCode(nullptr, {404}));
}

TEST(StatusTextTest, ReasonPhrases) {
  struct Case {
    int code;
    std::string_view want;
  };
  // Both ends of the table and the codes next to them are included, because a binary search goes
  // wrong most easily there. 306 and 509 fall into gaps, where the search stops at a neighbour
  // that must be rejected.
  const Case cases[] = {
      {100, "Continue"},  // the first of the table
      {103, "Early Hints"},
      {200, "OK"},
      {226, "IM Used"},
      {304, "Not Modified"},
      {308, "Permanent Redirect"},
      {404, "Not Found"},
      {418, "I'm a teapot"},
      {429, "Too Many Requests"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {511, "Network Authentication Required"},  // the last of the table
      // Codes without a phrase: gaps, the edges around the table, nonsense.
      {306, ""},
      {419, ""},
      {509, ""},
      {99, ""},
      {512, ""},
      {599, ""},
      {0, ""},
      {-1, ""},
      {1000, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(c.want, StatusText(c.code));
  }
}

TEST(ErrorTest, DoneRetryingMarksTheTypedErrorOnly) {
  const base::Error cause = base::Error::New("dial: connection refused");
  // The warning flag is set here so that the test can see it survive the rebuild.
  const base::Error http = base::MakeError<HTTPError>("GET", "/r/%s", 503, 3, false, true);
  // The given type differs from what the cause's text would yield (connection_refused), so losing
  // it in the rebuild would show.
  const base::Error doerr = base::MakeError<DoError>(cause, false, false, "net_address");

  // The wrapper is there to be dropped: the result must be the HTTPError node alone.
  const base::Error h = internal::DoneRetrying(base::Errorf("wrapped: {}", http));
  auto got_http = base::As<HTTPError>(h);
  ASSERT_NE(nullptr, got_http);
  EXPECT_EQ(got_http.get(), h.node());  // the typed error itself, without the wrapper
  EXPECT_TRUE(got_http->done_retrying());
  EXPECT_EQ("the response from GET /r/%s was 503 (Service Unavailable) (3 attempts)", Text(h));
  EXPECT_TRUE(got_http->warning());

  const base::Error d = internal::DoneRetrying(doerr);
  auto got_do = base::As<DoError>(d);
  ASSERT_NE(nullptr, got_do);
  EXPECT_TRUE(got_do->done_retrying());
  // The rebuilt node keeps the same cause, not a copy of its text.
  EXPECT_EQ(cause, got_do->cause());
  EXPECT_EQ("net_address", base::TypeOf(d));
  EXPECT_FALSE(observability::IsWarning(d));  // retrying went on before: it was a warning
  // The original still counts as a warning, which shows that marking built a new node and left
  // this one alone.
  EXPECT_TRUE(observability::IsWarning(doerr));

  // Already done: the same node comes back; other errors are not touched.
  EXPECT_EQ(d, internal::DoneRetrying(d));
  // An error of neither type, and null, must come back as they are.
  EXPECT_EQ(cause, internal::DoneRetrying(cause));
  EXPECT_EQ(nullptr, internal::DoneRetrying(nullptr));
}

}  // namespace
}  // namespace httpclient
