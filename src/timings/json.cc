/*
 * Writes timing records as JSON text and reads them back. Reader makes a single forward pass with
 * one cursor, p_: Read walks the array, ReadRecord fills one reused Record, and the callback gets
 * it before the next is read. Unknown keys go through SkipValue, which checks their syntax but
 * keeps nothing. Parsing methods return false on failure after Fail has stored the message in
 * err_, so callers just pass the false up and Read returns the error. Both DecodeRecords functions
 * are thin wrappers around Read.
 */
#include "timings/json.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>

#include "base/utf8.h"

namespace timings {
namespace {

// Nested values deeper than this in an unknown key are refused rather than risking the stack.
constexpr int kMaxDepth = 256;

// A hand-written reader rather than nlohmann's: its lexer takes a call per character and its
// document a node per value, and a suite of a million test cases is read at every start.
class Reader {
 public:
  // Keeps only views, so the text and the name must outlive the reader.
  Reader(std::string_view text, std::string_view name)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), name_(name) {}

  base::Error Read(const std::function<void(Record&)>& each) {
    SkipSpace();
    if (!Take('[')) {
      Expect("'['");
      return err_;
    }
    SkipSpace();
    if (!Take(']')) {
      Record record;
      for (;;) {
        // One Record serves the whole array, so its strings can reuse their memory. It must be
        // reset each time: a key missing from the next record would otherwise keep the previous
        // value, and the callback may have moved the strings away.
        record.suite.clear();
        record.test.classname.clear();
        record.test.file.clear();
        record.test.test_name.clear();
        record.test.run_time = 0;
        if (!ReadRecord(&record)) return err_;
        each(record);
        SkipSpace();
        // After a comma ReadRecord insists on an object, which is how a trailing comma before ']'
        // gets refused.
        if (Take(',')) continue;
        if (Take(']')) break;
        Expect("',' or ']' after a record");
        return err_;
      }
    }
    SkipSpace();
    // Only white space may follow the array. This is found after the callback has already seen all
    // the records.
    if (p_ != end_) {
      Expect("the end of the text");
      return err_;
    }
    return nullptr;
  }

 private:
  void SkipSpace() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  // Returns false at the end of the text, so callers need no bounds check of their own.
  bool Take(char c) {
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }

  bool ReadRecord(Record* record) {
    SkipSpace();
    if (!Take('{')) return Expect("a timing record (an object)");
    SkipSpace();
    if (Take('}')) return true;
    for (;;) {
      SkipSpace();
      if (p_ == end_ || *p_ != '"') return Expect("a key");
      std::string_view key;
      // The key views either the text or key_. SkipValue overwrites key_, so the key must not be
      // used after that call; label holds a literal for the message instead.
      if (!ReadString(&key_, &key)) return false;
      SkipSpace();
      if (!Take(':')) return Expect("':' after a key");
      SkipSpace();
      // Stays null for "run_time" and unknown keys, whose values are consumed in the branches
      // below.
      std::string* field = nullptr;
      const char* label = nullptr;
      if (key == "suite") {
        field = &record->suite, label = "suite";
      } else if (key == "classname") {
        field = &record->test.classname, label = "classname";
      } else if (key == "file") {
        field = &record->test.file, label = "file";
      } else if (key == "name") {
        field = &record->test.test_name, label = "name";
      } else if (key == "run_time") {
        if (!ReadRunTime(&record->test.run_time)) return false;
      } else if (!SkipValue(0)) {
        return false;
      }
      if (field != nullptr) {
        if (p_ == end_ || *p_ != '"') {
          return Expect(fmt::format("a string for \"{}\"", label));
        }
        std::string_view value;
        if (!ReadString(field, &value)) return false;
        // A string with escapes was decoded straight into the field, and value then views the
        // field itself, so there is nothing to copy. Without escapes value views the text and is
        // copied here, replacing what an earlier duplicate key left.
        if (value.data() != field->data()) field->assign(value);
      }
      SkipSpace();
      if (Take(',')) continue;
      if (Take('}')) return true;
      return Expect("',' or '}' in a record");
    }
  }

