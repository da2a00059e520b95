// The console line format: one coloured, arrow-prefixed line per log record.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "console/attribute.h"
#include "console/writer.h"

namespace console {

// The four standard levels. Other values are valid levels too (they compare as plain integers)
// but the handler prints nothing for them.
enum class Level : int { kDebug = -4, kInfo = 0, kWarn = 4, kError = 8 };

struct Record {
  std::chrono::system_clock::time_point time;
  Level level = Level::kInfo;
  std::string message;
  std::vector<Attribute> attrs;
};

// Formats records as console lines:
//
//   [HH:MM:SS.mmm ]ESC[0;34m[[N]]==>ESC[0m message[: k=v k=v]
//
// The timestamp (local time) appears only when the handler's level is below -3 (verbose mode);
// [N] is the command counter of an "attr" attribute. Info and debug are blue with "==>" and
// "-->", warnings red "-->", errors red "==>"; errors go to stderr, the others to stdout. Without
// colour the two escape sequences are left out and the rest of the line is the same. Each line
// is written with a single Write call. Immutable, so it may be used from any thread.
class Handler {
 public:
  Handler(std::shared_ptr<Writer> stdout_writer, std::shared_ptr<Writer> stderr_writer, Level level,
          bool colour = true)
      : stdout_(std::move(stdout_writer)),
        stderr_(std::move(stderr_writer)),
        level_(level),
        colour_(colour) {}

  // True when level is at least the handler's level.
  bool Enabled(Level level) const { return static_cast<int>(level) >= static_cast<int>(level_); }

  // Writes the record's line; does not check Enabled. Never fails.
  void Handle(const Record& record) const;

  // Both return a handler equal to this one: attributes and groups are dropped, so derived
  // loggers print exactly like the logger they came from.
  Handler WithAttrs(const std::vector<Attribute>& attrs) const;
  Handler WithGroup(std::string_view name) const;

  Level level() const { return level_; }
  bool colour() const { return colour_; }

 private:
  std::shared_ptr<Writer> stdout_;
  std::shared_ptr<Writer> stderr_;
  Level level_;
  bool colour_;
};

}  // namespace console
