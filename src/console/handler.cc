/*
 * Turns a log record into one console line and sends it to standard output or standard error. The
 * level first picks colour, arrow and writer; then the attributes are gathered into fields, and
 * last the line is put together and written. The handler's own level decides only on the timestamp
 * here, since filtering through Enabled is left to the caller.
 */
#include "console/handler.h"

#include <fmt/format.h>

#include <ctime>

namespace console {

namespace {

constexpr std::string_view kBlue = "\x1b[0;34m";
constexpr std::string_view kRed = "\x1b[0;31m";
constexpr std::string_view kReset = "\x1b[0m";

void AppendLocalTime(std::string& line, std::chrono::system_clock::time_point t) {
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  // floor, not truncation, so times before the epoch still get 0..999 milliseconds
  const auto secs = std::chrono::floor<seconds>(t);
  const auto millis = duration_cast<milliseconds>(t - secs).count();
  const std::time_t tt = std::chrono::system_clock::to_time_t(secs);
  std::tm tm{};
  // Fills a local buffer, so concurrent calls do not share the static result that localtime would
  // use.
  localtime_r(&tt, &tm);
  fmt::format_to(std::back_inserter(line), "{:02}:{:02}:{:02}.{:03} ", tm.tm_hour, tm.tm_min,
                 tm.tm_sec, millis);
}

}  // namespace

void Handler::Handle(const Record& record) const {
  std::string_view colour;
  std::string_view arrow;
  Writer* writer = nullptr;
  switch (record.level) {
    case Level::kInfo:
      colour = kBlue, arrow = "==>", writer = stdout_.get();
      break;
    case Level::kDebug:
      colour = kBlue, arrow = "-->", writer = stdout_.get();
      break;
    case Level::kWarn:
      colour = kRed, arrow = "-->", writer = stdout_.get();
      break;
    case Level::kError:
      colour = kRed, arrow = "==>", writer = stderr_.get();
      break;
  }
  if (writer == nullptr) return;

  const CommandCounter* counter = nullptr;
  std::string fields;
  for (const Attribute& attr : record.attrs) {
    if (attr.empty()) break;
    if (attr.key == "attr") {
      if (const Attr* a = attr.value.Get<Attr>()) counter = &a->command_counter;
      // Whatever follows "attr" is dropped, even when its value is no Attr.
      break;
    }
    if (!fields.empty()) fields.push_back(' ');
    fields.append(attr.key).push_back('=');
    fields.append(attr.value.String());
  }

  std::string line;
  line.reserve(32 + record.message.size() + fields.size());
  // A handler level of kDebug (-4) adds the time; -3 does not.
  if (static_cast<int>(level_) < -3) AppendLocalTime(line, record.time);
  if (colour_) line.append(colour);
  // Both can be null: the pointer without an "attr" attribute, the cell before the first command.
  if (counter != nullptr && *counter) fmt::format_to(std::back_inserter(line), "[{}]", **counter);
  line.append(arrow);
  if (colour_) line.append(kReset);
  line.push_back(' ');
  line.append(record.message);
  if (!fields.empty()) line.append(": ").append(fields);
  line.push_back('\n');
  writer->Write(line);
}

Handler Handler::WithAttrs(const std::vector<Attribute>& /*attrs*/) const { return *this; }

Handler Handler::WithGroup(std::string_view /*name*/) const { return *this; }

}  // namespace console
