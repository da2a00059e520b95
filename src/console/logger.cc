/*
 * Connects a Logger to its Handler and keeps the process-wide default. Log filters by level and
 * Emit stamps the current time and hands a Record to the handler. SetDefault and Default exchange
 * whole Logger values under one mutex, so callers log through their own copy without holding it.
 */
#include "console/logger.h"

#include <cstdlib>
#include <mutex>

namespace console {

namespace {

struct DefaultLogger {
  std::mutex mu;
  // Must be initialised explicitly: Logger's default constructor calls Default, which would
  // re-enter GetDefault during its own initialisation.
  Logger logger;
};

DefaultLogger& GetDefault() {
  // Allocated once and not deleted, so the default still works in destructors of static objects at
  // exit.
  static DefaultLogger* d =
      new DefaultLogger{{},
                        NewLogger(std::make_shared<FdWriter>(1), std::make_shared<FdWriter>(2),
                                  false, ColourFromEnvironment())};
  return *d;
}

}  // namespace

Logger::Logger() : Logger(Default()) {}

void Logger::Log(Level level, std::string message, std::vector<Attribute> attrs) const {
  if (!handler_.Enabled(level)) return;
  Emit(level, std::move(message), std::move(attrs));
}

void Logger::Emit(Level level, std::string message, std::vector<Attribute> attrs) const {
  handler_.Handle(
      Record{std::chrono::system_clock::now(), level, std::move(message), std::move(attrs)});
}

Logger Logger::With(const std::vector<Attribute>& attrs) const {
  return Logger(out_, err_, handler_.WithAttrs(attrs));
}

Logger Logger::WithGroup(std::string_view name) const {
  return Logger(out_, err_, handler_.WithGroup(name));
}

Logger NewLogger(std::shared_ptr<Writer> out, std::shared_ptr<Writer> err, bool verbose,
                 bool colour) {
  // The handler gets copies of the pointers, since out and err are moved from afterwards.
  Handler handler(out, err, verbose ? Level::kDebug : Level::kInfo, colour);
  return Logger(std::move(out), std::move(err), std::move(handler));
}

bool ColourWanted(const char* no_color) { return no_color == nullptr || *no_color == '\0'; }

bool ColourFromEnvironment() { return ColourWanted(std::getenv("NO_COLOR")); }

void SetDefault(Logger logger) {
  DefaultLogger& d = GetDefault();
  std::lock_guard<std::mutex> lock(d.mu);
  d.logger = std::move(logger);
}

Logger Default() {
  DefaultLogger& d = GetDefault();
  std::lock_guard<std::mutex> lock(d.mu);
  return d.logger;
}

}  // namespace console
