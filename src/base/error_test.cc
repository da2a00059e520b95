/*
 * Tests the error chain and Result from the caller's side, using two local node kinds and a few
 * sentinels. Chains are built by wrapping and joining, then queried by identity, node kind and
 * type label, which shows that searches see through the wrapping and that text alone makes no
 * match. The Result tests cover passing errors on through the macros, then run each misuse in a
 * death test, since a misuse ends the process.
 */
#include "base/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>

namespace base {
namespace {

const Error kSentinel = Error::New("sentinel");
const Error kOther = Error::New("other");

class FieldError : public ErrorNode {
 public:
  FieldError(std::string field, Error cause)
      : ErrorNode("", {std::move(cause)}), field_(std::move(field)) {}
  // Computed on each call from the field and the cause, while the stored base message stays empty.
  // front() relies on the constructor having stored exactly one cause.
  std::string Message() const override {
    return "field " + field_ + ": " + causes().front().Message();
  }
  const std::string& field() const { return field_; }

 private:
  std::string field_;
};

// Has no causes, so Is can find kOther here only through Matches, never by walking the chain.
class MatchesOther : public ErrorNode {
 public:
  MatchesOther() : ErrorNode("matches other", {}, "custom") {}
  bool Matches(const Error& target) const override { return target == kOther; }
};

TEST(ErrorTest, NullIsSuccess) {
  Error ok;
  EXPECT_TRUE(ok.ok());
  EXPECT_FALSE(ok);
  EXPECT_EQ(ok.Message(), "");
  EXPECT_TRUE(Is(ok, nullptr));
  EXPECT_FALSE(Is(ok, kSentinel));
  EXPECT_EQ(As<FieldError>(ok), nullptr);
  EXPECT_EQ(fmt::format("{}", ok), "<nil>");
}

TEST(ErrorTest, ErrorfWrapsEveryErrorArgument) {
  Error inner = MakeError<FieldError>("name", kSentinel);
  Error outer = Errorf("reading {}: {}", "suite.yml", inner);
  EXPECT_EQ(outer.Message(), "reading suite.yml: field name: sentinel");
  EXPECT_TRUE(Is(outer, kSentinel));
  EXPECT_TRUE(Is(outer, inner));
  EXPECT_FALSE(Is(outer, kOther));
  auto field = As<FieldError>(outer);
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->field(), "name");

  // Two causes (Go's "%w: %w"): both are found.
  Error both = Errorf("{}: {}", kOther, outer);
  EXPECT_EQ(both.Message(), "other: reading suite.yml: field name: sentinel");
  EXPECT_TRUE(Is(both, kOther));
  // The first cause, kOther, is a leaf without a match, so the search moves on to outer and
  // reaches kSentinel through inner.
  EXPECT_TRUE(Is(both, kSentinel));

