// The event stream that `go test -json` writes, read line by line as it grows: shown on the
// console as plain `go test` shows a run (failed tests with their output, one line per package),
// and made into a JUnit report with one case per test, so that each test has a result of its own.
//
//   gotest::EventStream events;
//   for each line: out.Write(events.Feed(line));
//   out.Write(events.Finish());
//   events.WriteJUnit(sink);
//
// Lines that are not events (go writes "FAIL <package> [build failed]" as plain text) are shown
// as they are. A test or package that never ended (the test binary crashed or was stopped) counts
// as failed, and so does a package that failed without a failed test (a build failure, a panic
// outside any test, TestMain): it gets a case named "TestMain", so a failure never goes unseen.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "xml/writer.h"

namespace gotest {

// The name of the case that stands for a package's own failure.
inline constexpr std::string_view kPackageCase = "TestMain";

class EventStream {
 public:
  EventStream();
  ~EventStream();
  EventStream(const EventStream&) = delete;
  EventStream& operator=(const EventStream&) = delete;

  // One line of the stream, without its line end. Returns what to show now: whole lines, each
  // ending with a line feed; often nothing.
  std::string Feed(std::string_view line);

  // The stream has ended: what never ended is failed. Returns what is left to show.
  std::string Finish();

  // The JUnit report of the tests seen so far: a testsuite per package (name = import path), a
  // testcase per test and subtest (classname = import path), with a failure or skipped element
  // whose message is the first line the test wrote and whose text is all it wrote.
  base::Error WriteJUnit(xml::Sink& sink) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace gotest
