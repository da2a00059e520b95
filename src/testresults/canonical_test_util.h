// Test helper: a canonical form of an XML document that an annotation must preserve. Elements
// with their attributes in order, comments, instructions, directives and text (adjacent pieces
// joined, pieces that are only white space left out, as the rewrite re-indents). The properties
// the annotation adds are taken out (and returned), together with a properties element that
// holds nothing else.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "xml/decoder.h"
#include "xml/source.h"

namespace testresults::testing {

inline std::string QName(const xml::Name& n) {
  return n.space.empty() ? std::string(n.local) : std::string(n.space) + ":" + std::string(n.local);
}

// added receives "<atom>" or "<atom>#<attempt>" per annotated case, in document order.
inline std::vector<std::string> Canonical(std::string_view doc,
                                          std::vector<std::string>* added = nullptr) {
  xml::StringSource src(doc);
  xml::Decoder dec(&src, 1 << 20);
  std::vector<std::string> out;
  std::string text;
  auto flush = [&] {
    if (!text.empty()) out.push_back("T:" + text);
    text.clear();
  };
  for (;;) {
    base::Result<const xml::Token*> tok = dec.RawToken();
    if (!tok.ok()) {
      if (tok.error() != xml::kEOF) ADD_FAILURE() << "re-read: " << tok.error().Message();
      break;
    }
    const xml::Token& t = **tok;
    switch (t.kind) {
      case xml::TokenKind::kCharData:
        if (!base::TrimSpace(t.data).empty()) text.append(t.data);
        continue;
      case xml::TokenKind::kStartElement: {
        flush();
        std::string s = "S:" + QName(t.name);
        for (const xml::Attr& a : t.attr) {
          s += " " + QName(a.name) + "=" + std::string(a.value);
        }
        out.push_back(s);
        break;
      }
      case xml::TokenKind::kEndElement:
        flush();
        out.push_back("E:" + QName(t.name));
        break;
      case xml::TokenKind::kComment:
        flush();
        out.push_back("C:" + std::string(t.data));
        break;
      case xml::TokenKind::kProcInst:
        flush();
        out.push_back("P:" + std::string(t.target) + " " + std::string(t.data));
        break;
      case xml::TokenKind::kDirective:
        flush();
        out.push_back("D:" + std::string(t.data));
        break;
    }
  }
  flush();

  // Take out what the annotation adds.
  const std::string atom_prefix = "S:property name=com.tarnwick.test-atom value=";
  const std::string attempt_prefix = "S:property name=com.tarnwick.rerun-attempt value=";
  std::vector<std::string> kept;
  for (size_t i = 0; i < out.size(); ++i) {
    const std::string& s = out[i];
    const bool is_atom = s.rfind(atom_prefix, 0) == 0;
    const bool is_attempt = s.rfind(attempt_prefix, 0) == 0;
    if ((is_atom || is_attempt) && i + 1 < out.size() && out[i + 1] == "E:property") {
      if (added != nullptr) {
        if (is_atom) {
          added->push_back(s.substr(atom_prefix.size()));
        } else if (!added->empty()) {
          added->back() += "#" + s.substr(attempt_prefix.size());
        }
      }
      ++i;
      continue;
    }
    if (s == "E:properties" && !kept.empty() && kept.back() == "S:properties") {
      kept.pop_back();
      continue;
    }
    kept.push_back(s);
  }
  return kept;
}

}  // namespace testresults::testing