  // Printing the text without wrapping.
  Error flat = Errorf("context: {}", inner.Message());
  // Only a string was passed to Errorf, so there is no cause to find even though the text looks
  // the same.
  EXPECT_FALSE(Is(flat, kSentinel));
}

TEST(ErrorTest, JoinDropsNullsAndJoinsWithLineFeeds) {
  EXPECT_TRUE(Join({}).ok());
  EXPECT_TRUE(Join({nullptr, nullptr}).ok());
  Error joined = Join({kSentinel, nullptr, Errorf("b: {}", kOther)});
  EXPECT_EQ(joined.Message(), "sentinel\nb: other");
  EXPECT_TRUE(Is(joined, kSentinel));
  EXPECT_TRUE(Is(joined, kOther));
  // Counts direct causes: kSentinel and the "b" wrapper. kOther lies one level further down, under
  // that wrapper.
  EXPECT_EQ(joined.Causes().size(), 2u);
}

TEST(ErrorTest, AsIsDepthFirst) {
  // The first FieldError in depth-first order is the one under the first cause.
  Error deep = Errorf("x: {}", MakeError<FieldError>("first", kSentinel));
  Error shallow = MakeError<FieldError>("second", kOther);
  Error joined = Join({deep, shallow});
  // "second" is only one level below joined and "first" is two, so a breadth-first search would
  // give "second" instead.
  EXPECT_EQ(As<FieldError>(joined)->field(), "first");
}

TEST(ErrorTest, MatchesAndTypeLabels) {
  Error custom = MakeError<MatchesOther>();
  Error wrapped = Errorf("outer: {}", custom);
  EXPECT_TRUE(Is(wrapped, kOther));
  // The wrapper's own label is empty, so the search continues down to the custom node.
  EXPECT_EQ(TypeOf(wrapped), "custom");
  EXPECT_EQ(TypeOf(kSentinel), "");

  Error typed = WithType(Errorf("run: {}", kSentinel), "command");
  EXPECT_EQ(typed.Message(), "run: sentinel");
  EXPECT_EQ(TypeOf(typed), "command");
  EXPECT_TRUE(Is(typed, kSentinel));
}

TEST(ErrorTest, WrapWarningKeepsMessageAndChain) {
  EXPECT_TRUE(WrapWarning(nullptr).ok());
  Error inner = MakeError<FieldError>("f", kSentinel);
  Error warn = WrapWarning(inner);
  EXPECT_EQ(warn.Message(), inner.Message());
  EXPECT_TRUE(Is(warn, kWarning));
  EXPECT_TRUE(Is(warn, kSentinel));
  EXPECT_TRUE(Is(warn, inner));
  EXPECT_NE(As<FieldError>(warn), nullptr);
  // Wrapping adds new nodes around inner and leaves inner itself without the warning mark.
  EXPECT_FALSE(Is(inner, kWarning));
  // The marker comes first in the chain and has an empty message.
  ASSERT_EQ(warn.Causes().size(), 2u);
  EXPECT_EQ(warn.Causes()[0].Message(), "");
  EXPECT_TRUE(Is(warn.Causes()[0], kWarning));
}

// Built during static initialisation, as the sentinels of other files are.
const Error kCommandWarning = NewWarningSentinel("command failed", "command");

TEST(ErrorTest, WarningSentinelIsAWarningThroughAnyWrapping) {
  const Error untyped = NewWarningSentinel("not found");
  const Error same_text = NewWarningSentinel("not found");
  struct Case {
    const char* name;
    Error err;
    Error sentinel;
    std::string message;
    std::string type;
  };
  // In the joined row the first cause is neither a warning nor labelled, so both searches have to
  // go past it to reach the second.
  const Case kCases[] = {
      {"typed", kCommandWarning, kCommandWarning, "command failed", "command"},
      {"untyped", untyped, untyped, "not found", ""},
      {"wrapped", Errorf("run: {}", kCommandWarning), kCommandWarning, "run: command failed",
       "command"},
      {"joined", Join({kSentinel, untyped}), untyped, "sentinel\nnot found", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.err.Message(), c.message);
    EXPECT_TRUE(Is(c.err, kWarning));
    EXPECT_TRUE(Is(c.err, c.sentinel));
    EXPECT_EQ(TypeOf(c.err), c.type);
  }
  // Sentinels compare by identity, not by text.
  EXPECT_FALSE(Is(untyped, same_text));
  // Both are warnings, yet neither stands for the other: Matches answers for kWarning alone.
  EXPECT_FALSE(Is(kCommandWarning, untyped));
  // With no causes present, the warning checks above can only have succeeded through Matches.
  EXPECT_TRUE(untyped.Causes().empty());
}

TEST(ErrorTest, ErrnoErrorMapsCommonCases) {
  struct Case {
    int errnum;
    // A pointer, so that null can mean that the errno value gets no sentinel, as with EIO.
    const Error* sentinel;
    const char* text;
  };
  const Case cases[] = {
      {ENOENT, &kErrNotExist, "open a: no such file or directory"},
      {EACCES, &kErrPermission, "open a: permission denied"},
      {EEXIST, &kErrExist, "open a: file exists"},
      {EIO, nullptr, "open a: input/output error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Error err = ErrnoError("open a", c.errnum);
    EXPECT_EQ(err.Message(), c.text);
    if (c.sentinel) {
      EXPECT_TRUE(Is(err, *c.sentinel));
    }
    EXPECT_EQ(As<ErrnoNode>(err)->errnum(), c.errnum);
  }
}

// Both returns convert implicitly to Result<int>: an Error becomes a failure, an int a success.
Result<int> Half(int v) {
  if (v % 2 != 0) return Errorf("{} is odd", v);
  return v / 2;
}

Error Quarter(int v, int* out) {
  // The macro expands to several statements, so it cannot be the body of an if without braces. Its
  // temporary is named after the line number, so two uses on one line would clash.
  TT_ASSIGN_OR_RETURN(int half, Half(v));
  // The target may be any assignable expression, not just a declaration. It is written only on
  // success, so a failure leaves *out as it was.
  TT_ASSIGN_OR_RETURN(*out, Half(half));
  return nullptr;
}

TEST(ResultTest, ValueOrErrorAndMacros) {
  int out = 0;
  EXPECT_TRUE(Quarter(8, &out).ok());
  EXPECT_EQ(out, 2);
  // Half(6) gives 3, and the second step fails on that, so the message names 3 and not 6.
  EXPECT_EQ(Quarter(6, &out).Message(), "3 is odd");
  Result<std::string> s = std::string("x");
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(*s, "x");
}

TEST(ResultTest, MisuseStopsTheProgram) {
  // In this style the child process runs the test binary anew up to the death statement, instead
  // of carrying on from a bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    // Stored as a callable so that the fatal statement runs only inside EXPECT_DEATH, not while
    // the table is built.
    std::function<void()> misuse;
    const char* message;  // a regular expression for stderr
  };
  const Error null_error;
  const Case cases[] = {
      {"from a null error", [&] { Result<int> r(null_error); },
       "^fatal: base::Result built from a null base::Error\n"},
      {"from nullptr", [] { Result<std::string> r = Error(nullptr); },
       "^fatal: base::Result built from a null base::Error\n"},
      {"value() of a failure", [] { (void)Half(3).value(); },
       "^fatal: value of a failed base::Result: 3 is odd\n"},
      {"* of a failure", [] { (void)*Half(5); },
       "^fatal: value of a failed base::Result: 5 is odd\n"},
      {"-> of a failure",
       [] {
         // The const object selects the const operator->, which must stop the program just as the
         // non-const one does.
         const Result<std::string> r = Error::New("no text");
         (void)r->size();
       },
       "^fatal: value of a failed base::Result: no text\n"},
      {"value() of a moved failure",
       [] {
         int v = std::move(Half(7)).value();
         (void)v;
       },
       "^fatal: value of a failed base::Result: 7 is odd\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Passes only if the child dies and its stderr matches the pattern, so a crash without the
    // expected text still fails.
    EXPECT_DEATH(c.misuse(), c.message);
  }
}

}  // namespace
}  // namespace base
