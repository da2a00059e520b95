#include "xml/decoder.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/strings.h"
#include "xml/chars.h"

namespace xml {

const base::Error kEOF = base::Error::New("EOF");
const base::Error kErrMaxSize = base::Error::New("maximum name or text size exceeded");

SyntaxError::SyntaxError(std::string msg, int64_t line)
    : ErrorNode(fmt::format("XML syntax error on line {}: {}", line, msg)),
      msg_(std::move(msg)),
      line_(line) {}

namespace {

// Byte classes of the text scanner. kStop bytes need the careful per-byte path; kCheck bytes
// make the stored text need the UTF-8 and Char-range test; kNewline counts lines.
enum : uint8_t { kStop = 1, kCheck = 2, kNewline = 4 };
// Classes of name bytes: any name byte, a byte of a multi-byte character, the colon.
enum : uint8_t { kNameByte = 1, kNameHigh = 2, kNameColon = 4 };
enum TextMode { kPlainText = 0, kQuotedText = 1, kCDataText = 2, kTruncated = 3 };

struct Tables {
  // Indexed by mode, plus kTruncated once the text is being dropped (nothing stored any more).
  uint8_t text[6][256];
  uint8_t name[256];
  bool unquoted[256];
  bool space[256];
};

constexpr Tables MakeTables() {
  Tables t{};
  for (int m = 0; m < 6; ++m) {
    const int mode = m % 3;
    const bool dropping = m >= kTruncated;
    for (int c = 0; c < 256; ++c) {
      uint8_t v = 0;
      if (c == '\n') v |= kNewline;
      if (!dropping && ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c >= 0x80)) {
        v |= kCheck;
      }
      if (c == ']') v |= kStop;
      if (!dropping && c == '\r') v |= kStop;
      if (mode != kCDataText) {
        if (c == '<') v |= kStop;
        if (!dropping && c == '&') v |= kStop;
      }
      if (mode == kQuotedText && (c == '"' || c == '\'')) v |= kStop;
      t.text[m][c] = v;
    }
  }
  for (int c = 0; c < 256; ++c) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    const bool name = alnum || c == '-' || c == '.' || c == '_' || c == ':' || c >= 0x80;
    t.name[c] = static_cast<uint8_t>((name ? kNameByte : 0) | (c >= 0x80 ? kNameHigh : 0) |
                                     (c == ':' ? kNameColon : 0));
    t.unquoted[c] = alnum || c == '_' || c == ':' || c == '-';
    t.space[c] = c == ' ' || c == '\t' || c == '\n' || c == '\r';
  }
  return t;
}

constexpr Tables kTables = MakeTables();

// Skips whole 16-byte blocks of text in mode that hold no kStop byte, adding to *acc the kCheck
// and kNewline classes of what it skipped; the block with a stop byte, and the tail shorter than
// a block, are left to the byte loop. Captured output is most of a large report, and it is mostly
// runs of plain bytes.
const unsigned char* SkipPlainBlocks(const unsigned char* p, const unsigned char* end, int mode,
                                     unsigned* acc) {
#if defined(__SSE2__)
  const __m128i lt = _mm_set1_epi8('<');
  const __m128i amp = _mm_set1_epi8('&');
  const __m128i bracket = _mm_set1_epi8(']');
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i dquote = _mm_set1_epi8('"');
  const __m128i squote = _mm_set1_epi8('\'');
  const __m128i tab = _mm_set1_epi8('\t');
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i space = _mm_set1_epi8(0x20);
  const bool markup = mode != kCDataText;
  const bool quoted = mode == kQuotedText;
  __m128i check = _mm_setzero_si128();
  __m128i newline = _mm_setzero_si128();
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i stop = _mm_or_si128(_mm_cmpeq_epi8(v, bracket), _mm_cmpeq_epi8(v, cr));
    if (markup)
      stop = _mm_or_si128(stop, _mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_cmpeq_epi8(v, amp)));
    if (quoted) {
      stop = _mm_or_si128(stop, _mm_or_si128(_mm_cmpeq_epi8(v, dquote), _mm_cmpeq_epi8(v, squote)));
    }
    if (_mm_movemask_epi8(stop) != 0) break;
    const __m128i nl = _mm_cmpeq_epi8(v, lf);
    // Bytes below 0x20 as signed numbers: controls, and every byte of 0x80 or more.
    const __m128i low = _mm_cmplt_epi8(v, space);
    check = _mm_or_si128(check, _mm_andnot_si128(_mm_or_si128(nl, _mm_cmpeq_epi8(v, tab)), low));
    newline = _mm_or_si128(newline, nl);
    p += 16;
  }
  if (_mm_movemask_epi8(check) != 0) *acc |= kCheck;
  if (_mm_movemask_epi8(newline) != 0) *acc |= kNewline;
