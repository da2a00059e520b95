/*
 * Checks the facade through its public functions, first against the default reporter and then
 * against a recording one whose metric calls fail. The span and reporter tests show which calls
 * reach a reporter, in what order, and that contexts come back usable. The remaining tests cover
 * fields merged along a chain of contexts, errors sorted by table into warnings and others, and
 * baggage parsed, extracted and injected. Contexts are never edited in place, so several tests
 * look at the earlier context again after deriving a new one.
 */
#include "observability/observability.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "observability/test_util.h"

namespace observability {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// Only the address serves as the context key, so the value 0 has no meaning.
const char kProbeKey = 0;

// A context carrying a value and fields, to check that spans leave both alone.
base::Context SampleContext() {
  // The value must be stored as a const std::string, because Probe casts the untyped pointer back
  // to exactly that type.
  base::Context ctx = base::Context::Background().WithValue(
      &kProbeKey, std::make_shared<const std::string>("probe"));
  return WithFields(ctx, {{"user.id", "42"}});
}

// Returns an empty string when the context has no probe value, so a lost value shows up as a
// failed comparison and not as a null dereference.
std::string Probe(const base::Context& ctx) {
  auto v = ctx.Value(&kProbeKey);
  return v ? *std::static_pointer_cast<const std::string>(v) : "";
}

TEST(SpanTest, DefaultSpanReturnsTheSameContextAndChangesNothing) {
  auto [parent, cancel] = base::WithCancel(SampleContext());
  const base::Error err = base::Errorf("run failed: {}", base::Error::New("exit status 2"));

  // The braces nest as SpanOptions, then its Fields, then one key and value pair.
  auto [ctx, finish] = StartSpan(parent, "testsuite: run_test_atoms", {{{"k", 1}}});
  SetSpanSampledIn(ctx);
  SetSpanAttribute(ctx, "com.tarnwick.info", Fields{{"test_count", 3}});
  finish(err);
  // Ending the span a second time, now with success, must be as harmless as the first call.
  finish(nullptr);

  EXPECT_EQ("probe", Probe(ctx));
  EXPECT_EQ(FieldsFrom(parent), FieldsFrom(ctx));
  EXPECT_EQ("run failed: exit status 2", err.Message());
  // Checked before cancel() runs, to show that ending a span does not cancel its context.
  EXPECT_FALSE(ctx.Done());
  cancel();  // the span's context is the parent itself, so it sees the cancellation
  EXPECT_EQ(base::kCanceled, ctx.Err());
}

TEST(ReporterTest, DefaultReporterIsSharedAndReturnsNoErrors) {
  const base::Context ctx = SampleContext();
  std::shared_ptr<Reporter> r = FromContext(ctx);
  // Equal pointers, not just equal behaviour: a context with fields and a bare one get the same
  // shared instance.
  EXPECT_EQ(r, FromContext(base::Context::Background()));
  EXPECT_EQ(r, NoopReporter());
  EXPECT_EQ(nullptr, r->Count(ctx, "c", 1, {}));
  EXPECT_EQ(nullptr, r->Incr(ctx, "c", {}));
  EXPECT_EQ(nullptr, r->Timing(ctx, "t", 1s, {}));
  EXPECT_EQ(nullptr, r->Gauge(ctx, "g", 0.5, {}));
  EXPECT_EQ(nullptr, r->Teardown(ctx));
}

TEST(ReporterTest, ModuleFunctionsForwardToTheContextsReporter) {
  // Its emitter fails: the module functions drop metric errors.
  auto reporter = std::make_shared<testing::RecordingReporter>(base::Error::New("emitter down"));
  const base::Context ctx = WithReporter(base::Context::Background(), reporter);
  // Adding fields derives a new context, which must still lead to the reporter attached further
  // up.
  EXPECT_EQ(reporter, FromContext(WithFields(ctx, {{"a", 1}})));

  auto [span_ctx, finish] = StartSpan(ctx, "strategies: discover", {{{"k", 1}, {"j", 2}}});
  // From here on span_ctx is passed, not ctx: the recorder finds the span through the context, and
  // with ctx the attributes would be logged but reach no span.
  SetSpanSampledIn(span_ctx);
  Count(span_ctx, "brambleworks.testsuite.run_discover", 1, {{"found_file_atom", true}});
  Incr(span_ctx, "brambleworks.impact.patch");
  Timing(span_ctx, "test_suite.strategy.selection.time_saved", 2ms);
  Gauge(span_ctx, "pool", 0.5);
  // The returned context is dropped because only the effect on the span matters here: user.a is
  // copied to it, while other has no matching prefix and is not.
  ExtractPropagation(span_ctx, {{"baggage", "user.a=1,other=2"}});
  finish(base::Error::New("bad"));

  // ElementsAre demands these lines in this order and no more. Maps print in key order, so j comes
  // before k although k was given first.
  EXPECT_THAT(reporter->calls(),
              ElementsAre("span strategies: discover map[j:2 k:1]", "attr meta.keep.span=true",
                          "count brambleworks.testsuite.run_discover 1 map[found_file_atom:true]",
                          "incr brambleworks.impact.patch map[]",
                          "timing test_suite.strategy.selection.time_saved 2ms map[]",
                          "gauge pool 0.5 map[]", "attrs map[user.a:1]",
                          "finish strategies: discover: bad"));
  // The attributes reached the span the context carried.
  const auto spans = reporter->spans();
  // ASSERT stops the test here, since spans[0] below would be out of bounds on an empty list.
  ASSERT_EQ(spans.size(), 1u);
  // The extra parentheses keep the commas inside the braces from being read as separators of macro
  // arguments.
  EXPECT_EQ(spans[0].attributes,
            (Fields{{"j", 2}, {"k", 1}, {"meta.keep.span", true}, {"user.a", "1"}}));
  EXPECT_TRUE(spans[0].finished);
  EXPECT_EQ(spans[0].err.Message(), "bad");
}

// ---- fields ------------------------------------------------------------------------------------

TEST(FieldsTest, WithFieldsMergesNewValuesWin) {
  const base::Context root = base::Context::Background();
  EXPECT_TRUE(FieldsFrom(root).empty());
  const base::Context a = WithFields(root, {{"a", 1}, {"b", 2}});
  // The new value for b also changes its type, from number to text, and c holds a nested map.
  const base::Context b = WithFields(a, {{"b", "two"}, {"c", Fields{{"n", 1.5}}}});
  // The parent still has b as 2, so the merge worked on a copy.
  EXPECT_EQ((Fields{{"a", 1}, {"b", 2}}), FieldsFrom(a));
  EXPECT_EQ((Fields{{"a", 1}, {"b", "two"}, {"c", Fields{{"n", 1.5}}}}), FieldsFrom(b));
  EXPECT_EQ(FieldsFrom(b), FieldsFrom(WithFields(b, {})));
}

// ---- classification ----------------------------------------------------------------------------

TEST(ClassificationTest, IsWarningAndReportAsWarning) {
  const base::Error plain = base::Error::New("boom");
  auto [cancelled, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  // A negative timeout puts the deadline in the past, so the context is expired at once and the
  // test need not wait.
  auto [expired, release] = base::WithTimeout(base::Context::Background(), -1s);
  release();
  // A typed error that declares itself a warning, as command failures do.
  const base::Error typed = base::NewWarningSentinel("'run' [3] exit status 2", "command");

  struct Case {
    std::string name;
    base::Error err;
    bool is_warning;
    bool report_as_warning;
  };
  // The last three rows tell the two functions apart: cancellation and deadlines are reported as
  // warnings but are not configuration problems, so only the second flag is true.
  const Case kCases[] = {
      {"null", nullptr, false, false},
      {"plain", plain, false, false},
      {"wrapped plain", base::Errorf("reading: {}", plain), false, false},
      {"WrapWarning", base::WrapWarning(plain), true, true},
      {"wrapped WrapWarning", base::Errorf("suite: {}", base::WrapWarning(plain)), true, true},
      {"joined with a warning", base::Join({plain, base::WrapWarning(plain)}), true, true},
      {"typed warning", typed, true, true},
      {"wrapped typed warning", base::Errorf("run: {}", typed), true, true},
      {"cancelled", cancelled.Err(), false, true},
      {"deadline exceeded", expired.Err(), false, true},
      {"wrapped cancellation", base::Errorf("request: {}", cancelled.Err()), false, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.is_warning, IsWarning(c.err));
    EXPECT_EQ(c.report_as_warning, ReportAsWarning(c.err));
  }
}

// ---- propagation -------------------------------------------------------------------------------

TEST(BaggageTest, Parse) {
  struct Case {
    std::string header;
    Baggage want;
  };
  // Spaces around keys, values and properties are trimmed. Values are decoded but properties are
  // not, so p2 keeps its %20. One bad property discards its whole member, as in "k=v;=x,a=1",
  // where only a survives.
  const Case kCases[] = {
      {"", {}},
      {" , ,", {}},
      {"user.id=42", {{"user.id", "42", {}}}},
      {" a = 1 ,\tb=2 ", {{"a", "1", {}}, {"b", "2", {}}}},
      {"k=", {{"k", "", {}}}},
      {"k=hello%20world%2c%3B%25", {{"k", "hello world,;%", {}}}},
      {"k=%C3%A9", {{"k", "\xC3\xA9", {}}}},
      {"k=v;p1; p2 = x%20y ;p3", {{"k", "v", {"p1", "p2=x%20y", "p3"}}}},
      {"a=1,a=2,b=3", {{"a", "2", {}}, {"b", "3", {}}}},
      // Malformed members are skipped, the rest is kept.
      {"a=1,noequals,b=2", {{"a", "1", {}}, {"b", "2", {}}}},
      {"=v,a=1", {{"a", "1", {}}}},
      {"bad key=v,a=1", {{"a", "1", {}}}},
      {"k=v v,a=1", {{"a", "1", {}}}},
      {"k=a\"b,a=1", {{"a", "1", {}}}},
      {"k=a\\b,a=1", {{"a", "1", {}}}},
      {"k=%zz,a=1", {{"a", "1", {}}}},
      {"k=%4,a=1", {{"a", "1", {}}}},
      {"k=%FF,a=1", {{"a", "1", {}}}},        // not UTF-8 once decoded
      {"k=%ED%A0%80,a=1", {{"a", "1", {}}}},  // a surrogate
      {"k=%C0%AF,a=1", {{"a", "1", {}}}},     // overlong
      {"k=v;=x,a=1", {{"a", "1", {}}}},
      {"k=v;;,a=1", {{"a", "1", {}}}},
      {"k=v;p=a b,a=1", {{"a", "1", {}}}},
      {"k=caf\xC3\xA9,a=1", {{"a", "1", {}}}},  // raw non-ASCII must be escaped
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.header);
    EXPECT_EQ(c.want, ParseBaggage(c.header));
  }
}

TEST(PropagationTest, ExtractCopiesUserAndTarnwickMembersIntoFields) {
  const base::Context ctx = WithFields(base::Context::Background(), {{"user.id", "old"}, {"k", 1}});
  // The two baggage headers differ in case but count as the same name, and both are read.
  Headers headers{
      {"Content-Type", "text/plain"},
      {"BAGGAGE", "user.id=42, com.tarnwick.job=build%201,other=x"},
      {"baggage", "com.tarnwickx=no,user=no,User.case=no,user.more=yes"},
  };
  // Prefixes match with their dot and by exact case, so com.tarnwickx, user and User.case stay out
  // of the fields.
  const base::Context got = ExtractPropagation(ctx, headers);
  EXPECT_EQ(
      (Fields{{"user.id", "42"}, {"com.tarnwick.job", "build 1"}, {"user.more", "yes"}, {"k", 1}}),
      FieldsFrom(got));
  // All members remain in the baggage whether or not they were copied: three from the first header
  // and four from the second.
  EXPECT_EQ(7u, BaggageFrom(got).size());
  EXPECT_EQ((Fields{{"user.id", "old"}, {"k", 1}}), FieldsFrom(ctx));
}

TEST(PropagationTest, ExtractWithoutBaggageLeavesTheContext) {
  const base::Context ctx = WithFields(base::Context::Background(), {{"k", 1}});
  // No headers, a baggage header whose only member lacks "=", and a trace parent alone must all
  // give the same result.
  for (const Headers& headers : {Headers{}, Headers{{"baggage", "not a member"}},
                                 Headers{{"traceparent",
                                          "00-0af7651916cd43dd8448eb211c80319c-"
                                          "b7ad6b7169203331-01"}}}) {
    const base::Context got = ExtractPropagation(ctx, headers);
    EXPECT_EQ((Fields{{"k", 1}}), FieldsFrom(got));
    EXPECT_TRUE(BaggageFrom(got).empty());
    Headers out;
    InjectPropagation(got, out);
    EXPECT_TRUE(out.empty());
  }
}

TEST(PropagationTest, InjectWritesOnlyExtractedBaggage) {
  Headers out{{"Authorization", "x"}};
  InjectPropagation(base::Context::Background(), out);
  EXPECT_EQ((Headers{{"Authorization", "x"}}), out);

  const base::Context ctx = ExtractPropagation(
      base::Context::Background(), {{"baggage", "user.id=a%20b%2C%25;p=1,other=%C3%A9"}});
  // The old entry is spelled "Baggage" to show that injection replaces it whatever its case. The
  // comparison below is exact, so the new name must be lower case.
  out = Headers{{"Baggage", "stale=1"}, {"Accept", "*/*"}};
  InjectPropagation(ctx, out);
  EXPECT_EQ((Headers{{"Accept", "*/*"}, {"baggage", "user.id=a%20b%2C%25;p=1,other=%C3%A9"}}), out);
  // What one side writes, the other reads back unchanged.
  EXPECT_EQ(BaggageFrom(ctx), ParseBaggage(out.find("baggage")->second));
}

}  // namespace
}  // namespace observability
