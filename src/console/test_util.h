// A console for tests: a logger on two buffers, and its text without colours and without the
// timestamps of verbose mode.
#pragma once

#include <cctype>
#include <memory>
#include <string>

#include "console/logger.h"
#include "console/writer.h"

namespace console::testing {

// Console text without colours and without the "HH:MM:SS.mmm " that verbose mode puts at the
// start of a line.
inline std::string Plain(const std::string& s) {
  std::string out;
  bool line_start = true;
  for (size_t i = 0; i < s.size();) {
    if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '[') {
      const size_t end = s.find('m', i);
      i = end == std::string::npos ? s.size() : end + 1;
      continue;
    }
    if (line_start && i + 13 <= s.size() && s[i + 2] == ':' && s[i + 5] == ':' && s[i + 8] == '.' &&
        s[i + 12] == ' ' && std::isdigit(static_cast<unsigned char>(s[i]))) {
      i += 13;
      line_start = false;
      continue;
    }
    line_start = s[i] == '\n';
    out += s[i++];
  }
  return out;
}

// A logger on two buffers.
struct Console {
  explicit Console(bool verbose = false) : logger(NewLogger(out, err, verbose)) {}
  std::string Out() const { return Plain(out->Contents()); }
  std::string Err() const { return Plain(err->Contents()); }

  std::shared_ptr<BufferWriter> out = std::make_shared<BufferWriter>();
  std::shared_ptr<BufferWriter> err = std::make_shared<BufferWriter>();
  Logger logger;
};

}  // namespace console::testing