#else
  (void)end;
  (void)mode;
  (void)acc;
#endif
  return p;
}

int64_t CountNewlines(const unsigned char* p, const unsigned char* end) {
  return std::count(p, end, static_cast<unsigned char>('\n'));
}

int DigitValue(int c, int base) {
  if (c >= '0' && c <= '9') return c - '0';
  if (base == 16) {
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  }
  return -1;
}

std::optional<char> PredefinedEntity(std::string_view name) {
  if (name == "lt") return '<';
  if (name == "gt") return '>';
  if (name == "amp") return '&';
  if (name == "apos") return '\'';
  if (name == "quot") return '"';
  return std::nullopt;
}

// The value of param="..." (or '...') in the instruction of an XML declaration: the first
// occurrence of the name and "=" must be followed by a quote and the value runs to the same
// quote. Anything else counts as absent, and so does an empty value: writers that leave the
// field blank mean "not stated", not an unknown version or encoding.
std::optional<std::string_view> DeclParam(std::string_view inst, std::string_view param) {
  const std::string key = std::string(param) + "=";
  const size_t at = inst.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = inst.substr(at + key.size());
  if (rest.empty() || (rest[0] != '"' && rest[0] != '\'')) return std::nullopt;
  const size_t close = rest.find(rest[0], 1);
  if (close == std::string_view::npos || close == 1) return std::nullopt;
  return rest.substr(1, close - 1);
}

bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

// ---- token buffer ----------------------------------------------------------------------------

Decoder::TokenBuffer::TokenBuffer(size_t initial)
    : data_(std::make_unique_for_overwrite<char[]>(initial)), cap_(initial), initial_(initial) {}

void Decoder::TokenBuffer::Append(const void* p, size_t n) {
  if (cap_ - size_ < n) Grow(n);
  std::memcpy(data_.get() + size_, p, n);
  size_ += n;
}

void Decoder::TokenBuffer::Grow(size_t extra) {
  const size_t cap = std::max(cap_ * 2, size_ + extra);
  auto bigger = std::make_unique_for_overwrite<char[]>(cap);
  std::memcpy(bigger.get(), data_.get(), size_);
  data_ = std::move(bigger);
  cap_ = cap;
}

void Decoder::TokenBuffer::Shrink() {
  if (cap_ > 4 * initial_ && size_ == 0) {
    data_ = std::make_unique_for_overwrite<char[]>(initial_);
    cap_ = initial_;
  }
}

// ---- decoder ---------------------------------------------------------------------------------

Decoder::Decoder(Source* source, size_t max_buf, size_t read_buffer_size)
    : source_(source),
      max_buf_(max_buf),
      read_size_(std::max<size_t>(read_buffer_size, 1)),
      rbuf_(std::make_unique_for_overwrite<unsigned char[]>(read_size_)),
      cur_(rbuf_.get()),
      end_(rbuf_.get()),
      // Room for a text at the limit plus a character reference stored whole just below it.
      buf_(max_buf + 1024) {
  ebuf_.reserve(kEntityLimit);
}

void Decoder::SetReader(Source* source) {
  source_ = source;
  cur_ = end_ = rbuf_.get();
  line_ = 1;
  err_ = nullptr;
  need_close_ = false;
  buf_.Clear();
}

