// The raw tokens of an XML document as the Decoder hands them out and the Writer takes them.
#pragma once

#include <span>
#include <string_view>

namespace xml {

// A raw element or attribute name. A name with exactly one inner colon ("ns:local") is split at
// it; any other name is whole in `local` with `space` empty. Prefixes are never resolved.
struct Name {
  std::string_view space;
  std::string_view local;

  friend bool operator==(const Name&, const Name&) = default;
};

struct Attr {
  Name name;
  std::string_view value;  // entities decoded
};

enum class TokenKind {
  kStartElement,  // name, attr
  kEndElement,    // name
  kCharData,      // data: the decoded text of a text run or of one CDATA section
  kComment,       // data: the bytes between "<!--" and "-->"
  kProcInst,      // target, and data: the instruction after the target and its white space
  kDirective,     // data: the bytes between "<!" and the closing ">"
};

// One token. Only the fields listed for its kind are meaningful; the others are empty.
// The byte strings are views: see the validity rule of the producer (Decoder::RawToken).
struct Token {
  TokenKind kind = TokenKind::kCharData;
  Name name;
  std::span<const Attr> attr;
  std::string_view target;
  std::string_view data;
};

}  // namespace xml
