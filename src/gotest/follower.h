// What the program does with a `go test -json` event stream that a run command writes to a file:
// shows it on the console while the command runs, then makes it into the run's JUnit report.
#pragma once

#include <string>

#include "base/error.h"
#include "console/writer.h"
#include "gotest/events.h"
#include "gotest/tail.h"

namespace gotest {

class Follower {
 public:
  // Starts following events_path (before the command starts), making its directory; shows the
  // events on out.
  Follower(std::string events_path, console::Writer& out);

  // After the command: stops following, shows what is left and writes the JUnit report of every
  // event to junit_path, replacing the file whole. Fails with the write's error.
  base::Error Finish(const std::string& junit_path);

 private:
  console::Writer& out_;
  EventStream events_;
  Tail tail_;
};

}  // namespace gotest