int Decoder::Refill() {
  if (err_) return -1;
  if (source_ == nullptr) {
    err_ = kEOF;
    return -1;
  }
  base::Result<size_t> n = source_->Read(reinterpret_cast<char*>(rbuf_.get()), read_size_);
  if (!n.ok()) {
    err_ = n.error();
    return -1;
  }
  if (*n == 0) {
    err_ = kEOF;
    return -1;
  }
  cur_ = rbuf_.get();
  end_ = cur_ + *n;
  return GetC();
}

void Decoder::UnexpectedEof() {
  if (err_ == kEOF) err_ = base::MakeError<SyntaxError>("unexpected EOF", line_);
}

void Decoder::SetSyntaxError(std::string msg) {
  err_ = base::MakeError<SyntaxError>(std::move(msg), line_);
}

base::Error Decoder::Fail(std::string msg) {
  SetSyntaxError(std::move(msg));
  return err_;
}

void Decoder::Space() {
  for (;;) {
    while (cur_ != end_) {
      const unsigned char c = *cur_;
      if (!kTables.space[c]) return;
      ++cur_;
      line_ += c == '\n';
    }
    const int c = GetC();
    if (c < 0) return;
    if (!kTables.space[c]) {
      UnGetC();
      return;
    }
  }
}

Name Decoder::MakeName(Span s) const {
  const std::string_view raw = View(s);
  if (!s.colon) return Name{{}, raw};
  const size_t colon = raw.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == raw.size() ||
      raw.find(':', colon + 1) != std::string_view::npos) {
    return Name{{}, raw};
  }
  return Name{raw.substr(0, colon), raw.substr(colon + 1)};
}

Decoder::NameResult Decoder::ReadName(Span* out) {
  int c = MustGetC();
  if (c < 0) return NameResult::kFail;
  if (!kTables.name[c]) {
    UnGetC();
    return NameResult::kNone;
  }
  const size_t start = buf_.size();
  buf_.Push(static_cast<char>(c));
  unsigned classes = kTables.name[c];
  for (;;) {
    // Name bytes never include a line feed, so lines need no counting here.
    const unsigned char* p = cur_;
    while (p != end_) {
      const unsigned t = kTables.name[*p];
      if (t == 0) break;
      classes |= t;
      ++p;
    }
    if (p != cur_) {
      const size_t n = static_cast<size_t>(p - cur_);
      if (buf_.size() - start + n > max_buf_) {
        err_ = kErrMaxSize;
        return NameResult::kFail;
      }
      buf_.Append(cur_, n);
      cur_ = p;
    }
    if (p != end_) break;  // the byte after the name stays unread
    c = MustGetC();
    if (c < 0) return NameResult::kFail;
    if (!kTables.name[c]) {
      UnGetC();
      break;
    }
    if (buf_.size() - start + 1 > max_buf_) {
      err_ = kErrMaxSize;
      return NameResult::kFail;
    }
    buf_.Push(static_cast<char>(c));
    classes |= kTables.name[c];
  }
  *out = Span{start, buf_.size(), (classes & kNameColon) != 0};
  const std::string_view name = View(*out);
  // Plain ASCII names only need the first-character rule; others get the full classes.
  bool ok;
  const unsigned char first = static_cast<unsigned char>(name[0]);
  if ((classes & kNameHigh) == 0) {
    ok = !(first >= '0' && first <= '9') && first != '-' && first != '.';
  } else {
    ok = IsName(name);
  }
  if (!ok) {
    SetSyntaxError(fmt::format("invalid XML name: {}", name));
    return NameResult::kFail;
  }
  return NameResult::kOk;
}

bool Decoder::ReadEntityName() {
  int c = MustGetC();
  if (c < 0) return false;
  if (!kTables.name[c]) {
    UnGetC();
    return true;  // no name is allowed here
  }
  ebuf_ += static_cast<char>(c);
  for (;;) {
    c = MustGetC();
    if (c < 0) return false;
    if (!kTables.name[c]) {
      UnGetC();
      return true;
    }
    if (ebuf_.size() >= kEntityLimit) {
      err_ = kErrMaxSize;
      return false;
    }
    ebuf_ += static_cast<char>(c);
  }
}

