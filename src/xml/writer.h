// An indenting XML writer over an abstract byte sink.
//
// Start tags are put on new lines indented by `indent` per nesting level (after `prefix`); an
// end tag goes on its own line at its element's indentation when the element held child
// elements, and right after the start tag or text otherwise, so an element holding only text
// stays on one line and an empty element comes out as "<a></a>". The very first indented tag
// gets no line break before it. Text, comments, directives and processing instructions are
// written in place. With empty prefix and indent nothing is indented and no line break is added.
//
// Escaping: in attribute values "&", "<", ">", '"', "'", tab, line feed and carriage return are
// written as "&amp;", "&lt;", "&gt;", "&#34;", "&#39;", "&#x9;", "&#xA;" and "&#xD;"; text is
// escaped the same except that a line feed stays as it is. A character outside the XML Char
// range, and each byte that is not valid UTF-8, is written as U+FFFD. Comments, directives and
// processing instructions are written as given ("<!--" + text + "-->", "<!" + text + ">",
// "<?" + target [+ " " + inst] + "?>"). A prefixed name is written as "space:local".
//
// Output is buffered: call Flush at the end. After a failed write to the sink every call returns
// that error. Not thread-safe.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "xml/token.h"

namespace xml {

// Where the writer's bytes go.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual base::Error Write(std::string_view data) = 0;
};

// Appends to a string owned by the caller.
class StringSink : public Sink {
 public:
  explicit StringSink(std::string* out) : out_(out) {}
  base::Error Write(std::string_view data) override {
    out_->append(data);
    return nullptr;
  }

 private:
  std::string* out_;
};

// Hands the bytes to any object with `base::Error Write(std::string_view)` (not owned), such as
// the workspace's atomic file.
template <typename W>
class WriterSink : public Sink {
 public:
  explicit WriterSink(W* to) : to_(to) {}
  base::Error Write(std::string_view data) override { return to_->Write(data); }

 private:
  W* to_;
};

// Writes to an open file descriptor (not owned), retrying short and interrupted writes.
// A failure gives "write <name>: <reason>".
class FdSink : public Sink {
 public:
  explicit FdSink(int fd, std::string name = "output") : fd_(fd), name_(std::move(name)) {}
  base::Error Write(std::string_view data) override;

 private:
  int fd_;
  std::string name_;
};

class Writer {
 public:
  static constexpr size_t kDefaultBufferSize = 4096;

  // The sink is not owned and must outlive the writer.
  Writer(Sink* sink, std::string prefix, std::string indent,
         size_t buffer_size = kDefaultBufferSize);
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Attributes with an empty local name are left out. Fails with "xml: start tag with no name".
  base::Error StartElement(const Name& name, std::span<const Attr> attr = {});
  // Fails, writing nothing, when the name is not that of the open element:
  // "xml: end tag </%s> does not match start tag <%s>", "xml: end tag </%s> without start tag"
  // (or "xml: end tag with no name").
  base::Error EndElement(const Name& name);
  base::Error CharData(std::string_view text);
  base::Error Comment(std::string_view text);
  base::Error ProcInst(std::string_view target, std::string_view inst);
  base::Error Directive(std::string_view text);
  // Writes a token of any kind as the calls above do.
  base::Error WriteToken(const Token& token);
  // Writes bytes as they are, with no escaping and no effect on indentation.
  base::Error WriteRaw(std::string_view bytes);
  // Hands everything buffered to the sink.
  base::Error Flush();

  // Elements started and not yet ended.
  size_t depth() const { return open_.size(); }

 private:
  void Put(std::string_view s);
  void Put(char c) { Put(std::string_view(&c, 1)); }
  void PutName(const Name& name);
  void Escape(std::string_view s, bool escape_newline);
  void Indent(int delta);
  std::string QualifiedOpen() const;

  Sink* sink_;
  std::string prefix_;
  std::string indent_;
  size_t buffer_size_;
  std::string buf_;
  base::Error err_;
  // Qualified names of the open elements, back to back; open_ holds where each starts.
  std::string names_;
  std::vector<size_t> open_;
  int level_ = 0;
  bool put_newline_ = false;
  bool indented_in_ = false;
};

}  // namespace xml
