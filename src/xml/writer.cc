/*
 * Turns calls for tags, text and other tokens into XML text and passes it to a sink through one
 * buffer. StartElement and its siblings first check the sticky error err_, then build their output
 * through Put, which returns nothing, and hand back err_ at the end. Success from them means only
 * that no sink write has failed so far, since bytes may wait in the buffer until Flush. Names of
 * open elements are stacked to match end tags, while Indent tracks the layout on its own.
 */
#include "xml/writer.h"

#include <unistd.h>

#include <array>
#include <cerrno>

#include "base/eintr.h"
#include "xml/chars.h"

namespace xml {
namespace {

// Bytes the escaper must look at: markup characters, controls and everything non-ASCII.
constexpr std::array<bool, 256> MakeSpecial() {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) {
    t[c] = c < 0x20 || c >= 0x80 || c == '&' || c == '<' || c == '>' || c == '"' || c == '\'';
  }
  return t;
}
constexpr std::array<bool, 256> kSpecial = MakeSpecial();

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

base::Error FdSink::Write(std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = base::RetryOnEintr([&] { return ::write(fd_, data.data(), data.size()); });
    if (n < 0) return base::ErrnoError("write " + name_, errno);
    // The descriptor may accept only part of the data, so the loop goes on with the rest.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return nullptr;
}

Writer::Writer(Sink* sink, std::string prefix, std::string indent, size_t buffer_size)
    : sink_(sink),
      prefix_(std::move(prefix)),
      indent_(std::move(indent)),
      buffer_size_(buffer_size == 0 ? 1 : buffer_size) {
  buf_.reserve(buffer_size_);
}

void Writer::Put(std::string_view s) {
  if (err_) return;
  if (buf_.size() + s.size() <= buffer_size_) {
    buf_.append(s);
    return;
  }
  // Older bytes go out first to keep the order. With a 4096-byte buffer holding 4000, a 200-byte
  // piece sends the 4000 and is then buffered; a piece of 4096 or more goes straight to the sink.
  if (!buf_.empty()) {
    err_ = sink_->Write(buf_);
    buf_.clear();
    if (err_) return;
  }
  if (s.size() >= buffer_size_) {
    err_ = sink_->Write(s);
  } else {
    buf_.append(s);
  }
}

base::Error Writer::Flush() {
  if (err_) return err_;
  if (!buf_.empty()) {
    err_ = sink_->Write(buf_);
    buf_.clear();
  }
  return err_;
}

void Writer::PutName(const Name& name) {
  if (!name.space.empty()) {
    Put(name.space);
    Put(':');
  }
  Put(name.local);
}

void Writer::Escape(std::string_view s, bool escape_newline) {
  // Start of the run not yet written. Bytes that need no change only advance i, so "a<b" goes out
  // as the pieces "a", "&lt;" and "b".
  size_t last = 0;
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (!kSpecial[c]) {
      ++i;
      continue;
    }
    std::string_view esc;
    size_t width = 1;
    switch (c) {
      case '"':
        esc = "&#34;";
        break;
      case '\'':
        esc = "&#39;";
        break;
      case '&':
        esc = "&amp;";
        break;
      case '<':
        esc = "&lt;";
        break;
      case '>':
        esc = "&gt;";
        break;
      case '\t':
        esc = "&#x9;";
        break;
      case '\n':
        if (!escape_newline) {
          ++i;
          continue;
        }
        esc = "&#xA;";
        break;
      case '\r':
        esc = "&#xD;";
        break;
      default: {
        const base::DecodedRune r = base::DecodeRune(s.substr(i));
        width = r.size;
        // A valid character in range stays in the pending run and is skipped whole; a control such
        // as 0x01 falls outside the range and is replaced.
        if (!r.invalid() && IsInCharRange(r.rune)) {
          i += width;
          continue;
        }
        esc = kReplacement;
        break;
      }
    }
    Put(s.substr(last, i - last));
    Put(esc);
    i += width;
    last = i;
  }
  Put(s.substr(last));
}