// Reads an entity or character reference after "&" and stores what it stands for, or the
// reference as written when it stands for nothing known.
bool Decoder::Entity() {
  ebuf_.assign(1, '&');
  int c = MustGetC();
  if (c < 0) return false;
  std::optional<char32_t> ch;
  if (c == '#') {
    ebuf_ += '#';
    if ((c = MustGetC()) < 0) return false;
    int base = 10;
    if (c == 'x') {
      base = 16;
      ebuf_ += 'x';
      if ((c = MustGetC()) < 0) return false;
    }
    const size_t digits = ebuf_.size();
    // The digits share the scratch limit: an endless run of them is kept as plain text instead
    // of growing the scratch without bound.
    while (DigitValue(c, base) >= 0 && ebuf_.size() < kEntityLimit) {
      ebuf_ += static_cast<char>(c);
      if ((c = MustGetC()) < 0) return false;
    }
    if (c == ';') {
      if (ebuf_.size() > digits) {
        uint32_t value = 0;
        bool ok = true;
        for (size_t i = digits; i < ebuf_.size() && ok; ++i) {
          value = value * static_cast<uint32_t>(base) +
                  static_cast<uint32_t>(DigitValue(ebuf_[i], base));
          ok = value <= 0x10FFFF;
        }
        if (ok) ch = value;
      }
      ebuf_ += ';';
    } else {
      UnGetC();
    }
  } else {
    UnGetC();
    if (!ReadEntityName()) return false;
    if ((c = MustGetC()) < 0) return false;
    if (c == ';') {
      const std::string_view name(ebuf_.data() + 1, ebuf_.size() - 1);
      if (IsName(name)) {
        if (std::optional<char> v = PredefinedEntity(name)) ch = static_cast<char32_t>(*v);
      }
      ebuf_ += ';';
    } else {
      UnGetC();
    }
  }
  if (ch) {
    char tmp[4];
    buf_.Append(tmp, EncodeUtf8(*ch, tmp));
  } else {
    buf_.Append(ebuf_.data(), ebuf_.size());
  }
  return true;
}

