// The console logger every component holds a copy of.
//
//   console::Logger log = console::NewLogger(out, err, verbose);
//   log.Infof("Running test suite '{}'", name);
//   log.Infoaf(console::Attr{suite.command_counter}, "   {}", command);
//
// Messages use fmt's "{}" placeholders. Info, warning and debug lines go to standard output,
// error lines to standard error; debug lines only in verbose mode (see Handler for the format).
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/attribute.h"
#include "console/handler.h"
#include "console/writer.h"

namespace console {

class Logger {
 public:
  // A copy of the process-wide default logger (see Default).
  Logger();
  Logger(std::shared_ptr<Writer> out, std::shared_ptr<Writer> err, Handler handler)
      : out_(std::move(out)), err_(std::move(err)), handler_(std::move(handler)) {}

  // The raw streams; command execution copies a command's own output here.
  const std::shared_ptr<Writer>& Out() const { return out_; }
  const std::shared_ptr<Writer>& Err() const { return err_; }
  const Handler& handler() const { return handler_; }

  bool Enabled(Level level) const { return handler_.Enabled(level); }

  template <typename... Args>
  void Infof(fmt::format_string<Args...> format, Args&&... args) const {
    Logf(Level::kInfo, nullptr, format, std::forward<Args>(args)...);
  }
  template <typename... Args>
  void Warnf(fmt::format_string<Args...> format, Args&&... args) const {
    Logf(Level::kWarn, nullptr, format, std::forward<Args>(args)...);
  }
  template <typename... Args>
  void Errorf(fmt::format_string<Args...> format, Args&&... args) const {
    Logf(Level::kError, nullptr, format, std::forward<Args>(args)...);
  }
  // Formats nothing unless debug lines are enabled, so hot paths may call it freely.
  template <typename... Args>
  void Debugf(fmt::format_string<Args...> format, Args&&... args) const {
    Logf(Level::kDebug, nullptr, format, std::forward<Args>(args)...);
  }
  // As Infof and Debugf, with the attribute attached under the key "attr" (the line shows the
  // command counter).
  template <typename... Args>
  void Infoaf(const Attr& attr, fmt::format_string<Args...> format, Args&&... args) const {
    Logf(Level::kInfo, &attr, format, std::forward<Args>(args)...);
  }
  template <typename... Args>
  void Debugaf(const Attr& attr, fmt::format_string<Args...> format, Args&&... args) const {
    Logf(Level::kDebug, &attr, format, std::forward<Args>(args)...);
  }

  // Logs message with key-value attributes at any level, when that level is enabled.
  void Log(Level level, std::string message, std::vector<Attribute> attrs = {}) const;

  // Derived loggers; the handler drops attributes and groups, so they print exactly like this one.
  Logger With(const std::vector<Attribute>& attrs) const;
  Logger WithGroup(std::string_view name) const;

 private:
  template <typename... Args>
  void Logf(Level level, const Attr* attr, fmt::format_string<Args...> format,
            Args&&... args) const {
    if (!handler_.Enabled(level)) return;
    std::vector<Attribute> attrs;
    if (attr != nullptr) attrs.push_back(Attribute{"attr", *attr});
    Emit(level, fmt::format(format, std::forward<Args>(args)...), std::move(attrs));
  }
  void Emit(Level level, std::string message, std::vector<Attribute> attrs) const;

  std::shared_ptr<Writer> out_;
  std::shared_ptr<Writer> err_;
  Handler handler_;
};

// A logger on these streams; verbose enables debug lines and timestamps, colour the colour
// sequences of the line prefixes.
Logger NewLogger(std::shared_ptr<Writer> out, std::shared_ptr<Writer> err, bool verbose,
                 bool colour = true);

// Whether lines are coloured, given the value of NO_COLOR (nullptr when it is not set): any
// non-empty value turns colour off; unset or empty leaves it on. Colour does not depend on
// whether the output is a terminal: CI log viewers show it.
bool ColourWanted(const char* no_color);
// ColourWanted of this process's NO_COLOR.
bool ColourFromEnvironment();

// The process-wide default logger, used by code that has no logger of its own. Until SetDefault
// is called it is an info-level logger on file descriptors 1 and 2, coloured unless NO_COLOR
// says otherwise. Both are thread-safe.
void SetDefault(Logger logger);
Logger Default();

}  // namespace console
