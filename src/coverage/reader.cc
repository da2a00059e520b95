/*
 * Reads report bytes from a file descriptor, cuts them into lines and parses small pieces of text.
 * LineReader::Next serves lines already whole in the buffer and leaves the rest to NextSlow, which
 * calls Fill to read more through ReportFile. The unread bytes lie between begin_ and end_ in
 * data_; when Fill moves them, views handed out earlier stop being valid.
 */
#include "coverage/reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "base/eintr.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "workspace/errors.h"

namespace coverage::internal {

namespace {

// Large enough to hold the longest line allowed with room to read after it.
constexpr size_t kChunk = 256 * 1024;
static_assert(kChunk > 2 * LineReader::kMaxLine);

}  // namespace

base::Result<std::unique_ptr<ReportFile>> ReportFile::Open(const std::string& path) {
  const int fd = base::RetryOnEintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); });
  if (fd < 0) return workspace::MakePathError("open", path, errno);
  return std::unique_ptr<ReportFile>(new ReportFile(workspace::UniqueFd(fd), path));
}

base::Result<size_t> ReportFile::Read(char* buf, size_t n) {
  const ssize_t got = base::RetryOnEintr([&] { return ::read(fd_.get(), buf, n); });
  if (got < 0) return workspace::MakePathError("read", path_, errno);
  return static_cast<size_t>(got);
}

base::Error ReportFile::Close() {
  const int err = fd_.Reset();
  if (err != 0) return workspace::MakePathError("close", path_, err);
  return nullptr;
}

LineReader::LineReader(ReportFile* file) : file_(file), buf_(new char[kChunk]) {
  data_ = buf_.get();
}

// With eof_ set from the start Fill is never called, which matters because file_ and buf_ are null
// here.
LineReader::LineReader(std::string_view content)
    : data_(content.data()), end_(content.size()), eof_(true) {}

// Moves the unread bytes to the front and reads behind them. NextSlow calls this with fewer than
// kMaxLine bytes pending, so there is room left; a full buffer would ask for zero bytes and look
// like the end of the file.
bool LineReader::Fill() {
  if (begin_ > 0) {
    std::memmove(buf_.get(), buf_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  base::Result<size_t> got = file_->Read(buf_.get() + end_, kChunk - end_);
  if (!got.ok()) {
    error_ = got.error();
    return false;
  }
  if (*got == 0) eof_ = true;
  end_ += *got;
  return true;
}

bool LineReader::NextSlow(std::string_view* line) {
  if (error_) return false;
  size_t searched = begin_;  // no line feed before this
  for (;;) {
    const void* lf =
        searched < end_ ? std::memchr(data_ + searched, '\n', end_ - searched) : nullptr;
    size_t stop;
    size_t next;
    if (lf != nullptr) {
      stop = static_cast<size_t>(static_cast<const char*>(lf) - data_);
      next = stop + 1;
    } else if (end_ - begin_ >= kMaxLine) {
      stop = end_;
      next = end_;
    } else if (eof_) {
      // Nothing follows the last line feed: "a\n" is one line, not two.
      if (begin_ == end_) return false;
      stop = end_;
      next = end_;
    } else {
      const size_t kept = end_ - begin_;
      if (!Fill()) return false;
      // The kept bytes hold no line feed, so only the new ones are searched.
      searched = begin_ + kept;
      continue;
    }
    ++line_number_;
    if (stop - begin_ >= kMaxLine) {
      error_ = base::Errorf("line {} is too long ({} bytes or more)", line_number_, kMaxLine);
      return false;
    }
    size_t len = stop - begin_;
    if (len > 0 && data_[begin_ + len - 1] == '\r') --len;
    *line = std::string_view(data_ + begin_, len);
    begin_ = next;
    return true;
  }
}

std::string_view TrimSpace(std::string_view s) {
  // Bytes from 0x80 up may belong to a Unicode space, such as C2 A0 for U+00A0, so they take the
  // slow path.
  auto plain = [](char c) {
    return static_cast<unsigned char>(c) < 0x80 && c != ' ' && (c < '\t' || c > '\r');
  };
  // Almost every line starts and ends with a plain character: skip the Unicode walk for those.
  if (!s.empty() && plain(s.front()) && plain(s.back())) return s;
  return base::TrimSpace(s);
}

base::Error ParseInt(std::string_view s, int64_t* out) {
  std::string_view digits = s;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return base::Errorf("parsing {}: invalid syntax", base::Quote(s));
  // Accumulate as a negative number: its range holds the smallest value.
  int64_t value = 0;
  bool overflow = false;
  for (char c : digits) {
    if (c < '0' || c > '9') return base::Errorf("parsing {}: invalid syntax", base::Quote(s));
    // Scanning goes on after an overflow, since a bad character further on makes the error invalid
    // syntax instead.
    if (overflow) continue;
    if (__builtin_mul_overflow(value, 10, &value) ||
        __builtin_sub_overflow(value, c - '0', &value)) {
      overflow = true;
    }
  }
  if (!overflow && !negative) {
    // "9223372036854775808" without a minus ends up here: the smallest value has no positive
    // counterpart to negate to.
    if (value == std::numeric_limits<int64_t>::min()) {
      overflow = true;
    } else {
      value = -value;
    }
  }
  if (overflow) return base::Errorf("parsing {}: value out of range", base::Quote(s));
  *out = value;
  return nullptr;
}

// Returns views into spec. "!!t1!!!!t2!!" splits into five pieces, three of them empty, which
// leaves t1 and t2.
std::vector<std::string_view> SplitTestNames(std::string_view spec) {
  std::vector<std::string_view> names;
  size_t start = 0;
  for (;;) {
    const size_t sep = spec.find("!!", start);
    // When no separator is left sep is npos, and substr cuts the huge length down to the rest.
    const std::string_view name = spec.substr(start, sep - start);
    if (!name.empty()) names.push_back(name);
    if (sep == std::string_view::npos) return names;
    start = sep + 2;
  }
}

}  // namespace coverage::internal