// Reads ordinary text (quote < 0, !cdata), a quoted attribute value (quote is the quote byte) or
// a CDATA section (cdata) into the token buffer. Returns false when it failed (err_ is set); a read
// error or the end of input ends ordinary and quoted text and is left for the next read.
bool Decoder::Text(int quote, bool cdata, Span* out) {
  const int mode = cdata ? kCDataText : (quote >= 0 ? kQuotedText : kPlainText);
  const uint8_t* keep = kTables.text[mode];
  const uint8_t* drop = kTables.text[mode + kTruncated];
  const size_t start = buf_.size();
  // The last two bytes read and whether each was stored (for the "]]>" rules and CR LF).
  int b0 = 0;
  int b1 = 0;
  bool s0 = false;
  bool s1 = false;
  bool trunc = false;
  unsigned check = 0;
  for (;;) {
    // Runs of bytes that need no care are taken straight from the read buffer. After a "]" or a
    // carriage return the next byte needs the careful path; after a run, the last two bytes are
    // known to be neither.
    if (b1 != ']') {
      if (!trunc) {
        const size_t held = buf_.size() - start;
        if (b1 != '\r' && held < max_buf_) {
          const unsigned char* p = cur_;
          const size_t avail = static_cast<size_t>(end_ - p);
          const unsigned char* lim = p + std::min(avail, max_buf_ - held);
          unsigned acc = 0;
          p = SkipPlainBlocks(p, lim, mode, &acc);
          while (p != lim) {
            const unsigned t = keep[*p];
            if (t & kStop) break;
            acc |= t;
            ++p;
          }
          if (p != cur_) {
            if (acc & kNewline) line_ += CountNewlines(cur_, p);
            check |= acc & kCheck;
            buf_.Append(cur_, static_cast<size_t>(p - cur_));
            cur_ = p;
            b0 = b1 = 0;
            s0 = s1 = false;
          }
        }
      } else {
        const unsigned char* p = cur_;
        unsigned acc = 0;
        while (p != end_) {
          const unsigned t = drop[*p];
          if (t & kStop) break;
          acc |= t;
          ++p;
        }
        if (p != cur_) {
          if (acc & kNewline) line_ += CountNewlines(cur_, p);
          cur_ = p;
          b0 = b1 = 0;
          s0 = s1 = false;
        }
      }
    }

    const int c = GetC();
    if (c < 0) {
      if (cdata) {
        if (err_ == kEOF) SetSyntaxError("unexpected EOF in CDATA section");
        return false;
      }
      break;
    }
    if (!trunc && buf_.size() - start >= max_buf_) trunc = true;
    if (c == '>' && b1 == ']' && b0 == ']') {
      if (!cdata) {
        SetSyntaxError("unescaped ]]> not in CDATA section");
        return false;
      }
      buf_.Truncate(buf_.size() - s0 - s1);
      break;
    }
    if (c == '<' && !cdata) {
      if (quote >= 0) {
        SetSyntaxError("unescaped < inside quoted string");
        return false;
      }
      UnGetC();
      break;
    }
    if (c == quote) break;
    if (c == '&' && !cdata && !trunc) {
      if (!Entity()) return false;
      check = kCheck;  // a reference can stand for any character
      b0 = b1 = 0;
      s0 = s1 = false;
      continue;
    }
    bool stored = false;
    if (!trunc) {
      if (c == '\r') {
        buf_.Push('\n');
        stored = true;
      } else if (!(b1 == '\r' && c == '\n')) {
        buf_.Push(static_cast<char>(c));
        check |= keep[c] & kCheck;
        stored = true;
      }
    }
    b0 = b1;
    s0 = s1;
    b1 = c;
    s1 = stored;
  }

  if (trunc) {
    // A character cut by the limit is dropped rather than reported as invalid UTF-8.
    buf_.Truncate(start + WithoutCutTail(View(Span{start, buf_.size()})));
  }
  if (check) {
    std::string problem = CheckText(View(Span{start, buf_.size()}));
    if (!problem.empty()) {
      SetSyntaxError(std::move(problem));
      return false;
    }
  }
  if (trunc) {
    buf_.Append(kTruncationMarker.data(), kTruncationMarker.size());
    buf_.Append(notice_.data(), notice_.size());
  }
  *out = Span{start, buf_.size()};
  return true;
}

bool Decoder::AttrValue(Span* out) {
  int c = MustGetC();
  if (c < 0) return false;
  if (c == '"' || c == '\'') return Text(c, false, out);
  UnGetC();
  // Unquoted values (HTML style): letters, digits, "_", ":" and "-", without a limit.
  const size_t start = buf_.size();
  for (;;) {
    const unsigned char* p = cur_;
    while (p != end_ && kTables.unquoted[*p]) ++p;
    if (p != cur_) {
      buf_.Append(cur_, static_cast<size_t>(p - cur_));
      cur_ = p;
    }
    if (p != end_) break;
    c = MustGetC();
    if (c < 0) return false;
    if (!kTables.unquoted[c]) {
      UnGetC();
      break;
    }
    buf_.Push(static_cast<char>(c));
  }
  *out = Span{start, buf_.size()};
  return true;
}

const Token* Decoder::SetText(TokenKind kind, Span s) {
  token_.kind = kind;
  token_.name = Name{};
  token_.attr = {};
  token_.target = {};
  token_.data = View(s);
  return &token_;
}

