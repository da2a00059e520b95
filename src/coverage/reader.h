// Reading reports: a file read in chunks, and lines split out of a file or of content in memory.
// Internal to the coverage readers.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "workspace/beneath.h"

namespace coverage::internal {

// A file opened for reading; closed on destruction, or by Close, which reports a failure.
class ReportFile {
 public:
  // Opens path; a failure is workspace::MakePathError("open", path, errno), so that
  // base::Is(err, base::kErrNotExist) holds for a missing file.
  static base::Result<std::unique_ptr<ReportFile>> Open(const std::string& path);

  // Reads up to n bytes into buf; 0 at the end of the file. A failure gives "read <path>: ...".
  base::Result<size_t> Read(char* buf, size_t n);
  // Closes the file; a failure gives "close <path>: ...".
  base::Error Close();

  const std::string& path() const { return path_; }

 private:
  ReportFile(workspace::UniqueFd fd, std::string path)
      : fd_(std::move(fd)), path_(std::move(path)) {}

  workspace::UniqueFd fd_;
  std::string path_;
};

// Lines of a report: line feed terminated, a carriage return before the line feed dropped, the
// last line with or without a line feed. A line of kMaxLine bytes or more is an error: report
// writers never produce one, and it bounds the memory a broken file can take.
class LineReader {
 public:
  static constexpr size_t kMaxLine = 64 * 1024;

  // Lines of file, which must outlive the reader.
  explicit LineReader(ReportFile* file);
  // Lines of content, which must outlive the reader.
  explicit LineReader(std::string_view content);

  // The next line (valid until the next call), or false at the end of input or on an error.
  bool Next(std::string_view* line) {
    // Inline for the common case, a whole line in the buffer: reports have millions of lines.
    if (begin_ == end_ || error_) return NextSlow(line);
    const void* lf = std::memchr(data_ + begin_, '\n', end_ - begin_);
    if (lf == nullptr) return NextSlow(line);
    const size_t stop = static_cast<size_t>(static_cast<const char*>(lf) - data_);
    size_t len = stop - begin_;
    if (len >= kMaxLine) return NextSlow(line);
    ++line_number_;
    if (len > 0 && data_[stop - 1] == '\r') --len;
    *line = std::string_view(data_ + begin_, len);
    begin_ = stop + 1;
    return true;
  }
  // The error that stopped Next, or null at the end of input.
  const base::Error& error() const { return error_; }
  // The 1-based number of the line Next returned last.
  size_t line_number() const { return line_number_; }

 private:
  bool NextSlow(std::string_view* line);
  bool Fill();

  ReportFile* file_ = nullptr;
  std::unique_ptr<char[]> buf_;
  const char* data_ = nullptr;
  size_t begin_ = 0;  // start of the unread data in data_
  size_t end_ = 0;    // end of the data in data_
  bool eof_ = false;
  size_t line_number_ = 0;
  base::Error error_;
};

// Leading and trailing white space removed (Unicode white space, as report writers may pad).
std::string_view TrimSpace(std::string_view s);

// Parses a decimal integer with an optional sign ("+7", "-3", "42"). On failure returns
// 'parsing "<s>": invalid syntax' or 'parsing "<s>": value out of range'.
base::Error ParseInt(std::string_view s, int64_t* out);

// The non-empty test names of a spec that lists several, separated by "!!" (a runner plugin's key
// for code that several tests share).
std::vector<std::string_view> SplitTestNames(std::string_view spec);

}  // namespace coverage::internal