// Called with 1 before a start tag and -1 before an end tag. For an element a holding an empty b,
// a's start tag gets no break, b's gets a break and one indent, b's end tag finds indented_in_
// set, clears it and stays on the line, and a's end tag finds it clear and takes a new line.
void Writer::Indent(int delta) {
  if (prefix_.empty() && indent_.empty()) return;
  if (delta < 0) {
    --level_;
    if (indented_in_) {
      // The element held no child element: its end tag follows on the same line.
      indented_in_ = false;
      return;
    }
  }
  if (put_newline_) {
    Put('\n');
  } else {
    put_newline_ = true;
  }
  Put(prefix_);
  for (int i = 0; i < level_; ++i) Put(indent_);
  if (delta > 0) {
    ++level_;
    indented_in_ = true;
  }
}

std::string Writer::QualifiedOpen() const { return names_.substr(open_.back()); }

base::Error Writer::StartElement(const Name& name, std::span<const Attr> attr) {
  if (err_) return err_;
  // Misuse errors are returned but not stored in err_, so the writer stays usable after them.
  if (name.local.empty()) return base::Error::New("xml: start tag with no name");
  // The offset is taken before the name is appended: with a open, starting ns:b makes names_
  // "ans:b" and open_ {0, 1}.
  open_.push_back(names_.size());
  if (!name.space.empty()) {
    names_.append(name.space);
    names_ += ':';
  }
  names_.append(name.local);
  Indent(1);
  Put('<');
  PutName(name);
  for (const Attr& a : attr) {
    if (a.name.local.empty()) continue;
    Put(' ');
    PutName(a.name);
    Put("=\"");
    Escape(a.value, true);
    Put('"');
  }
  Put('>');
  return err_;
}

base::Error Writer::EndElement(const Name& name) {
  if (err_) return err_;
  if (name.local.empty()) return base::Error::New("xml: end tag with no name");
  std::string qualified(name.space);
  if (!qualified.empty()) qualified += ':';
  qualified.append(name.local);
  if (open_.empty()) {
    return base::Error::New(fmt::format("xml: end tag </{}> without start tag", qualified));
  }
  if (std::string_view(names_).substr(open_.back()) != qualified) {
    return base::Error::New(fmt::format("xml: end tag </{}> does not match start tag <{}>",
                                        qualified, QualifiedOpen()));
  }
  // The cut needs the start offset, so it comes before the pop.
  names_.resize(open_.back());
  open_.pop_back();
  Indent(-1);
  Put("</");
  Put(qualified);
  Put('>');
  return err_;
}

base::Error Writer::CharData(std::string_view text) {
  if (err_) return err_;
  Escape(text, false);
  return err_;
}

base::Error Writer::Comment(std::string_view text) {
  if (err_) return err_;
  Put("<!--");
  Put(text);
  Put("-->");
  return err_;
}

base::Error Writer::ProcInst(std::string_view target, std::string_view inst) {
  if (err_) return err_;
  Put("<?");
  Put(target);
  if (!inst.empty()) {
    Put(' ');
    Put(inst);
  }
  Put("?>");
  return err_;
}

base::Error Writer::Directive(std::string_view text) {
  if (err_) return err_;
  Put("<!");
  Put(text);
  Put('>');
  return err_;
}

base::Error Writer::WriteRaw(std::string_view bytes) {
  if (err_) return err_;
  Put(bytes);
  return err_;
}

base::Error Writer::WriteToken(const Token& token) {
  switch (token.kind) {
    case TokenKind::kStartElement:
      return StartElement(token.name, token.attr);
    case TokenKind::kEndElement:
      return EndElement(token.name);
    case TokenKind::kCharData:
      return CharData(token.data);
    case TokenKind::kComment:
      return Comment(token.data);
    case TokenKind::kProcInst:
      return ProcInst(token.target, token.data);
    case TokenKind::kDirective:
      return Directive(token.data);
  }
  // Reached only when kind holds a value outside the enumerators; nothing is written.
  return nullptr;
}

}  // namespace xml