  // A string at p_ (which is '"'). Without escapes *out views the text; with them it views
  // *buffer, which holds the decoded string.
  bool ReadString(std::string* buffer, std::string_view* out) {
    const char* open = p_++;
    const char* start = p_;
    bool high = false;
    while (p_ < end_) {
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        *out = std::string_view(start, static_cast<size_t>(p_ - start));
        ++p_;
        // Plain ASCII is valid UTF-8, so the check runs only if a byte of 0x80 or above was seen.
        // The message points at the opening quote, not at the bad byte.
        if (high && !base::ValidUtf8(*out)) return Fail(open, "invalid UTF-8 in a string");
        return true;
      }
      // The first backslash hands over the whole string, since a view of the text can no longer
      // represent it.
      if (c == '\\') return ReadEscaped(open, start, buffer, out);
      if (c < 0x20) return Fail(p_, "a control character in a string must be escaped");
      high |= c >= 0x80;
      ++p_;
    }
    return Fail(open, "a string without its closing quote");
  }

  // The rest of a string that has escapes, from p_ (a backslash).
  bool ReadEscaped(const char* open, const char* start, std::string* buffer,
                   std::string_view* out) {
    // The part before the first backslash is copied first; assign also drops whatever the buffer
    // held.
    buffer->assign(start, p_);
    // Start of the run not yet copied. Runs are appended whole at the next quote or backslash, and
    // the start moves past each decoded escape.
    const char* plain = p_;
    while (p_ < end_) {
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"' || c == '\\') {
        buffer->append(plain, p_);
        if (c == '"') {
          ++p_;
          // Raw bytes from the text are copied unchecked, so the decoded result is validated as a
          // whole.
          if (!base::ValidUtf8(*buffer)) return Fail(open, "invalid UTF-8 in a string");
          *out = *buffer;
          return true;
        }
        if (!ReadEscape(buffer)) return false;
        plain = p_;
        continue;
      }
      if (c < 0x20) return Fail(p_, "a control character in a string must be escaped");
      ++p_;
    }
    return Fail(open, "a string without its closing quote");
  }

  // One escape at p_ (a backslash), appended decoded.
  bool ReadEscape(std::string* buffer) {
    // The backslash's position is kept so that errors in the escape point at its start, however
    // far p_ has moved.
    const char* at = p_++;
    if (p_ == end_) return Fail(at, "a string without its closing quote");
    switch (*p_++) {
      case '"':
        buffer->push_back('"');
        return true;
      case '\\':
        buffer->push_back('\\');
        return true;
      case '/':
        buffer->push_back('/');
        return true;
      case 'b':
        buffer->push_back('\b');
        return true;
      case 'f':
        buffer->push_back('\f');
        return true;
      case 'n':
        buffer->push_back('\n');
        return true;
      case 'r':
        buffer->push_back('\r');
        return true;
      case 't':
        buffer->push_back('\t');
        return true;
      case 'u':
        break;
      default:
        return Fail(at, "an invalid escape in a string");
    }
    char32_t cp = 0;
    if (!Hex4(&cp)) return Fail(at, "an invalid \\u escape in a string");
    // A low surrogate may only come second in a pair, so one found first is unpaired.
    if (cp >= 0xDC00 && cp <= 0xDFFF) return Fail(at, "an unpaired surrogate in a string");
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      char32_t low = 0;
      // The length is tested first, so that p_[0] and p_[1] are not read beyond the text.
      if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') {
        return Fail(at, "an unpaired surrogate in a string");
      }
      p_ += 2;
      if (!Hex4(&low)) return Fail(at, "an invalid \\u escape in a string");
      if (low < 0xDC00 || low > 0xDFFF) return Fail(at, "an unpaired surrogate in a string");
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    base::AppendRune(buffer, cp);
    return true;
  }

  bool Hex4(char32_t* out) {
    // Checking for four characters up front lets the loop read without bounds checks. On a bad
    // digit p_ stays partway in, which is harmless because the caller fails at the backslash.
    if (end_ - p_ < 4) return false;
    char32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = *p_++;
      v <<= 4;
      if (c >= '0' && c <= '9') {
        v |= static_cast<char32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        v |= static_cast<char32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        v |= static_cast<char32_t>(c - 'A' + 10);
      } else {
        return false;
      }
    }
    *out = v;
    return true;
  }

  // The extent of a JSON number at p_, which is left after it; false (p_ unmoved) when there is
  // none or it is malformed.
  bool ScanNumber(const char** start) {
    // Works on a copy of the cursor and stores it only on success, so that an error points at the
    // number's first character.
    const char* p = p_;
    *start = p;
    if (p < end_ && *p == '-') ++p;
    if (p == end_ || *p < '0' || *p > '9') return false;
    // A leading zero ends the integer part. "01" therefore scans as 0, and the caller then
    // complains about the 1.
    if (*p == '0') {
      ++p;
    } else {
      while (p < end_ && *p >= '0' && *p <= '9') ++p;
    }
    if (p < end_ && *p == '.') {
      ++p;
      if (p == end_ || *p < '0' || *p > '9') return false;
      while (p < end_ && *p >= '0' && *p <= '9') ++p;
    }
    if (p < end_ && (*p == 'e' || *p == 'E')) {
      ++p;
      if (p < end_ && (*p == '+' || *p == '-')) ++p;
      if (p == end_ || *p < '0' || *p > '9') return false;
      while (p < end_ && *p >= '0' && *p <= '9') ++p;
    }
    p_ = p;
    return true;
  }

  bool ReadRunTime(float* out) {
    const char* start = nullptr;
    // The JSON grammar is checked before the conversion because std::from_chars is more lenient:
    // it also takes "1." and "inf".
    if (!ScanNumber(&start)) return Expect("a number for \"run_time\"");
    const auto [end, ec] = std::from_chars(start, p_, *out);
    if (ec == std::errc() && end == p_) return true;
    // Out of a float's range: too small a value is a zero time, too large a corrupt one.
    double wide = 0;
    // The float conversion reports the same error at both ends of its range, so a double tells
    // them apart: 1e-50 comes out below 1 and is stored as 0, while 1e39 does not and fails.
    const auto [wide_end, wide_ec] = std::from_chars(start, p_, wide);
    if (wide_end == p_ && (wide_ec == std::errc() || wide_ec == std::errc::result_out_of_range) &&
        std::fabs(wide) < 1) {
      *out = 0;
      return true;
    }
    return Fail(start, "\"run_time\" is beyond the range of a 32-bit float");
  }

  // Any JSON value at p_ (an unknown key's).
  bool SkipValue(int depth) {
    // Bounds the recursion. A key's own value has depth 0, so 257 nested arrays are accepted and
    // the 258th is refused.
    if (depth > kMaxDepth) return Fail(p_, "values nested too deeply");
    if (p_ == end_) return Expect("a value");
    const char c = *p_;
    if (c == '"') {
      std::string_view ignored;
      // The decoded text is thrown away, but the string still has to be well formed. key_ serves
      // as scratch space.
      return ReadString(&key_, &ignored);
    }
    if (c == '{' || c == '[') {
      const char close = c == '{' ? '}' : ']';
      ++p_;
      SkipSpace();
      // The empty container is handled before the loop, so that inside it a closing bracket right
      // after a comma is an error.
      if (Take(close)) return true;
      for (;;) {
        SkipSpace();
        if (c == '{') {
          if (p_ == end_ || *p_ != '"') return Expect("a key");
          std::string_view ignored;
          if (!ReadString(&key_, &ignored)) return false;
          SkipSpace();
          if (!Take(':')) return Expect("':' after a key");
          SkipSpace();
        }
        if (!SkipValue(depth + 1)) return false;
        SkipSpace();
        if (Take(',')) continue;
        if (Take(close)) return true;
        return Expect(c == '{' ? "',' or '}'" : "',' or ']'");
      }
    }
    // Matches only the prefix; with "truex" the caller then trips over the x.
    for (std::string_view word : {"true", "false", "null"}) {
      if (static_cast<size_t>(end_ - p_) >= word.size() &&
          std::memcmp(p_, word.data(), word.size()) == 0) {
        p_ += word.size();
        return true;
      }
    }
    const char* start = nullptr;
    if (ScanNumber(&start)) return true;
    return Expect("a value");
  }

  // What the text holds at p.
  std::string Found(const char* p) const {
    // Judges by the first characters alone, without checking that the value is well formed, so
    // "1." is still called a number.
    if (p == end_) return "the end of the text";
    const auto c = static_cast<unsigned char>(*p);
    switch (c) {
      case '"':
        return "a string";
      case '{':
        return "an object";
      case '[':
        return "an array";
      default:
        break;
    }
    const std::string_view rest(p, static_cast<size_t>(end_ - p));
    if (rest.starts_with("true") || rest.starts_with("false")) return "a boolean";
    if (rest.starts_with("null")) return "null";
    if (c == '-' || (c >= '0' && c <= '9')) return "a number";
    if (c >= 0x20 && c < 0x7f) return fmt::format("'{}'", static_cast<char>(c));
    return fmt::format("byte 0x{:02x}", c);
  }

  // Always false.
  bool Expect(std::string_view what) {
    return Fail(p_, fmt::format("expected {}, found {}", what, Found(p_)));
  }

  // Always false, for `return Fail(...)`.
  bool Fail(const char* at, std::string_view what) {
    // Line and column are worked out by rescanning from the start, which costs nothing until there
    // is an error. Both count from 1, and the column counts bytes, not characters.
    const char* line_start = begin_;
    int64_t line = 1;
    for (const char* q = begin_; q < at; ++q) {
      if (*q == '\n') {
        ++line;
        line_start = q + 1;
      }
    }
    err_ = base::Error::New(fmt::format("{}:{}:{}: {}", name_, line, at - line_start + 1, what));
    return false;
  }

  // The cursor stays within begin_ <= p_ <= end_. begin_ is kept for finding the line of an error.
  const char* begin_;
  const char* p_;
  const char* end_;
  std::string_view name_;
  std::string key_;  // the decoded form of an escaped key or skipped string
  base::Error err_;
};

}  // namespace