base::Result<const Token*> Decoder::RawToken() {
  if (err_) return err_;
  if (need_close_) {
    // The name still points at the start element's bytes, which nothing has overwritten.
    need_close_ = false;
    token_.kind = TokenKind::kEndElement;
    token_.name = to_close_;
    token_.attr = {};
    token_.target = {};
    token_.data = {};
    return &token_;
  }
  buf_.Clear();
  buf_.Shrink();
  int c = GetC();
  if (c < 0) return err_;
  if (c != '<') {
    UnGetC();
    Span text;
    if (!Text(-1, false, &text)) return err_;
    return SetText(TokenKind::kCharData, text);
  }
  if ((c = MustGetC()) < 0) return err_;
  switch (c) {
    case '/':
      return EndTag();
    case '?':
      return ProcInstTag();
    case '!': {
      if ((c = MustGetC()) < 0) return err_;
      if (c == '-') {
        if ((c = MustGetC()) < 0) return err_;
        if (c != '-') return Fail("invalid sequence <!- not part of <!--");
        return CommentTag();
      }
      if (c == '[') {
        static constexpr std::string_view kCData = "CDATA[";
        for (char want : kCData) {
          if ((c = MustGetC()) < 0) return err_;
          if (c != static_cast<unsigned char>(want)) return Fail("invalid <![ sequence");
        }
        Span text;
        if (!Text(-1, true, &text)) return err_;
        return SetText(TokenKind::kCharData, text);
      }
      return DirectiveTag(c);
    }
    default:
      UnGetC();
      return StartTag();
  }
}

base::Result<const Token*> Decoder::StartTag() {
  Span name;
  switch (ReadName(&name)) {
    case NameResult::kFail:
      return err_;
    case NameResult::kNone:
      return Fail("expected element name after <");
    case NameResult::kOk:
      break;
  }
  attr_spans_.clear();
  bool self_closing = false;
  for (;;) {
    Space();
    int c = MustGetC();
    if (c < 0) return err_;
    if (c == '/') {
      if ((c = MustGetC()) < 0) return err_;
      if (c != '>') return Fail("expected /> in element");
      self_closing = true;
      break;
    }
    if (c == '>') break;
    UnGetC();
    AttrSpan a;
    switch (ReadName(&a.name)) {
      case NameResult::kFail:
        return err_;
      case NameResult::kNone:
        return Fail("expected attribute name in element");
      case NameResult::kOk:
        break;
    }
    Space();
    if ((c = MustGetC()) < 0) return err_;
    if (c == '=') {
      Space();
      if (!AttrValue(&a.value)) return err_;
    } else {
      UnGetC();
      a.bare = true;
    }
    attr_spans_.push_back(a);
  }

  token_.kind = TokenKind::kStartElement;
  token_.name = MakeName(name);
  attrs_.resize(attr_spans_.size());
  for (size_t i = 0; i < attr_spans_.size(); ++i) {
    const AttrSpan& a = attr_spans_[i];
    attrs_[i].name = MakeName(a.name);
    // A bare attribute (HTML style) stands for itself.
    attrs_[i].value = a.bare ? attrs_[i].name.local : View(a.value);
  }
  token_.attr = std::span<const Attr>(attrs_.data(), attrs_.size());
  token_.target = {};
  token_.data = {};
  if (self_closing) {
    need_close_ = true;
    to_close_ = token_.name;
  }
  return &token_;
}

base::Result<const Token*> Decoder::EndTag() {
  Span name;
  switch (ReadName(&name)) {
    case NameResult::kFail:
      return err_;
    case NameResult::kNone:
      return Fail("expected element name after </");
    case NameResult::kOk:
      break;
  }
  Space();
  const int c = MustGetC();
  if (c < 0) return err_;
  const Name n = MakeName(name);
  if (c != '>') return Fail(fmt::format("invalid characters between </{} and >", n.local));
  token_.kind = TokenKind::kEndElement;
  token_.name = n;
  token_.attr = {};
  token_.target = {};
  token_.data = {};
  return &token_;
}

