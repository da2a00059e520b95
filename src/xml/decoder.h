// A pull tokenizer for UTF-8 XML 1.0 with bounded memory.
//
// The Decoder hands out one raw token per RawToken call. It does no namespace resolution, does
// not check that end tags match start tags, and knows only the five predefined entities. Each
// name is limited to max_buf bytes (longer ones fail); each text run (text between tags, a quoted
// attribute value, a CDATA section) keeps at most about max_buf bytes: the rest is dropped and the
// kept part is followed by a marker and a notice ("Message truncated to 1Mb max" by default).
// Comments, processing instructions, directives and unquoted attribute values are held whole.
//
//   xml::StringSource src(text);
//   xml::Decoder dec(&src, 1 << 20);
//   for (;;) {
//     base::Result<const xml::Token*> tok = dec.RawToken();
//     if (!tok.ok()) { if (tok.error() == xml::kEOF) break; return tok.error(); }
//     ...
//   }
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "xml/source.h"
#include "xml/token.h"

namespace xml {

// The end of input between two tokens: the clean end of a document. RawToken returns exactly
// this error (compare with ==).
extern const base::Error kEOF;

// "maximum name or text size exceeded": a name longer than the decoder's limit, or an entity
// name longer than the entity scratch limit.
extern const base::Error kErrMaxSize;

// A malformed document. Its text is "XML syntax error on line <line>: <msg>".
class SyntaxError : public base::ErrorNode {
 public:
  SyntaxError(std::string msg, int64_t line);
  const std::string& msg() const { return msg_; }
  int64_t line() const { return line_; }

 private:
  std::string msg_;
  int64_t line_;
};

class Decoder {
 public:
  static constexpr size_t kDefaultReadBufferSize = 64 * 1024;
  static constexpr size_t kEntityLimit = 4096;
  static constexpr std::string_view kDefaultNotice = "Message truncated to 1Mb max";
  // Put between the kept part of a truncated text and the notice.
  static constexpr std::string_view kTruncationMarker = "\n\n...(snip)...\n\n";

  // max_buf limits names and text runs (see above). The source may be null and attached later
  // with SetReader; it is not owned and must outlive its use. read_buffer_size (at least 1) is
  // the size of the read buffer that the source refills.
  Decoder(Source* source, size_t max_buf, size_t read_buffer_size = kDefaultReadBufferSize);
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // Attaches a new source and starts a new document: line 1, no pending end element, no
  // look-ahead, no error. Buffered bytes of the previous source are dropped.
  void SetReader(Source* source);

  // Replaces the notice that follows the marker of a truncated text.
  void SetMaxText(std::string notice) { notice_ = std::move(notice); }

  // Empties the text buffer. Kept for consumers that mark the start of a record; the buffer is
  // emptied at the start of every token anyway. The views of the last token stay readable until
  // the next RawToken call.
  void ResetBuf() { buf_.Clear(); }

  // The next token, or an error:
  //  - kEOF at the clean end of input (between tokens);
  //  - a SyntaxError (find it with base::As<SyntaxError>);
  //  - "xml: unsupported version %q; only version 1.0 is supported" or
  //    "xml: encoding %q declared but is unsupported" for an XML declaration;
  //  - kErrMaxSize for an over-long name;
  //  - the source's read error.
  // Errors are sticky: once one is returned, every later call returns it until SetReader.
  // A self-closing tag yields its start element and then, without reading input, its end element.
  //
  // The returned token and every byte string in it are views into the decoder's storage, valid
  // until the next call to RawToken or SetReader (or the decoder's end). Copy what you keep.
  base::Result<const Token*> RawToken();

  // The current line (1-based): line feeds consumed so far plus one.
  int64_t line() const { return line_; }

 private:
  // A growable byte buffer for the token being read. Pieces are addressed by offset while the
  // token is read (the buffer may move when it grows) and turned into views at the end.
  class TokenBuffer {
   public:
    explicit TokenBuffer(size_t initial);
    size_t size() const { return size_; }
    const char* data() const { return data_.get(); }
    void Clear() { size_ = 0; }
    void Truncate(size_t n) { size_ = n; }
    void Push(char c) {
      if (size_ == cap_) Grow(1);
      data_[size_++] = c;
    }
    void Append(const void* p, size_t n);
    // Gives back memory that one huge token made the buffer take.
    void Shrink();

   private:
    void Grow(size_t extra);
    std::unique_ptr<char[]> data_;
    size_t size_ = 0;
    size_t cap_ = 0;
    size_t initial_;
  };

  struct Span {
    size_t begin = 0;
    size_t end = 0;
    bool colon = false;  // of a name: it holds a ":"
  };
  struct AttrSpan {
    Span name;
    Span value;
    bool bare = false;
  };
  enum class NameResult { kOk, kNone, kFail };

  int GetC() {
    if (cur_ != end_) [[likely]] {
      const unsigned char c = *cur_++;
      line_ += c == '\n';
      return c;
    }
    return Refill();
  }
  int MustGetC() {
    const int c = GetC();
    if (c < 0) UnexpectedEof();
    return c;
  }
  // Pushes back the byte just read (it is still in the read buffer).
  void UnGetC() {
    --cur_;
    line_ -= *cur_ == '\n';
  }
  int Refill();
  void UnexpectedEof();
  void Space();

  void SetSyntaxError(std::string msg);
  base::Error Fail(std::string msg);
  NameResult ReadName(Span* out);
  bool Text(int quote, bool cdata, Span* out);
  bool Entity();
  bool ReadEntityName();
  bool AttrValue(Span* out);

  base::Result<const Token*> StartTag();
  base::Result<const Token*> EndTag();
  base::Result<const Token*> ProcInstTag();
  base::Result<const Token*> CommentTag();
  base::Result<const Token*> DirectiveTag(int first);

  std::string_view View(Span s) const { return {buf_.data() + s.begin, s.end - s.begin}; }
  Name MakeName(Span s) const;
  const Token* SetText(TokenKind kind, Span s);

  Source* source_;
  size_t max_buf_;
  size_t read_size_;
  std::unique_ptr<unsigned char[]> rbuf_;
  const unsigned char* cur_;
  const unsigned char* end_;
  int64_t line_ = 1;
  base::Error err_;
  TokenBuffer buf_;
  std::string ebuf_;
  std::string notice_{kDefaultNotice};
  bool need_close_ = false;
  Name to_close_;
  Token token_;
  std::vector<AttrSpan> attr_spans_;
  std::vector<Attr> attrs_;
};

}  // namespace xml
