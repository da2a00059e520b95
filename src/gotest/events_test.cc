/*
 * Drives EventStream through its whole life and checks both results, the console text and the
 * JUnit report. FeedAll is the common path: it splits a stream into lines, feeds them in order,
 * finishes the stream, writes the report and returns both texts in a Fed. Two tests compare one
 * long stream with the exact console text and the exact XML. The third runs a table of short
 * streams, where the console text is compared whole but only the failure messages are taken from
 * the report.
 */
#include "gotest/events.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/strings.h"

namespace gotest {
namespace {

// What `go test -json` (go 1.19) wrote for four packages: a (a pass, a skip, a failed subtest),
// b (a panic), c (a build failure, which go reports as plain text), e (passes) and d (no test
// files).
constexpr std::string_view kStream = R"({"Time":"2026-12-16T12:19:50.906607347Z","Action":"run","Package":"example.com/m/b","Test":"TestPanic"}
{"Time":"2026-12-16T12:19:50.906824927Z","Action":"output","Package":"example.com/m/b","Test":"TestPanic","Output":"=== RUN   TestPanic\n"}
{"Time":"2026-12-16T12:19:50.90721861Z","Action":"output","Package":"example.com/m/b","Test":"TestPanic","Output":"--- FAIL: TestPanic (0.00s)\n"}
{"Time":"2026-12-16T12:19:50.909794249Z","Action":"output","Package":"example.com/m/b","Test":"TestPanic","Output":"panic: assignment to entry in nil map [recovered]\n"}
{"Time":"2026-12-16T12:19:50.909949122Z","Action":"output","Package":"example.com/m/b","Test":"TestPanic","Output":"\tpanic: assignment to entry in nil map\n"}
{"Time":"2026-12-16T12:19:50.910459905Z","Action":"output","Package":"example.com/m/b","Test":"TestPanic","Output":"\t/tmp/gomod/b/b_test.go:5 +0x2e\n"}
{"Time":"2026-12-16T12:19:50.911546195Z","Action":"fail","Package":"example.com/m/b","Test":"TestPanic","Elapsed":0}
{"Time":"2026-12-16T12:19:50.911600417Z","Action":"output","Package":"example.com/m/b","Output":"FAIL\texample.com/m/b\t0.014s\n"}
{"Time":"2026-12-16T12:19:50.911608172Z","Action":"fail","Package":"example.com/m/b","Elapsed":0.014}
{"Time":"2026-12-16T12:19:50.913497356Z","Action":"run","Package":"example.com/m/a","Test":"TestOK"}
{"Time":"2026-12-16T12:19:50.91357891Z","Action":"output","Package":"example.com/m/a","Test":"TestOK","Output":"=== RUN   TestOK\n"}
{"Time":"2026-12-16T12:19:50.91381709Z","Action":"output","Package":"example.com/m/a","Test":"TestOK","Output":"    a_test.go:5: quiet\n"}
{"Time":"2026-12-16T12:19:50.913966541Z","Action":"output","Package":"example.com/m/a","Test":"TestOK","Output":"--- PASS: TestOK (0.00s)\n"}
{"Time":"2026-12-16T12:19:50.914161268Z","Action":"pass","Package":"example.com/m/a","Test":"TestOK","Elapsed":0.25}
{"Time":"2026-12-16T12:19:50.914173562Z","Action":"run","Package":"example.com/m/a","Test":"TestSkip"}
{"Time":"2026-12-16T12:19:50.914179834Z","Action":"output","Package":"example.com/m/a","Test":"TestSkip","Output":"=== RUN   TestSkip\n"}
{"Time":"2026-12-16T12:19:50.914391202Z","Action":"output","Package":"example.com/m/a","Test":"TestSkip","Output":"    a_test.go:6: not today\n"}
{"Time":"2026-12-16T12:19:50.914704413Z","Action":"output","Package":"example.com/m/a","Test":"TestSkip","Output":"--- SKIP: TestSkip (0.00s)\n"}
{"Time":"2026-12-16T12:19:50.914924909Z","Action":"skip","Package":"example.com/m/a","Test":"TestSkip","Elapsed":0}
{"Time":"2026-12-16T12:19:50.914937092Z","Action":"run","Package":"example.com/m/a","Test":"TestSub"}
{"Time":"2026-12-16T12:19:50.915304636Z","Action":"output","Package":"example.com/m/a","Test":"TestSub","Output":"=== RUN   TestSub\n"}
{"Time":"2026-12-16T12:19:50.915427468Z","Action":"run","Package":"example.com/m/a","Test":"TestSub/good"}
{"Time":"2026-12-16T12:19:50.91544985Z","Action":"output","Package":"example.com/m/a","Test":"TestSub/good","Output":"=== RUN   TestSub/good\n"}
{"Time":"2026-12-16T12:19:50.915806383Z","Action":"run","Package":"example.com/m/a","Test":"TestSub/bad"}
{"Time":"2026-12-16T12:19:50.915819828Z","Action":"output","Package":"example.com/m/a","Test":"TestSub/bad","Output":"=== RUN   TestSub/bad\n"}
{"Time":"2026-12-16T12:19:50.915826781Z","Action":"output","Package":"example.com/m/a","Test":"TestSub/bad","Output":"    a_test.go:9: want 1, got 2\n"}
{"Time":"2026-12-16T12:19:50.915833063Z","Action":"output","Package":"example.com/m/a","Test":"TestSub/bad","Output":"        second line\n"}
{"Time":"2026-12-16T12:19:50.915840517Z","Action":"output","Package":"example.com/m/a","Test":"TestSub","Output":"--- FAIL: TestSub (0.00s)\n"}
{"Time":"2026-12-16T12:19:50.916063929Z","Action":"output","Package":"example.com/m/a","Test":"TestSub/good","Output":"    --- PASS: TestSub/good (0.00s)\n"}
{"Time":"2026-12-16T12:19:50.916079879Z","Action":"pass","Package":"example.com/m/a","Test":"TestSub/good","Elapsed":0}
{"Time":"2026-12-16T12:19:50.916086641Z","Action":"output","Package":"example.com/m/a","Test":"TestSub/bad","Output":"    --- FAIL: TestSub/bad (0.00s)\n"}
{"Time":"2026-12-16T12:19:50.916100146Z","Action":"fail","Package":"example.com/m/a","Test":"TestSub/bad","Elapsed":0}
{"Time":"2026-12-16T12:19:50.916105547Z","Action":"fail","Package":"example.com/m/a","Test":"TestSub","Elapsed":0}
{"Time":"2026-12-16T12:19:50.916110907Z","Action":"output","Package":"example.com/m/a","Output":"FAIL\n"}
{"Time":"2026-12-16T12:19:50.917788763Z","Action":"output","Package":"example.com/m/a","Output":"FAIL\texample.com/m/a\t0.024s\n"}
{"Time":"2026-12-16T12:19:50.917864255Z","Action":"fail","Package":"example.com/m/a","Elapsed":0.024}
FAIL	example.com/m/c [build failed]
{"Time":"2026-12-16T12:19:50.93Z","Action":"run","Package":"example.com/m/e","Test":"TestE"}
{"Time":"2026-12-16T12:19:50.93Z","Action":"output","Package":"example.com/m/e","Test":"TestE","Output":"=== RUN   TestE\n"}
{"Time":"2026-12-16T12:19:50.93Z","Action":"output","Package":"example.com/m/e","Test":"TestE","Output":"--- PASS: TestE (0.00s)\n"}
{"Time":"2026-12-16T12:19:50.93Z","Action":"pass","Package":"example.com/m/e","Test":"TestE","Elapsed":0}
{"Time":"2026-12-16T12:19:50.93Z","Action":"output","Package":"example.com/m/e","Output":"PASS\n"}
{"Time":"2026-12-16T12:19:50.93Z","Action":"output","Package":"example.com/m/e","Output":"ok  \texample.com/m/e\t0.004s\n"}
{"Time":"2026-12-16T12:19:50.93Z","Action":"pass","Package":"example.com/m/e","Elapsed":0.004}
{"Time":"2026-12-16T12:19:50.946701461Z","Action":"output","Package":"example.com/m/d","Output":"?   \texample.com/m/d\t[no test files]\n"}
{"Time":"2026-12-16T12:19:50.946734253Z","Action":"skip","Package":"example.com/m/d","Elapsed":0}
)";

struct Fed {
  std::string shown;
  std::string report;
};

// Each call has an EventStream of its own, so the table's streams can all use package p without
// mixing their results. Finish comes before WriteJUnit because it is what fails the tests and
// packages that never ended, and the report has to hold those failures.
Fed FeedAll(std::string_view stream) {
  EventStream events;
  Fed fed;
  // Only real line ends split the stream. A line feed inside an Output value is written in JSON as
  // a backslash and an n, which the raw strings keep as two characters, so such an event stays on
  // one line.
  std::vector<std::string> lines = base::Split(stream, "\n");
  // Without this, a stream ending in a line feed would feed one more, empty line. Some of the
  // table's streams have no last line end and lose nothing here.
  if (!lines.empty() && lines.back().empty()) lines.pop_back();  // the stream's last line end
  for (const std::string& line : lines) fed.shown += events.Feed(line);
  fed.shown += events.Finish();
  xml::StringSink sink(&fed.report);
  // EXPECT, not ASSERT, because a fatal assertion returns void and cannot be used in a function
  // that returns Fed.
  EXPECT_TRUE(events.WriteJUnit(sink).ok());
  return fed;
}

// The console shows what plain `go test` shows: failed tests with their output (status line
// first, subtests indented under their parent), one line per package.
TEST(EventStreamTest, ShowsTheRunAsPlainGoTest) {
  // In package a, the passed TestOK and TestSub/good and the skipped TestSkip leave no trace, and
  // the "=== RUN" lines are dropped. TestSub/bad wrote its message before its "--- FAIL" line, yet
  // the status line comes first here, and the message moves from 4 to 8 spaces to sit under it.
  // Package e's bare "PASS" is dropped because the package passed, while package a's bare "FAIL"
  // stays.
  EXPECT_EQ(FeedAll(kStream).shown,
            "--- FAIL: TestPanic (0.00s)\n"
            "panic: assignment to entry in nil map [recovered]\n"
            "\tpanic: assignment to entry in nil map\n"
            "\t/tmp/gomod/b/b_test.go:5 +0x2e\n"
            "FAIL\texample.com/m/b\t0.014s\n"
            "--- FAIL: TestSub (0.00s)\n"
            "    --- FAIL: TestSub/bad (0.00s)\n"
            "        a_test.go:9: want 1, got 2\n"
            "            second line\n"
            "FAIL\n"
            "FAIL\texample.com/m/a\t0.024s\n"
            "FAIL\texample.com/m/c [build failed]\n"
            "ok  \texample.com/m/e\t0.004s\n"
            "?   \texample.com/m/d\t[no test files]\n");
}

// Suites stand in the order in which the packages first appear (b, a, c, e, d), and cases in the
// order in which the tests started, so TestSub precedes its subtests although it ends after them.
// Package d did not fail and has no tests, so its suite is empty. Package c is known only from a
// plain text line without a Time, so its suite has no timestamp.
TEST(EventStreamTest, ReportHasACasePerTestAndPackageFailures) {
  // The totals are sums over the suites: tests 1+5+1+1+0 = 8, failures 1+2+1 = 4 (a failed subtest
  // and its parent both count), time 0.014+0.024+0.004 = 0.042. A suite's time is its package's
  // Elapsed, not the sum of its cases: TestOK has 0.250 in a suite of 0.024. A message passes over
  // the status line and loses its indentation; the element's text keeps both, without the
  // console's extra 4 spaces. TestSub wrote nothing but its status line, so its message names the
  // failed subtest.
  EXPECT_EQ(FeedAll(kStream).report,
            R"(<?xml version="1.0" encoding="UTF-8"?>
<testsuites tests="8" failures="4" errors="0" skipped="1" time="0.042">
	<testsuite name="example.com/m/b" tests="1" failures="1" errors="0" skipped="0" time="0.014" timestamp="2026-12-16T12:19:50">
		<testcase classname="example.com/m/b" name="TestPanic" time="0.000">
			<failure message="panic: assignment to entry in nil map [recovered]">--- FAIL: TestPanic (0.00s)
panic: assignment to entry in nil map [recovered]
&#x9;panic: assignment to entry in nil map
&#x9;/tmp/gomod/b/b_test.go:5 +0x2e
</failure>
		</testcase>
	</testsuite>
	<testsuite name="example.com/m/a" tests="5" failures="2" errors="0" skipped="1" time="0.024" timestamp="2026-12-16T12:19:50">
		<testcase classname="example.com/m/a" name="TestOK" time="0.250"></testcase>
		<testcase classname="example.com/m/a" name="TestSkip" time="0.000">
			<skipped message="a_test.go:6: not today">--- SKIP: TestSkip (0.00s)
    a_test.go:6: not today
</skipped>
		</testcase>
		<testcase classname="example.com/m/a" name="TestSub" time="0.000">
			<failure message="subtest TestSub/bad failed">--- FAIL: TestSub (0.00s)
</failure>
		</testcase>
		<testcase classname="example.com/m/a" name="TestSub/good" time="0.000"></testcase>
		<testcase classname="example.com/m/a" name="TestSub/bad" time="0.000">
			<failure message="a_test.go:9: want 1, got 2">    --- FAIL: TestSub/bad (0.00s)
    a_test.go:9: want 1, got 2
        second line
</failure>
		</testcase>
	</testsuite>
	<testsuite name="example.com/m/c" tests="1" failures="1" errors="0" skipped="0" time="0.000">
		<testcase classname="example.com/m/c" name="TestMain" time="0.000">
			<failure message="build failed"></failure>
		</testcase>
	</testsuite>
	<testsuite name="example.com/m/e" tests="1" failures="0" errors="0" skipped="0" time="0.004" timestamp="2026-12-16T12:19:50">
		<testcase classname="example.com/m/e" name="TestE" time="0.000"></testcase>
	</testsuite>
	<testsuite name="example.com/m/d" tests="0" failures="0" errors="0" skipped="0" time="0.000" timestamp="2026-12-16T12:19:50"></testsuite>
</testsuites>
)");
}

// A test binary that crashed or was stopped leaves tests and packages without an end: they fail,
// and a package with no failed test of its own gets a case that says why.
TEST(EventStreamTest, WhatNeverEndedFails) {
  struct Case {
    const char* name;
    std::string stream;
    std::string shown;
    std::vector<std::string> messages;  // of the failure elements, in order
  };
  // The first stream has neither a status line nor a line feed after its output, so the expected
  // text has both added. Its single message shows that a failed test already stands for package p,
  // which gets no case of its own. In the second the only test passed, so the missing end of p
  // needs its own failure, and "PASS" is shown because p did not pass. The third takes its message
  // from the package's first output line. The fourth expects no failure: the plain line is only
  // shown, and a pass without Elapsed still ends p.
  const Case cases[] = {
      {"a test that was running",
       R"({"Action":"run","Package":"p","Test":"TestSlow"}
{"Action":"output","Package":"p","Test":"TestSlow","Output":"=== RUN   TestSlow\n"}
{"Action":"output","Package":"p","Test":"TestSlow","Output":"    slow_test.go:3: waiting"})",
       "--- FAIL: TestSlow (0.00s)\n    slow_test.go:3: waiting\n",
       {"test did not finish"}},
      {"a package that passed its tests but never ended",
       R"({"Action":"run","Package":"p","Test":"TestA"}
{"Action":"pass","Package":"p","Test":"TestA","Elapsed":0.5}
{"Action":"output","Package":"p","Output":"PASS\n"})",
       "PASS\n", {"package p did not finish"}},
      {"a package that failed outside any test",
       R"({"Action":"output","Package":"p","Output":"panic: init failed\n"}
{"Action":"output","Package":"p","Output":"FAIL\tp\t0.01s\n"}
{"Action":"fail","Package":"p","Elapsed":0.01})",
       "panic: init failed\nFAIL\tp\t0.01s\n", {"panic: init failed"}},
      {"a line that is not an event",
       "go: downloading example.com/x v1.0.0\n{\"Action\":\"output\",\"Package\":\"p\",\"Output\":\"ok  \\tp\\t0.01s\\n\"}\n{\"Action\":\"pass\",\"Package\":\"p\"}\n",
       "go: downloading example.com/x v1.0.0\nok  \tp\t0.01s\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fed fed = FeedAll(c.stream);
    EXPECT_EQ(fed.shown, c.shown);
    std::vector<std::string> messages;
    // The number 18 is the length of the searched text, so at moves to the first character of the
    // message, and the next search starts beyond the element just found. The loop ends when find
    // gives npos.
    for (size_t at = 0; (at = fed.report.find("<failure message=\"", at)) != std::string::npos;) {
      at += 18;
      // A message ends at the next double quote, as XML allows no bare one inside a value quoted
      // that way. Escapes are not decoded, so an expected message with an ampersand would have to
      // be written escaped.
      messages.push_back(fed.report.substr(at, fed.report.find('"', at) - at));
    }
    EXPECT_EQ(messages, c.messages) << fed.report;
  }
}

}  // namespace
}  // namespace gotest