std::string EncodeRecords(const std::vector<Record>& records) {
  if (records.empty()) return "[]\n";
  // An allowance per record: punctuation and keys take 61 bytes including the separator, which
  // leaves 19 of the 80 for the number. Escapes can exceed it, and then the string simply grows.
  size_t size = 4;
  for (const Record& r : records) {
    size += r.suite.size() + r.test.classname.size() + r.test.file.size() +
            r.test.test_name.size() + 80;
  }
  std::string out = "[\n";
  // Escapes aside, the exact size: growing a string of 100 MB copies it.
  out.reserve(size);
  char number[32];
  for (size_t i = 0; i < records.size(); ++i) {
    const Record& r = records[i];
    if (i > 0) out += ",\n";
    out += "{\"suite\":";
    base::AppendJsonString(&out, r.suite);
    out += ",\"classname\":";
    base::AppendJsonString(&out, r.test.classname);
    out += ",\"file\":";
    base::AppendJsonString(&out, r.test.file);
    out += ",\"name\":";
    base::AppendJsonString(&out, r.test.test_name);
    out += ",\"run_time\":";
    // The shortest text that reads back as the same float.
    const float run_time = std::isfinite(r.test.run_time) ? r.test.run_time : 0.0f;
    const auto [end, ec] = std::to_chars(number, number + sizeof(number), run_time);
    out.append(number, ec == std::errc() ? end : number);
    out += '}';
  }
  out += "\n]\n";
  return out;
}

base::Result<std::vector<Record>> DecodeRecords(std::string_view text, std::string_view name) {
  // EncodeRecords writes n + 2 newlines for n records, so reserving the count plus one spares its
  // output any reallocation.
  std::vector<Record> records;
  // One record per line as written: the line count is a close estimate of the size.
  records.reserve(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  // The reader resets the record before filling it again, so its strings can be moved out rather
  // than copied.
  TT_RETURN_IF_ERROR(
      Reader(text, name).Read([&records](Record& r) { records.push_back(std::move(r)); }));
  return records;
}

base::Error DecodeRecords(std::string_view text, std::string_view name,
                          const std::function<void(Record&)>& each) {
  return Reader(text, name).Read(each);
}

}  // namespace timings
