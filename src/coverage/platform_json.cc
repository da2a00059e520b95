#include "coverage/platform_json.h"

#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/strings.h"
#include "coverage/reader.h"
#include "workspace/path.h"

namespace coverage::platform {

namespace {

using json = nlohmann::json;

// The report's bytes for the JSON parser: a file read in chunks, or content in memory.
class ChunkInput {
 public:
  explicit ChunkInput(internal::ReportFile* file) : file_(file), buf_(new char[kChunk]) {
    p_ = end_ = buf_.get();
    Refill();
  }
  explicit ChunkInput(std::string_view content)
      : p_(content.data()), end_(content.data() + content.size()), eof_(true) {}

  bool at_end() const { return p_ == end_; }
  const char& current() const { return *p_; }
  void Advance() {
    if (++p_ == end_) Refill();
  }
  // Skips white space; false when nothing else is left.
  bool SkipSpace() {
    while (!at_end() && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) Advance();
    return !at_end();
  }
  // The read error that ended the input early, if any.
  const base::Error& error() const { return error_; }

 private:
  static constexpr size_t kChunk = 256 * 1024;

  void Refill() {
    if (eof_) return;
    base::Result<size_t> got = file_->Read(buf_.get(), kChunk);
    if (!got.ok()) {
      error_ = got.error();
      eof_ = true;
      return;
    }
    if (*got == 0) eof_ = true;
    p_ = buf_.get();
    end_ = p_ + *got;
  }

  internal::ReportFile* file_ = nullptr;
  std::unique_ptr<char[]> buf_;
  const char* p_ = nullptr;
  const char* end_ = nullptr;
  bool eof_ = false;
  base::Error error_;
};

// An input iterator over a ChunkInput; the default one is the end.
class ChunkIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  ChunkIterator() = default;
  explicit ChunkIterator(ChunkInput* in) : in_(in) {}
  reference operator*() const { return in_->current(); }
  ChunkIterator& operator++() {
    in_->Advance();
    return *this;
  }
  bool operator==(const ChunkIterator& o) const { return at_end() == o.at_end(); }
  bool operator!=(const ChunkIterator& o) const { return !(*this == o); }

 private:
  bool at_end() const { return in_ == nullptr || in_->at_end(); }
  ChunkInput* in_ = nullptr;
};

// Receives the parser's events and builds the result as it goes: nothing of the document is
// kept but the lines of the test key being read.
class Handler {
 public:
  explicit Handler(TestCoverage* out) : out_(out) {}

  const base::Error& error() const { return error_; }

  bool null() {
    switch (state_) {
      case State::kTop:
        state_ = State::kDone;  // null: no coverage at all
        return true;
      case State::kFileValue:
        state_ = State::kFiles;  // a file without tests
        return true;
      case State::kKeyValue:
        return EndKey();  // a test key without lines
      default:
        return Unexpected(json::value_t::null);
    }
  }
  bool boolean(bool) { return Unexpected(json::value_t::boolean); }
  bool number_integer(json::number_integer_t v) {
    if (state_ != State::kLines) return Unexpected(json::value_t::number_integer);
    lines_.push_back({v, 1});
    return true;
  }
  bool number_unsigned(json::number_unsigned_t v) {
    if (state_ != State::kLines) return Unexpected(json::value_t::number_unsigned);
    if (v > static_cast<json::number_unsigned_t>(std::numeric_limits<int64_t>::max())) {
      return Fail(base::Errorf("line number {} of {} in {} is out of range", v, base::Quote(key_),
                               base::Quote(file_)));
    }
    lines_.push_back({static_cast<int64_t>(v), 1});
    return true;
  }
  bool number_float(json::number_float_t, const std::string& text) {
    if (state_ != State::kLines) return Unexpected(json::value_t::number_float);
    return Fail(base::Errorf("line numbers of {} in {} must be integers, got {}", base::Quote(key_),
                             base::Quote(file_), text));
  }
  bool string(std::string&) { return Unexpected(json::value_t::string); }
  bool binary(json::binary_t&) { return Unexpected(json::value_t::binary); }