base::Result<const Token*> Decoder::ProcInstTag() {
  Span target;
  switch (ReadName(&target)) {
    case NameResult::kFail:
      return err_;
    case NameResult::kNone:
      return Fail("expected target name after <?");
    case NameResult::kOk:
      break;
  }
  Space();
  const size_t start = buf_.size();
  int b0 = 0;
  for (;;) {
    if (b0 != '?') {
      // Nothing can end the instruction before the next "?".
      const void* q = std::memchr(cur_, '?', static_cast<size_t>(end_ - cur_));
      const unsigned char* p = q ? static_cast<const unsigned char*>(q) : end_;
      if (p != cur_) {
        line_ += CountNewlines(cur_, p);
        buf_.Append(cur_, static_cast<size_t>(p - cur_));
        cur_ = p;
      }
    }
    const int c = MustGetC();
    if (c < 0) return err_;
    buf_.Push(static_cast<char>(c));
    if (b0 == '?' && c == '>') break;
    b0 = c;
  }
  const Span inst{start, buf_.size() - 2};

  const std::string_view target_name = View(target);
  if (target_name == "xml") {
    const std::string_view content = View(inst);
    if (std::optional<std::string_view> ver = DeclParam(content, "version"); ver && *ver != "1.0") {
      err_ = base::Error::New(fmt::format(
          "xml: unsupported version {}; only version 1.0 is supported", base::Quote(*ver)));
      return err_;
    }
    if (std::optional<std::string_view> enc = DeclParam(content, "encoding");
        enc && !EqualFoldAscii(*enc, "utf-8")) {
      err_ = base::Error::New(
          fmt::format("xml: encoding {} declared but is unsupported", base::Quote(*enc)));
      return err_;
    }
  }
  token_.kind = TokenKind::kProcInst;
  token_.name = Name{};
  token_.attr = {};
  token_.target = target_name;
  token_.data = View(inst);
  return &token_;
}

base::Result<const Token*> Decoder::CommentTag() {
  const size_t start = buf_.size();
  int b0 = 0;
  int b1 = 0;
  for (;;) {
    if (b1 != '-') {
      // Nothing can end the comment (or break its rules) before the next "-".
      const void* q = std::memchr(cur_, '-', static_cast<size_t>(end_ - cur_));
      const unsigned char* p = q ? static_cast<const unsigned char*>(q) : end_;
      if (p != cur_) {
        line_ += CountNewlines(cur_, p);
        buf_.Append(cur_, static_cast<size_t>(p - cur_));
        cur_ = p;
        b0 = b1 = 0;
      }
    }
    const int c = MustGetC();
    if (c < 0) return err_;
    buf_.Push(static_cast<char>(c));
    if (b0 == '-' && b1 == '-') {
      if (c != '>') return Fail(R"(invalid sequence "--" not allowed in comments)");
      break;
    }
    b0 = b1;
    b1 = c;
  }
  return SetText(TokenKind::kComment, Span{start, buf_.size() - 3});
}

base::Result<const Token*> Decoder::DirectiveTag(int first) {
  // Quoted ">" do not count for nesting; comments inside are replaced by one space so that the
  // markup around them does not run together.
  const size_t start = buf_.size();
  buf_.Push(static_cast<char>(first));
  int inquote = 0;
  int depth = 0;
  for (;;) {
    int c = MustGetC();
    if (c < 0) return err_;
    if (inquote == 0 && c == '>' && depth == 0) break;
    for (;;) {  // handles c; runs again for the byte that broke off a partial "<!--"
      buf_.Push(static_cast<char>(c));
      if (c == inquote) {
        inquote = 0;
      } else if (inquote != 0) {
        // nothing is special inside quotes
      } else if (c == '\'' || c == '"') {
        inquote = c;
      } else if (c == '>') {
        --depth;
      } else if (c == '<') {
        static constexpr char kOpen[] = "!--";
        int matched = 0;
        for (; matched < 3; ++matched) {
          if ((c = MustGetC()) < 0) return err_;
          if (c != kOpen[matched]) break;
        }
        if (matched < 3) {
          buf_.Append(kOpen, static_cast<size_t>(matched));
          ++depth;
          continue;
        }
        buf_.Truncate(buf_.size() - 1);  // the "<" of the comment
        int b0 = 0;
        int b1 = 0;
        for (;;) {
          if ((c = MustGetC()) < 0) return err_;
          if (b0 == '-' && b1 == '-' && c == '>') break;
          b0 = b1;
          b1 = c;
        }
        buf_.Push(' ');
      }
      break;
    }
  }
  return SetText(TokenKind::kDirective, Span{start, buf_.size()});
}

}  // namespace xml
