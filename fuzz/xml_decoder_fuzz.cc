// Tokenizes arbitrary bytes to the end or the first error, twice: once through a tiny read buffer
// and once through a large one. The first input byte picks the tiny buffer's size and the text
// limit. Both runs must give the same tokens, the same error and the same line; every token is
// also written back through the Writer, which must not fail other than by rejecting an end tag.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "xml/decoder.h"
#include "xml/writer.h"

namespace {

void AppendField(std::string* out, std::string_view s) {
  *out += std::to_string(s.size());
  *out += ':';
  *out += s;
}

std::string Run(std::string_view input, size_t max_buf, size_t read_size) {
  xml::StringSource src(input);
  xml::Decoder dec(&src, max_buf, read_size);
  std::string sunk;
  xml::StringSink sink(&sunk);
  xml::Writer writer(&sink, "", "  ", 64);
  std::string trace;
  for (;;) {
    base::Result<const xml::Token*> tok = dec.RawToken();
    if (!tok.ok()) {
      trace += tok.error() == xml::kEOF ? "EOF" : "ERR " + tok.error().Message();
      break;
    }
    const xml::Token& t = **tok;
    trace += static_cast<char>('0' + static_cast<int>(t.kind));
    AppendField(&trace, t.name.space);
    AppendField(&trace, t.name.local);
    for (const xml::Attr& a : t.attr) {
      AppendField(&trace, a.name.space);
      AppendField(&trace, a.name.local);
      AppendField(&trace, a.value);
    }
    AppendField(&trace, t.target);
    AppendField(&trace, t.data);
    trace += '\n';
    base::Error err = writer.WriteToken(t);
    if (err && err.Message().rfind("xml: end tag", 0) != 0) {
      std::fprintf(stderr, "writer failed: %s\n", err.Message().c_str());
      std::abort();
    }
  }
  if (writer.Flush()) std::abort();
  trace += " line " + std::to_string(dec.line());
  return trace;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t control = data[0];
  const size_t read_size = 1 + (control & 0x0F);
  // Mostly small limits, so that truncation and the name limit are reached often.
  const size_t max_buf = (control & 0x80) ? 4096 : 1 + ((control >> 4) & 0x07) * 5;
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string small = Run(input, max_buf, read_size);
  const std::string large = Run(input, max_buf, 1 << 16);
  if (small != large) {
    std::fprintf(stderr, "read buffer %zu:\n%s\n\nread buffer 65536:\n%s\n", read_size,
                 small.c_str(), large.c_str());
    std::abort();
  }
  return 0;
}