  bool start_object(std::size_t) {
    switch (state_) {
      case State::kTop:
        state_ = State::kFiles;
        return true;
      case State::kFileValue:
        state_ = State::kKeys;
        return true;
      default:
        return Unexpected(json::value_t::object);
    }
  }
  bool key(std::string& k) {
    if (state_ == State::kFiles) {
      file_.swap(k);
      state_ = State::kFileValue;
    } else {
      key_.swap(k);
      state_ = State::kKeyValue;
    }
    return true;
  }
  bool end_object() {
    state_ = state_ == State::kKeys ? State::kFiles : State::kDone;
    return true;
  }
  bool start_array(std::size_t) {
    if (state_ != State::kKeyValue) return Unexpected(json::value_t::array);
    state_ = State::kLines;
    return true;
  }
  bool end_array() { return EndKey(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    return Fail(base::Error::New(base::JsonErrorText(ex.what())));
  }

 private:
  enum class State {
    kTop,        // before the document's value
    kFiles,      // in the object of source files
    kFileValue,  // after a source file's name
    kKeys,       // in a source file's object of test keys
    kKeyValue,   // after a test key
    kLines,      // in a test key's array of lines
    kDone,
  };

  bool Fail(base::Error err) {
    error_ = std::move(err);
    return false;
  }

  bool Unexpected(json::value_t kind) {
    switch (state_) {
      case State::kTop:
        return Fail(base::Errorf("expected an object of source files, got {}", base::JsonKindName(kind)));
      case State::kFileValue:
        return Fail(base::Errorf("the test keys of {} must be an object, got {}",
                                 base::Quote(file_), base::JsonKindName(kind)));
      case State::kKeyValue:
        return Fail(base::Errorf("the lines of {} in {} must be an array, got {}",
                                 base::Quote(key_), base::Quote(file_), base::JsonKindName(kind)));
      default:
        return Fail(base::Errorf("line numbers of {} in {} must be integers, got {}",
                                 base::Quote(key_), base::Quote(file_), base::JsonKindName(kind)));
    }
  }

  // The lines of key_ are complete: give them to each test the key names.
  bool EndKey() {
    state_ = State::kKeys;
    constexpr std::string_view kRun = "|run";
    const std::string_view key = key_;
    if (key.size() > kRun.size() && key.ends_with(kRun)) {
      const std::string_view spec = key.substr(0, key.size() - kRun.size());
      Record record{file_, LineData::FromEntries(lines_)};
      if (spec.find("!!") == std::string_view::npos && spec.find("::") != std::string_view::npos) {
        out_->Insert(spec.substr(0, spec.find("::")), std::move(record));
      } else {
        // Every name but the last gets a copy; the last takes the record.
        const std::vector<std::string_view> names = internal::SplitTestNames(spec);
        for (size_t i = 0; i < names.size(); ++i) {
          if (i + 1 < names.size()) {
            out_->Insert(names[i], record);
          } else {
            out_->Insert(names[i], std::move(record));
          }
        }
      }
    }
    lines_.clear();
    return true;
  }

  TestCoverage* out_;
  State state_ = State::kTop;
  std::string file_;
  std::string key_;
  std::vector<LineCount> lines_;  // reused from key to key
  base::Error error_;
};

base::Result<TestCoverage> Decode(ChunkInput* in) {
  if (!in->SkipSpace()) {
    if (in->error()) return in->error();
    return kErrFileEmpty;
  }
  TestCoverage result;
  Handler handler(&result);
  bool ok = false;
  try {
    // Not strict: the first value is read and nothing after it.
    ok = json::sax_parse(ChunkIterator(in), ChunkIterator(), &handler, json::input_format_t::json,
                         /*strict=*/false);
  } catch (const json::exception& ex) {
    return base::Error::New(ex.what());
  }
  // A read error ends the input early: report it rather than the parser's complaint.
  if (in->error()) return in->error();
  if (!ok) return handler.error();
  return result;
}

base::Error Failure(const std::string& cleaned, base::Error cause) {
  return base::MakeError<ParseError>(cleaned, std::string(kTypeTarnwickCoverage), std::move(cause));
}

}  // namespace

base::Result<TestCoverage> Parse(std::string_view path) {
  const std::string cleaned = workspace::CleanPath(path);
  base::Result<std::unique_ptr<internal::ReportFile>> file = internal::ReportFile::Open(cleaned);
  if (!file.ok()) return Failure(cleaned, file.error());
  ChunkInput in(file->get());
  base::Result<TestCoverage> result = Decode(&in);
  base::Error close_err = (*file)->Close();
  if (!result.ok()) return Failure(cleaned, result.error());
  if (close_err) return Failure(cleaned, close_err);
  return result;
}

base::Result<TestCoverage> ParseContent(std::string_view content, std::string_view path) {
  ChunkInput in(content);
  base::Result<TestCoverage> result = Decode(&in);
  if (!result.ok()) return Failure(workspace::CleanPath(path), result.error());
  return result;
}

}  // namespace coverage::platform
